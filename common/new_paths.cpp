// Directories made new and files put in place without following a link.
#include "common/new_paths.h"
#include "common/staged_file.h"
#include "common/write_all.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kelvomar {
namespace new_paths {

namespace {

// `path` without trailing slashes, so that lstat looks at the entry itself
// and not at what a link there points to.
std::string without_trailing_slash(std::string path)
{
    // The size guard keeps "/" itself: "/d/x//" becomes "/d/x" but "/" stays "/".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool entry_status(const std::string& path, struct stat& status)
{
    return ::lstat(without_trailing_slash(path).c_str(), &status) == 0;
}

bool entry_status(int folder, const std::string& name, struct stat& status)
{
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::string parent_of(const std::string& path)
{
    return boost::filesystem::path(without_trailing_slash(path)).parent_path().string();
}

entry_kind entry_at(const std::string& path)
{
    struct stat status {};
    // Any lstat failure counts as missing, not only ENOENT, so an entry under an unreadable parent
    // also yields missing.
    if (!entry_status(path, status)) {
        return entry_kind::missing;
    }
    if (S_ISLNK(status.st_mode)) {
        return entry_kind::link;
    }
    if (S_ISDIR(status.st_mode)) {
        return entry_kind::directory;
    }
    if (S_ISREG(status.st_mode)) {
        return entry_kind::regular;
    }
    return entry_kind::other;
}

int make_new_directory(const std::string& path)
{
    // mkdir never follows a link in the last component: anything there is
    // EEXIST. The mask can only take bits away from 0700; chmod then sets
    // exactly 0700 on the directory just made (a directory of root's in a
    // directory that no other user can change, so still the same one).
    const std::string directory = without_trailing_slash(path);
    if (::mkdir(directory.c_str(), 0700) != 0) {
        return errno;
    }
    if (::chmod(directory.c_str(), 0700) != 0) {
        return errno;
    }
    return 0;
}

int check_real_directory(const std::string& path)
{
    switch (entry_at(path)) {
    case entry_kind::directory: return 0;
    case entry_kind::link: return ELOOP;
    case entry_kind::missing: return ENOENT;
    default: return ENOTDIR;
    }
}

int use_or_make_directory(const std::string& path, bool with_parents, bool& created)
{
    created = false;
    // A real directory returns 0 with created false, and a link or other entry returns its error;
    // only ENOENT goes on to make the directory.
    const int existing = check_real_directory(path);
    if (existing != ENOENT) {
        return existing;
    }
    if (with_parents) {
        // The missing directories above, outermost first, each made 0700 as
        // the directory itself (what another run made meanwhile is used).
        std::vector<std::string> missing;
        // Walks up until an ancestor exists or the name runs out: for "/a/b/c" with only "/a"
        // present, missing is {"/a/b"}; for a relative "x/y" with no "x", it stops at the empty
        // parent of "x".
        for (std::string parent = parent_of(path); !parent.empty() && entry_at(parent) == entry_kind::missing;
             parent = parent_of(parent)) {
            missing.push_back(parent);
        }
        for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
            const int made = make_new_directory(*parent);
            // EEXIST is accepted only when what now stands there is a real directory, so a link
            // planted meanwhile still fails with EEXIST.
            if (made != 0 && (made != EEXIST || check_real_directory(*parent) != 0)) {
                return made;
            }
        }
    }
    const int made = make_new_directory(path);
    // The directory itself is never reused when it appears meanwhile: mkdir's EEXIST is returned
    // with created false.
    created = made == 0;
    return made;
}

int check_replaceable(const std::string& path)
{
    return check_replaceable(AT_FDCWD, without_trailing_slash(path));
}

int check_replaceable(int folder, const std::string& name)
{
    struct stat status {};
    if (!entry_status(folder, name, status)) {
        // Nothing there is fine; any other fstatat failure, a denied search for example, is
        // returned as it is.
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISLNK(status.st_mode)) {
        return ELOOP;
    }
    if (S_ISDIR(status.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(status.st_mode)) {
        return EEXIST;
    }
    // A second link means another name also reaches this inode, so such a file is refused with
    // EMLINK.
    return status.st_nlink == 1 ? 0 : EMLINK;
}

new_file::new_file(std::string target) : new_file(AT_FDCWD, without_trailing_slash(std::move(target))) {}

new_file::new_file(int folder, std::string target) : target_(std::move(target))
{
    // With AT_FDCWD nothing is duplicated and folder_ stays AT_FDCWD; otherwise the copy is owned
    // here and closed in the destructor, so the caller may close its own descriptor.
    if (folder != AT_FDCWD) {
        folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (folder_ < 0) {
            error_ = errno;
            return;
        }
    }
    // Names no other process can guess (another user of a sticky folder
    // could make every name of a process id and a counter first); a bounded
    // number of them: one taken all the same is skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A fresh name is made on each attempt; only EEXIST retries, up to 100 times, after which
        // error_ holds EEXIST.
        const std::string name = staged_name(target_);
        // 0600 in the call itself: a default access control list of the
        // directory takes the place of the umask, but never widens this mode.
        fd_ = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            path_ = name;
            // fchmod sets exactly 0600 even where the umask took bits away; on failure the
            // descriptor is closed but path_ stays set, so the destructor still removes the file.
            if (::fchmod(fd_, 0600) != 0) {
                error_ = errno;
                ::close(fd_);
                fd_ = -1;
            }
            return;
        }
        // Any other open error ends the loop at once, and errno still holds it when it is copied
        // below.
        if (errno != EEXIST) {
            break;
        }
    }
    error_ = errno;
}

new_file::~new_file()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // Uncommitted files, including one whose commit failed after the close, are unlinked by their
    // staged name relative to the same folder.
    if (!committed_ && !path_.empty()) {
        ::unlinkat(folder_, path_.c_str(), 0);
    }
    if (folder_ != AT_FDCWD) {
        ::close(folder_);
    }
}

std::string new_file::descriptor_path()
{
    if (fd_ < 0) {
        return std::string();
    }
    // FD_CLOEXEC is cleared so that commands started afterwards inherit the descriptor and can
    // open it as /dev/fd/N; without this the path would not reach this file in the child.
    const int flags = ::fcntl(fd_, F_GETFD);
    if (flags >= 0) {
        ::fcntl(fd_, F_SETFD, flags & ~FD_CLOEXEC);
    }
    return "/dev/fd/" + std::to_string(fd_);
}

int new_file::write(const std::string& text)
{
    if (fd_ < 0) {
        return error_ != 0 ? error_ : EBADF;
    }
    error_ = kelvomar::write_all(fd_, text);
    return error_;
}

int new_file::commit()
{
    if (fd_ < 0) {
        return error_ != 0 ? error_ : EBADF;
    }
    // fd_ is reset before any check, so a second commit or the destructor never closes it again;
    // close errors are reported because close can report a deferred write failure.
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (closed != 0) {
        return error_ = closed;
    }
    // The target is checked again just before the rename, since it may have changed after the
    // staged file was made.
    const int replaceable = check_replaceable(folder_, target_);
    if (replaceable != 0) {
        return error_ = replaceable;
    }
    // rename replaces the entry itself: a link put there meanwhile is not followed.
    if (::renameat(folder_, path_.c_str(), folder_, target_.c_str()) != 0) {
        return error_ = errno;
    }
    // Only a completed rename marks the file committed; every earlier failure leaves it for the
    // destructor to remove.
    committed_ = true;
    return 0;
}

int replace_file(const std::string& path, const std::string& text)
{
    const int replaceable = check_replaceable(path);
    if (replaceable != 0) {
        return replaceable;
    }
    new_file file(path);
    if (file.error() != 0) {
        return file.error();
    }
    const int written = file.write(text);
    return written != 0 ? written : file.commit();
}

int make_new_file(const std::string& path, struct stat& made)
{
    return write_new_file(path, std::string(), made);
}

int make_new_file(int folder, const std::string& name, struct stat& made)
{
    return write_new_file(folder, name, std::string(), made);
}

int write_new_file(const std::string& path, const std::string& text, struct stat& made)
{
    return write_new_file(AT_FDCWD, without_trailing_slash(path), text, made);
}

int write_new_file(int folder, const std::string& name, const std::string& text, struct stat& made)
{
    // O_EXCL with O_NOFOLLOW fails on anything already there, a dangling link included, so only a
    // file made by this call is written.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    // The mask (or a default access control list) can only take bits away:
    // exactly 0600, whatever it is.
    int error = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &made) == 0 ? 0 : errno;
    if (error == 0) {
        error = kelvomar::write_all(fd, text);
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // On any failure the partial file is removed by name, so a caller never finds one half
    // written.
    if (error != 0) {
        ::unlinkat(folder, name.c_str(), 0);
    }
    return error;
}

std::string what_stands_at(const std::string& path)
{
    return what_stands_at(AT_FDCWD, without_trailing_slash(path));
}

std::string what_stands_at(int folder, const std::string& name)
{
    struct stat status {};
    if (!entry_status(folder, name, status)) {
        return std::string();
    }
    switch (status.st_mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFREG: break;
    default: return "something other than a file";
    }
    // Only regular files get the owner and link checks; a file of another user is reported before
    // its link count is looked at.
    if (status.st_uid != ::geteuid()) {
        return "a file of uid " + std::to_string(status.st_uid);
    }
    return status.st_nlink == 1 ? "a file" : "a file with more than one link";
}

std::string made_file_problem(const std::string& path, const struct stat& made)
{
    return made_file_problem(AT_FDCWD, without_trailing_slash(path), path, made);
}

std::string made_file_problem(int folder, const std::string& name, const std::string& shown, const struct stat& made)
{
    struct stat status {};
    if (!entry_status(folder, name, status)) {
        return shown + " is no longer there";
    }
    // Identity is the device and inode recorded in made, so a different file put under the same
    // name is reported as such, together with what stands there.
    if (!S_ISREG(status.st_mode) || status.st_dev != made.st_dev || status.st_ino != made.st_ino) {
        return shown + " is no longer the file the run made there: " + what_stands_at(folder, name) + " stands there";
    }
    if (status.st_uid != ::geteuid()) {
        return shown + " is no longer the run's own: it is owned by uid " + std::to_string(status.st_uid);
    }
    if ((status.st_mode & 07777) != 0600) {
        std::string mode = "0000";
        const unsigned bits = status.st_mode & 07777;
        // Each digit is three bits, lowest first: mode bits 0644 give 4, 4, 6, 0 written right to
        // left, so the text is "0644".
        for (int digit = 0; digit < 4; ++digit) {
            mode[3 - digit] = static_cast<char>('0' + ((bits >> (3 * digit)) & 7));
        }
        return shown + " is no longer private: it has mode " + mode + ", not 0600";
    }
    return std::string();
}

bool remove_made_file(const std::string& path, const struct stat& made)
{
    return remove_made_file(AT_FDCWD, without_trailing_slash(path), made);
}

bool remove_made_file(int folder, const std::string& name, const struct stat& made)
{
    struct stat status {};
    // The same identity test as made_file_problem, without the owner or mode checks: a file that
    // doesn't match is left alone and false is returned.
    if (!entry_status(folder, name, status) || !S_ISREG(status.st_mode) || status.st_dev != made.st_dev ||
        status.st_ino != made.st_ino) {
        return false;
    }
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

std::string new_paths_error(const std::string& path, int error)
{
    switch (error) {
    case ELOOP: return path + ": a symbolic link stands there";
    case EMLINK: return path + ": a file with more than one link stands there";
    case EISDIR: return path + ": a directory stands there";
    case ENOTDIR: return path + ": it is not a directory";
    case EEXIST: return path + ": something already stands there";
    case ENOENT: return path + ": it doesn't exist";
    default: return path + ": " + std::strerror(error);
    }
}

}  // namespace new_paths
}  // namespace kelvomar
