#pragma once
// A folder on one of the file systems a run may be given to work in, mounted
// inside the sandbox for the life of this object: those whose entries have no
// birth time, no inode generation and no file handle of their own (ramfs, an
// overlay on ramfs, the tests' FUSE passthrough stall_fs), and ext4 on a loop
// device with the kernel's boot id hidden from every process of the sandbox.

#include <memory>
#include <ostream>
#include <string>

#include "tests/support/loop_ext4_folder.h"
#include "tests/support/stall_fs_folder.h"

namespace kevra_test {

enum class FolderKind { Ramfs, OverlayOnRamfs, FusePassthrough, Ext4WithoutBootId };

// The file system of a test case: its name, its kind, and whether a leftover
// there is known by its device, inode number and boot only.
struct FileSystemCase {
    const char* name;
    FolderKind kind;
    bool by_place_only;
};

inline void PrintTo(const FileSystemCase& c, std::ostream* out)
{
    *out << c.name;
}

// The four kinds above, as a table of cases.
extern const FileSystemCase kFileSystemCases[4];

class FileSystemFolder {
public:
    // Mounts a new, empty file system of `kind` at the existing folder
    // `folder` (mode 0755, root's). Inside the sandbox only.
    FileSystemFolder(FolderKind kind, std::string folder);
    // Unmounts what it mounted and shows the boot id again.
    ~FileSystemFolder();

    FileSystemFolder(const FileSystemFolder&) = delete;
    FileSystemFolder& operator=(const FileSystemFolder&) = delete;

    // Why the folder could not be made; empty when it stands.
    std::string unavailable() const { return unavailable_; }

private:
    // Mounts `type` with `options` from `source` at `at`; false with the reason kept.
    bool mount_at(const std::string& source, const std::string& at, const std::string& type,
                  const std::string& options);

    std::string folder_;
    std::string unavailable_;
    std::string base_;         // the ramfs below an overlay
    bool mounted_ = false;     // a mount of this object's own stands at folder_
    bool boot_hidden_ = false;  // /proc/sys/kernel/random is covered
    std::unique_ptr<LoopExt4Folder> ext4_;
    std::unique_ptr<StallFsFolder> fuse_;
};

}  // namespace kevra_test
