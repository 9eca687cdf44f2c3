// The place of an entry of the removal walk, and opening a directory of it
// without leaving its mount.
#include "common/folder_removal_place.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kelvomar {
namespace folder_removal {

bool place::same_as(const place& other) const
{
    return device == other.device && inode == other.inode && has_mount_id == other.has_mount_id &&
           mount_id == other.mount_id;
}

bool place::on_mount_of(const place& tree) const
{
    if (mount_root) {
        return false;
    }
    // The mount's id where the kernel gives it: on an overlay a file shows the
    // device of the layer it comes from, and a btrfs subvolume a device of its
    // own, on the same mount.
    if (has_mount_id && tree.has_mount_id) {
        return mount_id == tree.mount_id;
    }
    // Else only a directory's device tells (one of an overlay shows the
    // overlay's): a file mounted over another is never emptied, and the
    // system refuses to remove it.
    return !S_ISDIR(mode) || device == tree.device;
}

bool place_of(int folder, const char* name, place& found, int& error)
{
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) != 0) {
        error = errno;
        return false;
    }
    found = place();
    found.device = (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
    found.inode = status.stx_ino;
    found.mode = status.stx_mode;
    if ((status.stx_mask & STATX_MNT_ID) != 0) {
        found.has_mount_id = true;
        found.mount_id = status.stx_mnt_id;
    }
    found.mount_root = (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                       (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

int open_directory(int folder, const char* name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long opened = ::syscall(SYS_openat2, folder, name, &how, sizeof(how));
    if (opened >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EPERM)) {
        return static_cast<int>(opened);
    }
#endif
    // A kernel without openat2 (or a filter that refuses it): the caller
    // checks the mount of what it opened.
    return ::openat(folder, name, flags);
}

}  // namespace folder_removal
}  // namespace kelvomar
