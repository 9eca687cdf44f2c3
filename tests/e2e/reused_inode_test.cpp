// What a backup killed by SIGKILL recorded as made is taken back only while
// it is still what that run made. Here root has removed the killed run's
// staging directory by hand and made a private directory of its own at the
// name, which the file system gave the very inode number the killed run's
// had: the next backup under that name leaves root's directory as it is,
// refuses with a record that says what to do, and takes nothing back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/killed_run_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/same_name_support.h"
#include "tests/support/loop_ext4_folder.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::state_of;
using same_name::inode_of;

// Makes a directory (mode 0700) at `path`, an entry at the top of an ext4
// file system, whose inode number is `inode`; false when `tries` directories
// all got other numbers. ext4 gives a new directory the first free inode of
// the block group it chooses, and the inode of a directory just removed is
// free again (the first free one of its group when it was the newest there):
// a directory made in that group gets the number back. Which group takes a
// directory at the top of the file system follows how many directories each
// group already holds, not chance, so a mkdir and rmdir would choose the same
// group each time: a miss is set aside instead (its group now holds one more
// directory) until a directory lands in the group sought; the misses go at the end.
bool make_directory_with_inode(const std::string& path, ino_t inode, int tries)
{
    std::vector<std::string> misses;
    bool made = false;
    for (int i = 0; i < tries && !made; ++i) {
        if (::mkdir(path.c_str(), 0700) != 0) {
            break;
        }
        made = inode_of(path) == inode;
        if (!made) {
            misses.push_back(path + ".miss-" + std::to_string(i));
            fs::rename(path, misses.back());
        }
    }
    for (const std::string& miss : misses) {
        fs::remove(miss);
    }
    return made;
}

class ReusedInode : public kevra_e2e::WebAndDbBackupTest {};

TEST_F(ReusedInode, RootsDirectoryAtAKilledRunsInodeIsKept)
{
    kevra_test::LoopExt4Folder ext4(op_dir_);
    KEVRA_REQUIRE(ext4.unavailable().empty(), "an operation directory on an ext4 file system of its own",
                  ext4.unavailable());
    const std::string staging = op_dir_ + "/A";
    ino_t killed_inode = 0;
    {
        same_name::hold_next_clone(platform_, 300);
        lock_signal_test::Role run({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_, "-n",
                                    "A", "-m", kServer, "-T", kTask},
                                   {});
        ASSERT_TRUE(same_name::clone_called(platform_, 60)) << run.out() << log();
        ASSERT_TRUE(contains(run.out(), "MODULE PID:")) << run.out();
        ASSERT_TRUE(fs::is_directory(staging) && fs::is_directory(op_dir_ + "/A.snap_dir"))
            << "the run at its clone has made its staging and snapshot directories\n" << state_of(op_dir_);
        killed_inode = inode_of(staging);
        EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    }
    for (const char* left : {"A", "A.snap_dir", "A.hxfd.list"}) {
        fs::remove_all(op_dir_ + "/" + left);
    }
    ASSERT_TRUE(make_directory_with_inode(staging, killed_inode, 64))
        << "ext4 never handed out the inode " << killed_inode << " of the killed run's staging directory again";
    kevra_test::write_file(staging + "/roots-file", "root's own, not the killed run's\n");
    const std::string roots = state_of(staging);

    const auto next = backup("web", "A");

    EXPECT_EQ(next.exit_status, 6) << next.out << log();
    EXPECT_EQ(state_of(staging), roots);
    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
    EXPECT_TRUE(same_name::error_record_with(log(), {staging, "move it away"})) << log();
}

}  // namespace
