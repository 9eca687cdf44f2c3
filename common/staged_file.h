#ifndef KEVRA_COMMON_STAGED_FILE_H
#define KEVRA_COMMON_STAGED_FILE_H

// A file written before it takes the place of an entry of an open folder,
// which no other process can see, name or make first: an unnamed file of the
// folder (O_TMPFILE) where its file system makes one, else a file under a name
// that nobody can guess (the target's name, ".new." and 16 random letters),
// made with O_CREAT|O_EXCL|O_NOFOLLOW. Mode 0600 in the call that makes it,
// whatever the umask or a default access control list. Nothing here throws or
// logs: each step reports 0 or the errno value of its cause.

#include <functional>
#include <string>

namespace kelvomar {
namespace new_paths {

// `target` + ".new." + 16 letters from the kernel's random source: a name
// beside `target` that no other process can guess before it stands there.
std::string staged_name(const std::string& target);

// Whether `name` is a name that a staged_file of the entry `target` stands
// under before it takes the target's place ("A.snap.new.<16 letters>").
bool is_staged_name(const std::string& target, const std::string& name);

class staged_file {
public:
    // For the entry `target` of the open folder `folder` (a descriptor of its
    // own is kept). Chooses name() and makes nothing yet.
    staged_file(int folder, std::string target);
    // Closes the file; removes name() when it still stands for this file and
    // the file was not put in place.
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // The name of the folder's entry the file stands under before it takes
    // the target's place (the fallback's name, or the unnamed file's name
    // while it is linked and renamed).
    const std::string& name() const { return name_; }

    // Makes the file: unnamed where the folder's file system allows it, else
    // under name(). 0, or the errno of the failing step (the file is not there then).
    int make();
    // Whether the file made is unnamed (false before make()).
    bool unnamed() const { return unnamed_; }
    // Whether name() stands for the file now.
    bool named() const { return named_; }
    // The open descriptor of the file (close-on-exec), -1 before make().
    int descriptor() const { return fd_; }

    // Puts the file in place under the target. An unnamed file is linked at
    // the target where nothing stands there; otherwise it is linked under
    // name() first (`on_named` is called then), and the named file is renamed
    // onto the target after check_replaceable of the target. 0, or the errno
    // of the failing step, with failed_name() naming the entry it concerned.
    int commit(const std::function<void()>& on_named);
    // The entry the last failing step concerned: the target, name(), or empty for the folder.
    const std::string& failed_name() const { return failed_; }

private:
    int fail(int error, const std::string& entry);
    int link_as(const std::string& entry);

    int folder_ = -1;
    std::string target_;
    std::string name_;
    std::string failed_;
    int fd_ = -1;
    bool unnamed_ = false;
    bool named_ = false;
    bool committed_ = false;
};

}  // namespace new_paths
}  // namespace kelvomar

#endif
