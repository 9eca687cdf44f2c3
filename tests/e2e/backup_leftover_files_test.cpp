// The files a template backup makes for the engine in the operation directory
// (the archive of an autonomous backup, the signature of a --dgst one), run
// in the sandbox with the shipped program. A run ended by SIGKILL before its
// engine wrote anything leaves them empty: the same-name retry removes them
// with a Warning record and succeeds. One with data is a finished backup (or
// one the engine was writing): the retry is refused and it is kept; with the
// clone of the killed run still on the platform, one record names both. Two
// backups under one archive name in one operation directory: the second is
// refused as busy and the first goes on untouched. An empty signature file
// of a killed --dgst run no longer blocks a retry without --dgst.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/filesystem.hpp>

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

// The kinds of backup that make a file for the engine before it starts.
struct OutputKind {
    const char* name;
    std::vector<std::string> options;  // after "-d <op> -n <archive>"
    const char* suffix;                // the file's name after the archive name
    const char* what;                  // "Backup module: <what> can't be made new: "
};

void PrintTo(const OutputKind& k, std::ostream* out)
{
    *out << k.name;
}

const OutputKind kKinds[] = {
    {"Autonomous", {"--autonomous"}, ".hxfd", "the archive file"},
    {"Dgst", {"-m", "srv1", "-T", "T1", "--dgst"}, ".signature", "the signature file"},
};

class BackupLeftovers : public kevra_e2e::TemplateBackupTest, public ::testing::WithParamInterface<OutputKind> {
protected:
    void SetUp() override
    {
        TemplateBackupTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        declare_template("web");
    }

    // A template `name` with one FILE image of its own.
    void declare_template(const std::string& name)
    {
        const std::string image =
            platform_.image({"--name", name + "-disk", "--datastore", files_datastore(), "--content", "data"});
        platform_.vm_template({"--name", name, "--disk", "IMAGE_ID=" + image});
    }

    // The program's command line for a full backup of `tpl` under `archive`.
    std::vector<std::string> command(const std::string& tpl, const std::string& archive) const
    {
        std::vector<std::string> argv = {kevra_test::build_path("kevra_template"), "-1", "-b", tpl, "-d", op_dir_,
                                         "-n", archive};
        argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
        return argv;
    }

    kevra_test::ProgramResult retry(const std::string& archive = "bk1") const
    {
        return kevra_test::run_program(command("web", archive));
    }

    std::string output(const std::string& archive = "bk1") const { return op_dir_ + "/" + archive + GetParam().suffix; }
};

class BackupLeftoversWithoutSignature : public kevra_e2e::TemplateBackupTest {};

// Killed while the platform answers the run's first question, after its file
// was made and before the clone: the file stays empty and no clone is made.
TEST_P(BackupLeftovers, AnEmptyFileOfARunKilledBeforeTheCloneIsTakenBack)
{
    platform_.fixture({"fault", "onetemplate", "*", "--times", "1", "--hang-before", "120"});
    lock_signal_test::Role run(command("web", "bk1"), {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return !platform_.calls("onetemplate").empty(); }, 60)) << log();
    EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    ASSERT_EQ(fs::file_size(output()), 0u) << "the killed run leaves its empty file";
    ASSERT_TRUE(platform_names("templates") == std::vector<std::string>{"web"});

    const auto result = retry();

    EXPECT_EQ(result.exit_status, 0) << result.out << log();
    EXPECT_TRUE(contains(log(), std::string("Warning: removed ") + GetParam().what + " " + output() +
                                    " that an earlier run left behind"))
        << log();
    EXPECT_GT(fs::file_size(output()), 0u) << "the retry's own file, written by the engine";
    EXPECT_EQ(platform_names("templates"), std::vector<std::string>{"web"});
}

// A finished backup's file is kept, and the retry is refused naming it.
TEST_P(BackupLeftovers, AFinishedBackupsFileIsKeptAndTheRetryRefused)
{
    const auto first = retry();
    ASSERT_EQ(first.exit_status, 0) << first.out << log();
    const std::string finished = state_of(output());

    const auto result = retry();

    EXPECT_EQ(result.exit_status, 6) << result.out << log();
    EXPECT_TRUE(contains(log(), std::string("Backup module: ") + GetParam().what + " can't be made new: " + output() +
                                    ": a file already stands there"))
        << log();
    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
    EXPECT_EQ(state_of(output()), finished);
}

