// What a run reported or kept on purpose is never taken back: a completed
// backup's archive, snapshot and signature files stay whatever a later backup
// of another template is named after them; two backups whose files share a
// name (an autonomous "a" and a server-mode "a.hxfd", both signed) cannot run
// together; a restore's chain folder kept for its next archive is refused by
// a replica application of its record. Only what a run ended by SIGKILL made
// (the staging directory here) is taken back.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/filesystem.hpp>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/killed_run_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/restore_e2e_support.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::lines_of;
using kevra_e2e::state_of;

const char* const kReportPrefixes[] = {"MAIN ARCHIVE FILENAME:", "MAIN SNAPSHOT FILENAME:",
                                       "MAIN ARCHIVE SIGN FILENAME:"};

// The files a backup reported on standard output that stand, with their state.
std::map<std::string, std::string> reported_files(const std::string& out)
{
    std::map<std::string, std::string> files;
    for (const std::string& line : lines_of(out)) {
        for (const std::string prefix : kReportPrefixes) {
            if (line.rfind(prefix, 0) == 0) {
                const std::string path = line.substr(prefix.size());
                if (fs::exists(fs::symlink_status(path))) {
                    files[path] = state_of(path);
                }
            }
        }
    }
    return files;
}

struct BackupKind {
    const char* name;
    std::vector<std::string> options;  // after "-1 -b <tpl> -d <op> -n <archive>"
};

void PrintTo(const BackupKind& k, std::ostream* out)
{
    *out << k.name;
}

const BackupKind kServerMode{"ServerMode", {"-m", "srv1", "-T", "T1"}};
const BackupKind kServerModeSigned{"ServerModeSigned", {"-m", "srv1", "-T", "T1", "--dgst"}};
const BackupKind kAutonomous{"Autonomous", {"--autonomous"}};
const BackupKind kAutonomousSigned{"AutonomousSigned", {"--autonomous", "--dgst"}};

class FinishedResults : public kevra_e2e::WebAndDbBackupTest {
protected:
    std::vector<std::string> command(const std::string& tpl, const std::string& archive,
                                     const BackupKind& kind) const
    {
        std::vector<std::string> argv = {kevra_test::build_path("kevra_template"), "-1", "-b", tpl, "-d", op_dir_,
                                         "-n", archive};
        argv.insert(argv.end(), kind.options.begin(), kind.options.end());
        return argv;
    }
};

class ABackupNamedAfterAReportedFile : public FinishedResults,
                                       public ::testing::WithParamInterface<BackupKind> {};

