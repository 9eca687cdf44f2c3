/*
 * Builds one of the four test folders from mounts and keeps in unavailable_ the reason one could
 * not be made. Ramfs and the overlay are mounted here through mount_at, the FUSE and ext4 kinds by
 * their own helper objects, and the ext4 kind also covers the boot id's folder with an empty
 * tmpfs. The destructor undoes this from the top down: the boot id's cover, then the helpers, then
 * the mount at folder_, then the ramfs below an overlay.
 */
#include "tests/support/file_system_folder.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/support/mount_tools.h"

namespace kevra_test {

namespace {

// Where the kernel's boot id is read; a tmpfs over its folder hides it.
const char kBootIdFolder[] = "/proc/sys/kernel/random";

}  // namespace

// The name is what PrintTo prints for a parameterised test; only the ext4 case has by_place_only
// false.
const FileSystemCase kFileSystemCases[4] = {
    {"Ramfs", FolderKind::Ramfs, true},
    {"OverlayOnRamfs", FolderKind::OverlayOnRamfs, true},
    {"FusePassthrough", FolderKind::FusePassthrough, true},
    {"Ext4WithoutBootId", FolderKind::Ext4WithoutBootId, false},
};

bool FileSystemFolder::mount_at(const std::string& source, const std::string& at, const std::string& type,
                                const std::string& options)
{
    if (::mount(source.c_str(), at.c_str(), type.c_str(), 0, options.c_str()) != 0) {
        // errno is read at once, before another call can overwrite it.
        unavailable_ = "mounting " + type + " at " + at + " failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

FileSystemFolder::FileSystemFolder(FolderKind kind, std::string folder) : folder_(std::move(folder))
{
    const std::string scratch = sandbox_scratch();
    // Outside the sandbox the mount would not be private to a namespace of its own, so nothing is
    // mounted.
    if (scratch.empty()) {
        unavailable_ = "not inside the sandbox, where the mount stays private";
        return;
    }
    switch (kind) {
    case FolderKind::Ramfs:
        mounted_ = mount_at("kevra-ramfs", folder_, "ramfs", "mode=0755");
        break;
    case FolderKind::OverlayOnRamfs: {
        base_ = scratch + "/overlay-base-XXXXXX";
        // mkdtemp replaces the XXXXXX inside base_ itself, so base_ then holds the real path.
        if (::mkdtemp(&base_[0]) == nullptr) {
            unavailable_ = "no folder below " + scratch;
            base_.clear();
            return;
        }
        // The overlay's lower, upper and work folders all go on this private ramfs, not on the
        // scratch folder's file system.
        if (!mount_at("kevra-ramfs", base_, "ramfs", "mode=0755")) {
            ::rmdir(base_.c_str());
            base_.clear();
            return;
        }
        for (const char* part : {"/lower", "/upper", "/work"}) {
            ::mkdir((base_ + part).c_str(), 0755);
        }
        // If this mount fails, base_ stays set, so the destructor still unmounts and removes the
        // ramfs below.
        mounted_ = mount_at("kevra-overlay", folder_, "overlay",
                            "lowerdir=" + base_ + "/lower,upperdir=" + base_ + "/upper,workdir=" + base_ + "/work");
        break;
    }
    case FolderKind::FusePassthrough:
        fuse_ = std::make_unique<StallFsFolder>(folder_, false);
        unavailable_ = fuse_->unavailable();
        break;
    case FolderKind::Ext4WithoutBootId:
        ext4_ = std::make_unique<LoopExt4Folder>(folder_);
        unavailable_ = ext4_->unavailable();
        if (unavailable_.empty()) {
            boot_hidden_ = mount_at("kevra-no-boot-id", kBootIdFolder, "tmpfs", "mode=0555");
            // The cover alone is not trusted: the case counts as available only once boot_id can
            // no longer be found.
            if (boot_hidden_ && ::access((std::string(kBootIdFolder) + "/boot_id").c_str(), F_OK) == 0) {
                unavailable_ = "the boot id can still be read";
            }
        }
        break;
    }
}

FileSystemFolder::~FileSystemFolder()
{
    if (boot_hidden_) {
        ::umount2(kBootIdFolder, MNT_DETACH);
    }
    fuse_.reset();
    ext4_.reset();
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
    if (!base_.empty()) {
        ::umount2(base_.c_str(), MNT_DETACH);
        ::rmdir(base_.c_str());
    }
}

}  // namespace kevra_test