// Killed once the engine has written its file, before the run deletes its
// clone: the retry is refused by one record that names the file and the clone.
TEST_P(BackupLeftovers, ARunKilledWithItsCloneLeftIsRefusedByOneRecordNamingBoth)
{
    const std::string reached = killed_run::state_dir() + "/calls/engine-done";
    // The engine then waits for a command of another user, which stays
    // running after the kill without this sandbox's variables.
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--as-user", "root", "--after", "--run",
                       "touch " + reached + "; exec sleep 120"});
    lock_signal_test::Role run(command("web", "bk1"), {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return lock_signal_test::path_exists(reached); }, 90)) << log();
    EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    ASSERT_GT(fs::file_size(output()), 0u);
    ASSERT_TRUE(contains(platform_.fixture({"list", "templates"}), "bk1")) << "the clone stays";
    const std::string left = state_of(output());

    const auto result = retry();

    EXPECT_EQ(result.exit_status, 6) << result.out << log();
    std::string record;
    for (const std::string& line : kevra_e2e::lines_of(log())) {
        if (contains(line, std::string("Backup module: ") + GetParam().what + " can't be made new: " + output())) {
            record = line;
        }
    }
    EXPECT_TRUE(contains(record, ": a file already stands there")) << log();
    EXPECT_TRUE(contains(record, "a template named 'bk1' (ID ")) << log();
    EXPECT_EQ(state_of(output()), left);
}

// Two backups of two templates under one archive name in one operation
// directory: the second is refused as busy while the first's engine runs,
// changes nothing of the first's, and the first completes.
TEST_P(BackupLeftovers, ASecondBackupUnderTheSameArchiveNameIsBusy)
{
    declare_template("db");
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "20"});
    lock_signal_test::Role first(command("web", "bk1"), {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return contains(first.out(), "HXFD PID: "); }, 90)) << log();
    const std::string during = state_of(op_dir_);

    const auto second = kevra_test::run_program(command("db", "bk1"));

    EXPECT_EQ(second.exit_status, 2) << second.out << log();
    EXPECT_TRUE(contains(log(), "resource \"" + op_dir_ + "/bk1\" is busy by another process!")) << log();
    EXPECT_EQ(state_of(op_dir_), during);
    EXPECT_EQ(first.wait(90), 0) << first.out() << log();
    EXPECT_TRUE(contains(first.out(), "MAIN ARCHIVE SIGN FILENAME:")) << first.out();
    EXPECT_GT(fs::file_size(output()), 0u);
    EXPECT_EQ(platform_names("templates"), (std::vector<std::string>{"db", "web"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupLeftovers, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// An autonomous --dgst backup killed before the clone leaves an empty archive
// and an empty signature file; an autonomous retry without --dgst, which
// names the signature file but makes none, takes both back and succeeds.
TEST_F(BackupLeftoversWithoutSignature, AnEmptySignatureOfAKilledRunIsTakenBackToo)
{
    const std::string datastore = platform_.datastore({"--name", "files"});
    const std::string image = platform_.image({"--name", "web-disk", "--datastore", datastore, "--content", "data"});
    platform_.vm_template({"--name", "web", "--disk", "IMAGE_ID=" + image});
    const std::vector<std::string> autonomous = {kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d",
                                                 op_dir_, "-n", "bk1", "--autonomous"};
    std::vector<std::string> with_signature = autonomous;
    with_signature.push_back("--dgst");
    platform_.fixture({"fault", "onetemplate", "*", "--times", "1", "--hang-before", "120"});
    lock_signal_test::Role run(with_signature, {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return !platform_.calls("onetemplate").empty(); }, 60)) << log();
    EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    const std::string archive = op_dir_ + "/bk1.hxfd";
    ASSERT_TRUE(fs::exists(archive) && fs::exists(archive + ".signature"));

    const auto result = kevra_test::run_program(autonomous);

    EXPECT_EQ(result.exit_status, 0) << result.out << log();
    EXPECT_TRUE(contains(log(), "Warning: removed the archive file " + archive + " that an earlier run left behind"))
        << log();
    EXPECT_TRUE(contains(log(), "Warning: removed the signature file " + archive +
                                    ".signature that an earlier run left behind"))
        << log();
    EXPECT_FALSE(fs::exists(archive + ".signature"));
}

}  // namespace