// Each file of a completed backup, taken as the archive name of a backup of
// another template (whose staging directory, or another of its names, is
// that file): refused, and every reported file keeps its bytes.
TEST_P(ABackupNamedAfterAReportedFile, IsRefusedAndEveryReportedFileKeepsItsBytes)
{
    const auto first = kevra_test::run_program(command("web", "bk1", GetParam()));
    ASSERT_EQ(first.exit_status, 0) << first.out << log();
    const std::map<std::string, std::string> finished = reported_files(first.out);
    ASSERT_FALSE(finished.empty()) << first.out;

    for (const auto& file : finished) {
        const std::string archive = fs::path(file.first).filename().string();
        for (const BackupKind& later : {kServerMode, kAutonomous}) {
            SCOPED_TRACE(archive + " " + later.name);
            const auto result = kevra_test::run_program(command("db", archive, later));
            EXPECT_EQ(result.exit_status, 6) << result.out << log();
            EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
            for (const auto& kept : finished) {
                EXPECT_EQ(state_of(kept.first), kept.second);
            }
        }
    }
    EXPECT_EQ(platform_names("templates"), (std::vector<std::string>{"db", "web"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ABackupNamedAfterAReportedFile,
                         ::testing::Values(kServerMode, kServerModeSigned, kAutonomous, kAutonomousSigned),
                         [](const auto& info) { return std::string(info.param.name); });

// An autonomous signed backup "a" (a.hxfd, a.hxfd.signature) and a
// server-mode signed backup "a.hxfd" (its staging directory a.hxfd, its
// signature a.hxfd.signature) live at once: the one that starts second is
// refused as busy; the first ends with 0 and keeps the files it reported.
class SharedNames : public FinishedResults, public ::testing::WithParamInterface<kevra_e2e::RunOrder> {};

TEST_P(SharedNames, TheSecondIsRefusedTheFirstEndsWithItsFiles)
{
    const bool autonomous_first = GetParam().named_first;
    const std::vector<std::string> autonomous = command("web", "a", kAutonomousSigned);
    const std::vector<std::string> server = command("db", "a.hxfd", kServerModeSigned);

    const std::string out =
        autonomous_first ? expect_second_busy(autonomous, server) : expect_second_busy(server, autonomous);

    const std::map<std::string, std::string> files = reported_files(out);
    const std::string signature = op_dir_ + "/a.hxfd.signature";
    ASSERT_EQ(files.count(signature), 1u) << out;
    EXPECT_GT(fs::file_size(signature), 0u);
    if (autonomous_first) {
        EXPECT_GT(fs::file_size(op_dir_ + "/a.hxfd"), 0u);
    }
    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedNames,
                         ::testing::Values(kevra_e2e::RunOrder{"AutonomousFirst", true},
                                           kevra_e2e::RunOrder{"ServerModeFirst", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A staging directory that a backup killed by SIGKILL left (with what it had
// staged, and more put there since) is taken back with a Warning: none of it
// is archived, and an exported image there does not block the export.
TEST_F(FinishedResults, AStagingDirectoryOfAKilledRunIsTakenBackAndNothingOfItArchived)
{
    declare_four_image_template("four");
    platform_.fixture({"fault", "onetemplate", "clone", "--times", "1", "--hang-before", "120"});
    std::vector<std::string> argv = {kevra_test::build_path("kevra_template"), "-1", "-b", "four", "-d", op_dir_,
                                     "-n", "bk1", "-m", kServer, "-T", kTask};
    lock_signal_test::Role run(argv, {});
    const std::string staging = op_dir_ + "/bk1";
    ASSERT_TRUE(lock_signal_test::wait_until(
        [&] {
            for (const std::string& call : platform_.calls("onetemplate")) {
                if (contains(call, " clone ")) {
                    return true;
                }
            }
            return false;
        },
        60))
        << log();
    EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(staging))) << "the killed run leaves its staging directory";
    kevra_test::write_file(staging + "/vd-disk-3", "stale export");
    kevra_test::write_file(staging + "/template_image_list", "TEMPLATE CLONE NAME:old\n");

    const auto result = backup("four", "bk1");

    ASSERT_EQ(result.exit_status, 0) << result.out << log();
    EXPECT_TRUE(contains(log(), "Warning: removed the archive directory " + staging +
                                    " that an earlier run left behind"))
        << log();
    EXPECT_EQ(store_entry("bk1", "vd-disk-3"), "ceph image bytes");
    EXPECT_EQ(lines_of(store_entry("bk1", "template_image_list")).front(), "TEMPLATE CLONE NAME:bk1");
    expect_nothing_left("bk1");
}

// A restore without last:true ends with 0 and keeps <D>/<record>.rest for the
// next archive of its chain; a replica application of that record in the same
// operation directory is refused and the folder keeps what it holds.
class KeptChainFolder : public kevra_e2e::TemplateRestoreTest {};

TEST_F(KeptChainFolder, AReplicaApplicationOfItsRecordIsRefusedAndTheFolderKept)
{
    declare_four_image_template();
    back_up("web");
    const auto restored = restore("last:false");
    ASSERT_EQ(restored.exit_status, 0) << restored.out << log();
    const std::string chain = restore_dir_ + "/" + kRecord + ".rest";
    const std::vector<std::string> kept = tree(chain);
    ASSERT_FALSE(kept.empty());
    const std::size_t engine_before = engine_calls();

    std::vector<std::string> replica = apply_replica_arguments("new_name:copy");
    for (std::size_t i = 0; i + 1 < replica.size(); ++i) {
        if (replica[i] == "-d") {
            replica[i + 1] = restore_dir_;
        }
    }
    const auto applied = run_module(replica);

    EXPECT_EQ(applied.exit_status, 7) << applied.out << log();
    EXPECT_TRUE(contains(log(), "can't use the replica directory " + chain + ": something already stands there"))
        << log();
    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
    EXPECT_EQ(tree(chain), kept);
    EXPECT_EQ(engine_calls(), engine_before);
}

}  // namespace
