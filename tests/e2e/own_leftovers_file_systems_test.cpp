// What a run makes in its operation directory is removed by the run, and what
// a killed run left is taken back by the next, on every file system a run may
// work in: ramfs, an overlay on ramfs and a FUSE share, whose entries have no
// birth time, generation or file handle (a leftover is known there by its
// device, inode number and boot, and the Warning says so), and ext4 with the
// kernel's boot id unreadable (the record's time tells its boot). One story
// per file system: a full backup leaves only its snapshot file; a rerun under
// the same archive name and an incremental backup from that snapshot file
// complete; a backup killed at its template clone leaves its directories, and
// the retry takes them back and completes. And a replica application killed
// while its engine unpacks: the same application takes its directory back.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/killed_run_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/restore_e2e_support.h"
#include "tests/e2e/same_name_support.h"
#include "tests/support/file_system_folder.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_test::FileSystemCase;
using kevra_test::FileSystemFolder;

// What the Warning of a take-back adds where nothing tells a reused inode number apart.
const char kByPlace[] = "known by its device, inode number and boot only";
// The false Warning of a removal refused for the run's own entry.
const char kNotOwn[] = "is left as it is";

// The Warning record of a take-back of `what` at `path`.
std::string taken_back(const std::string& what, const std::string& path)
{
    return "Warning: removed " + what + " " + path + " that an earlier run left behind";
}

// The line of `log` that holds `piece`, or "".
std::string line_with(const std::string& log, const std::string& piece)
{
    for (const std::string& line : kevra_e2e::lines_of(log)) {
        if (contains(line, piece)) {
            return line;
        }
    }
    return "";
}

class OwnLeftoversOnEveryFileSystem : public kevra_e2e::WebAndDbBackupTest,
                                      public ::testing::WithParamInterface<FileSystemCase> {
protected:
    void SetUp() override
    {
        WebAndDbBackupTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        folder_ = std::make_unique<FileSystemFolder>(GetParam().kind, op_dir_);
        KEVRA_REQUIRE(folder_->unavailable().empty(), std::string("an operation directory on ") + GetParam().name,
                      folder_->unavailable());
    }

    void TearDown() override { folder_.reset(); }

    // What stands in the operation directory, but for the file system's own lost+found.
    std::vector<std::string> left_in_the_folder() const
    {
        std::vector<std::string> left;
        for (const std::string& path : kevra_test::list_tree(op_dir_)) {
            if (path.compare(0, 10, "lost+found") != 0) {
                left.push_back(path);
            }
        }
        return left;
    }

    std::unique_ptr<FileSystemFolder> folder_;
};

TEST_P(OwnLeftoversOnEveryFileSystem, BackupsRerunsChainsAndARetryAfterAKillComplete)
{
    const std::string snapshot = op_dir_ + "/A.snap";
    const auto full = backup("web", "A");
    ASSERT_EQ(full.exit_status, 0) << full.out << log();
    EXPECT_EQ(left_in_the_folder(), std::vector<std::string>{"A.snap"}) << "the staging directory went with the run";

    const auto rerun = backup("web", "A");
    ASSERT_EQ(rerun.exit_status, 0) << rerun.out << log();
    EXPECT_EQ(left_in_the_folder(), std::vector<std::string>{"A.snap"});

    const auto chain = backup("web", "A", {"-s", snapshot}, "-2");
    ASSERT_EQ(chain.exit_status, 0) << chain.out << log();
    EXPECT_TRUE(contains(log(), "Removing obsolete snapshot file: " + snapshot)) << log();
    EXPECT_EQ(left_in_the_folder(), std::vector<std::string>{"A.snap"});
    EXPECT_EQ(line_with(log(), kNotOwn), "");

    const std::string staging = op_dir_ + "/A";
    {
        platform_.fixture({"calls", "all", "--clear"});
        same_name::hold_next_clone(platform_, 300);
        lock_signal_test::Role run({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_, "-n",
                                    "A", "-m", kServer, "-T", kTask},
                                   {});
        ASSERT_TRUE(same_name::clone_called(platform_, 60)) << run.out() << log();
        ASSERT_TRUE(lock_signal_test::wait_until([&] { return contains(run.out(), "MODULE PID:"); }, 30))
            << run.out();
        EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    }
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(staging))) << "the killed run leaves its staging directory";
    kevra_test::write_file(staging + "/vd-web-disk", "a stale export");

    const auto retry = backup("web", "A");

    ASSERT_EQ(retry.exit_status, 0) << retry.out << log();
    const std::string warning = line_with(log(), taken_back("the archive directory", staging));
    EXPECT_NE(warning, "") << log();
    EXPECT_EQ(contains(warning, kByPlace), GetParam().by_place_only) << warning;
    EXPECT_EQ(left_in_the_folder(), std::vector<std::string>{"A.snap"});
    EXPECT_EQ(line_with(log(), kNotOwn), "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OwnLeftoversOnEveryFileSystem, ::testing::ValuesIn(kevra_test::kFileSystemCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReplicaKilledOnEveryFileSystem : public kevra_e2e::TemplateRestoreTest,
                                       public ::testing::WithParamInterface<FileSystemCase> {
protected:
    void SetUp() override
    {
        TemplateRestoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        declare_one_image_templates({"web"});
        back_up("web", "rep1", true);
        if (HasFatalFailure()) {
            return;
        }
        folder_ = std::make_unique<FileSystemFolder>(GetParam().kind, replica_dir_);
        KEVRA_REQUIRE(folder_->unavailable().empty(), std::string("a replica directory on ") + GetParam().name,
                      folder_->unavailable());
    }

    void TearDown() override { folder_.reset(); }

    std::unique_ptr<FileSystemFolder> folder_;
};

// Killed while its engine unpacks, the application leaves <D>/42.rest; the
// same application takes it back with the Warning and restores the template.
TEST_P(ReplicaKilledOnEveryFileSystem, TheSameApplicationTakesBackItsDirectoryAndSucceeds)
{
    platform_.fixture({"fault", "hxfd", "restore", "--times", "1", "--delay", "120"});
    std::vector<std::string> argv = apply_replica_arguments("new_name:copy");
    argv.insert(argv.begin(), kevra_test::build_path("kevra_template"));
    {
        lock_signal_test::Role run(argv, {});
        ASSERT_TRUE(killed_run::engine_started("restore", 90)) << log();
        EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    }
    const std::string left = replica_dir_ + "/" + kRecord + ".rest";
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(left))) << "a killed application leaves its directory";

    const auto again = apply_replica("new_name:copy");

    ASSERT_EQ(again.exit_status, 0) << again.out << log();
    const std::string warning = line_with(log(), taken_back("the replica directory", left));
    EXPECT_NE(warning, "") << log();
    EXPECT_EQ(contains(warning, kByPlace), GetParam().by_place_only) << warning;
    const std::vector<std::string> copies = images_named("copy");
    ASSERT_EQ(copies.size(), 1u) << log();
    EXPECT_EQ(image_data(copies.front()), "web");
    std::vector<std::string> kept = tree(replica_dir_);
    kept.erase(std::remove(kept.begin(), kept.end(), "lost+found"), kept.end());
    EXPECT_EQ(kept, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ReplicaKilledOnEveryFileSystem,
                         ::testing::ValuesIn(kevra_test::kFileSystemCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
