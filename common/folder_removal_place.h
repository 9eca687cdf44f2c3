#ifndef KEVRA_COMMON_FOLDER_REMOVAL_PLACE_H
#define KEVRA_COMMON_FOLDER_REMOVAL_PLACE_H

// Where an entry met by the removal walk is: its device and inode, its type,
// and the mount it is reached through (the mount's id and whether the entry is
// the root of a mount, where the kernel tells them), so that the walk can stay
// on the file system of the tree it removes. Nothing here throws or logs.

#include <sys/types.h>

#include <cstdint>

namespace kelvomar {
namespace folder_removal {

struct place {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    mode_t mode = 0;
    bool has_mount_id = false;
    std::uint64_t mount_id = 0;
    bool mount_root = false;  // false also where the kernel does not say

    // The same directory or file, reached through the same mount.
    bool same_as(const place& other) const;
    // On the mount of `tree` and not the root of another one mounted there (a
    // mount point inside, whether of another file system or a bind mount of
    // the same one, is not); where the kernel gives no mount id, a
    // directory's device is compared.
    bool on_mount_of(const place& tree) const;
};

// The place of the entry `name` of the open folder `folder` (of `folder`
// itself for ""), never following a link nor triggering an automount. True
// when it could be examined; false with errno's value in `error`.
bool place_of(int folder, const char* name, place& found, int& error);

// Opens the directory `name` of `folder` for reading without following a link
// and, where the kernel can tell, without crossing into another mount (-1 with
// errno EXDEV then). Returns the descriptor, or -1 with errno set.
int open_directory(int folder, const char* name);

}  // namespace folder_removal
}  // namespace kelvomar

#endif
