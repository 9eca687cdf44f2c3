// Whether an entry is on the mount of the tree being removed, as the kernel
// describes both: the mount id decides where it is given (an overlay's file
// shows its layer's device, a btrfs subvolume a device of its own), the
// device of a directory where it is not; the root of a mount never is.
#include "common/folder_removal_place.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

namespace {

using kelvomar::folder_removal::place;

place make(mode_t type, std::uint64_t device, bool has_mount_id, std::uint64_t mount_id, bool mount_root)
{
    place p;
    p.mode = type | 0700;
    p.device = device;
    p.inode = 99;
    p.has_mount_id = has_mount_id;
    p.mount_id = mount_id;
    p.mount_root = mount_root;
    return p;
}

struct MountCase {
    const char* label;
    place entry;
    bool on_tree_mount;
};

void PrintTo(const MountCase& c, std::ostream* out) { *out << c.label; }

class FolderRemovalPlace : public ::testing::TestWithParam<MountCase> {};

TEST_P(FolderRemovalPlace, IsOnTheTreesMountOnlyWhenTheKernelSaysSo)
{
    const place tree = make(S_IFDIR, 7, GetParam().entry.has_mount_id, 30, false);
    EXPECT_EQ(GetParam().entry.on_mount_of(tree), GetParam().on_tree_mount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRemovalPlace,
    ::testing::Values(MountCase{"DirectoryOfTheTree", make(S_IFDIR, 7, true, 30, false), true},
                      MountCase{"OtherDeviceOnTheSameMount", make(S_IFDIR, 9, true, 30, false), true},
                      MountCase{"BindMountOfTheSameFileSystem", make(S_IFDIR, 7, true, 31, false), false},
                      MountCase{"RootOfAMount", make(S_IFDIR, 7, true, 30, true), false},
                      MountCase{"OtherDeviceWithoutMountIds", make(S_IFDIR, 8, false, 0, false), false},
                      MountCase{"OverlayFileWithoutMountIds", make(S_IFREG, 8, false, 0, false), true},
                      MountCase{"RootOfAMountWithoutMountIds", make(S_IFDIR, 7, false, 0, true), false}),
    [](const ::testing::TestParamInfo<MountCase>& info) { return std::string(info.param.label); });

}  // namespace
