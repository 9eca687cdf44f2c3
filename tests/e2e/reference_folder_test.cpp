// The folder an incremental backup unpacks its reference snapshot into,
// <D>/<reference stem>.snap_dir, is the snapshot directory of a backup whose
// archive name is that stem. It is a name of the run's own: a live backup of
// that name and an incremental backup from such a reference never share it
// (the second is busy and changes nothing), what a killed incremental backup
// left there is taken back, and a directory no killed run recorded is left
// as it is.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <algorithm>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/killed_run_support.h"
#include "tests/e2e/lock_signal_support.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::state_of;

class ReferenceFolder : public kevra_e2e::WebAndDbBackupTest {
protected:
    void SetUp() override
    {
        WebAndDbBackupTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // A full backup "base" of web; its snapshot file, kept elsewhere, is
        // the reference of the incremental backups below.
        const auto full = backup("web", "base");
        ASSERT_EQ(full.exit_status, 0) << full.out << log();
        reference_ = kevra_test::scratch_dir("references") + "/base.snap";
        fs::rename(op_dir_ + "/base.snap", reference_);
        saved_ = state_of(reference_);
    }

    // An incremental backup of web under `archive` from the reference, in the operation directory.
    std::vector<std::string> incremental(const std::string& archive = "inc") const
    {
        return {kevra_test::build_path("kevra_template"), "-2", "-b", "web", "-d", op_dir_, "-n", archive,
                "-m", kServer, "-T", kTask, "-s", reference_};
    }

    // A full backup "base" of db, whose snapshot directory is the reference's folder.
    std::vector<std::string> full_of_the_references_name() const
    {
        return {kevra_test::build_path("kevra_template"), "-1", "-b", "db", "-d", op_dir_, "-n", "base",
                "-m", kServer, "-T", kTask};
    }

    std::string folder() const { return op_dir_ + "/base.snap_dir"; }

    std::string reference_;
    std::string saved_;  // the reference's state before any incremental backup
};

class TwoRunsOfOneFolder : public ReferenceFolder, public ::testing::WithParamInterface<kevra_e2e::RunOrder> {};

// The first run holds the folder while its engine works; the second, whichever
// it is, is refused as busy and changes nothing in the operation directory;
// the first completes, and what it packed is its own.
TEST_P(TwoRunsOfOneFolder, TheSecondIsBusyAndTheFirstCompletes)
{
    const bool incremental_first = GetParam().named_first;

    if (incremental_first) {
        expect_second_busy(incremental(), full_of_the_references_name());
    } else {
        expect_second_busy(full_of_the_references_name(), incremental());
        EXPECT_EQ(state_of(reference_), saved_) << "the refused run consumes no reference";
    }

    EXPECT_TRUE(contains(log(), "resource \"" + folder() + "\" is busy by another process!")) << log();
    const std::string archive = incremental_first ? "inc" : "base";
    const std::vector<std::string> members = snapshot_members(archive);
    EXPECT_NE(std::find(members.begin(), members.end(), archive + ".meta"), members.end());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoRunsOfOneFolder,
                         ::testing::Values(kevra_e2e::RunOrder{"IncrementalFirst", true},
                                           kevra_e2e::RunOrder{"FullFirst", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// An incremental backup killed while its engine works leaves the unpacked
// reference (and its clone, for the operator); the next incremental backup
// from a fresh copy of that reference takes the folder back with a Warning
// and completes.
TEST_F(ReferenceFolder, WhatAKilledIncrementalLeftIsTakenBack)
{
    const std::string copy = reference_ + ".copy";
    fs::copy_file(reference_, copy);
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "120"});
    lock_signal_test::Role run(incremental(), {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << log();
    EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(folder()))) << "the killed run leaves the unpacked reference";
    fs::rename(copy, reference_);

    const auto retry = kevra_test::run_program(incremental("inc2"));

    EXPECT_EQ(retry.exit_status, 0) << retry.out << log();
    EXPECT_TRUE(contains(log(), "Warning: removed the reference snapshot directory " + folder() +
                                    " that an earlier run left behind"))
        << log();
    EXPECT_FALSE(fs::exists(folder()));
}

// A directory at the folder's name that no killed run recorded (made by hand
// here, private and root's as a run makes it): the incremental backup is
// refused naming it, before any engine starts, and the directory keeps what
// it holds.
TEST_F(ReferenceFolder, ADirectoryNoKilledRunRecordedIsLeftAsItIs)
{
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0700);
    kevra_test::write_file(folder() + "/kept", "an operator's file\n");
    const std::string before = state_of(folder());

    const auto result = kevra_test::run_program(incremental());

    EXPECT_EQ(result.exit_status, 2) << result.out << log();
    EXPECT_TRUE(contains(log(), ": can't unpack into " + folder() + ": no run that ended before its clean-up made"))
        << log();
    EXPECT_FALSE(contains(result.out, "HXFD PID: ")) << result.out;
    EXPECT_EQ(state_of(folder()), before);
    EXPECT_EQ(state_of(reference_), saved_);
}

}  // namespace
