// The snapshot file is packed from the snapshot directory the run holds and
// written into a file no one else can see or make first, which then takes the
// snapshot file's name:
// - an operation directory spelled through a link and ".." packs the run's
//   own snapshot directory, also when another backup's stands where the text
//   of the path leads;
// - a run killed after tar packed and before the snapshot file took its name
//   leaves nothing (an unnamed file), or a file under a name of its own that
//   the next run under the archive name takes back with a Warning; where that
//   file is the only copy of a chain's newest snapshot, the chain's next
//   backup is refused and told where it is and what to do; a run ended by
//   SIGTERM then removes that file itself;
// - another user who makes files in a sticky operation directory at the
//   names a run could pick can't make its close fail.
// Each story where the file system makes unnamed files (tmpfs here) and where
// it does not (the run under without_unnamed_files, as on a FUSE share).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/killed_run_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/same_name_support.h"
#include "tests/support/sandbox_guard.h"
#include "tests/support/stall_fs_folder.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::state_of;

// Where the run's file system stands.
struct FileSystem {
    const char* label;
    bool without_unnamed_files;  // O_TMPFILE refused, as on a FUSE share
};

void PrintTo(const FileSystem& f, std::ostream* out)
{
    *out << f.label;
}

const FileSystem kFileSystems[] = {{"UnnamedFiles", false}, {"WithoutUnnamedFiles", true}};

class SnapshotPacking : public kevra_e2e::WebAndDbBackupTest {
protected:
    // The command line of the program with `args`, run as on `fs`.
    static std::vector<std::string> program(const std::vector<std::string>& args, bool without_unnamed_files)
    {
        std::vector<std::string> argv;
        if (without_unnamed_files) {
            argv.push_back(kevra_test::build_path("tests/without_unnamed_files"));
        }
        argv.push_back(kevra_test::build_path("kevra_template"));
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // A server-mode backup of web under archive name A in `directory`; "-1" full, "-2" from `reference`.
    std::vector<std::string> backup_args(const std::string& directory, const std::string& type = "-1",
                                         const std::string& reference = "") const
    {
        std::vector<std::string> args = {type, "-b", "web", "-d", directory, "-n", "A", "-m", kServer, "-T", kTask};
        if (!reference.empty()) {
            args.push_back("-s");
            args.push_back(reference);
        }
        return args;
    }

    kevra_test::ProgramResult run(const std::vector<std::string>& args, bool without_unnamed_files) const
    {
        return kevra_test::run_program(program(args, without_unnamed_files));
    }

    std::string snapshot() const { return op_dir_ + "/A.snap"; }

    // The entries of the operation directory that stand for a snapshot file not yet put in place.
    std::vector<std::string> temporary_files() const
    {
        std::vector<std::string> found;
        for (const std::string& name : kevra_test::list_tree(op_dir_)) {
            if (name.compare(0, 11, "A.snap.new.") == 0 && name.find('/') == std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    // Starts `args` as on the file system of `without_unnamed_files`, lets
    // tar pack its snapshot file, and kills the run before it goes on.
    void kill_after_packing(const std::vector<std::string>& args, bool without_unnamed_files)
    {
        const killed_run::held_tool tar("/usr/bin/tar", {"czf", true});
        lock_signal_test::Role run(program(args, without_unnamed_files), {});
        ASSERT_TRUE(tar.reached(90)) << log();
        EXPECT_EQ(killed_run::kill_run(run), 128 + SIGKILL);
    }
};

// --- an operation directory spelled through a link and ".." -------------------

struct Spelled {
    const char* label;
    bool another_backup_at_the_text;  // another backup's A.snap_dir where the text of the path leads
};

void PrintTo(const Spelled& s, std::ostream* out)
{
    *out << s.label;
}

class PackedFromTheFolderHeld : public SnapshotPacking, public ::testing::WithParamInterface<Spelled> {};

// "<above>/pack-deep/down/../op" is the operation directory itself (down
// leads to <above>/pack-side), though its text reads <above>/pack-deep/op.
// The backup completes with its own snapshot, and what stands at the text's
// place is left as it is.
TEST_P(PackedFromTheFolderHeld, ThroughALinkAndDotDot)
{
    const std::string above = fs::path(op_dir_).parent_path().string();
    const std::string side = kevra_test::scratch_dir("pack-side");
    const std::string deep = above + "/pack-deep";
    fs::create_directories(deep);
    fs::create_symlink(side, deep + "/down");
    const std::string spelled = deep + "/down/../" + fs::path(op_dir_).filename().string();
    const std::string text_place = deep + "/" + fs::path(op_dir_).filename().string();
    if (GetParam().another_backup_at_the_text) {
        const std::string other = text_place + "/A.snap_dir";
        fs::create_directories(other);
        ASSERT_EQ(::chmod(other.c_str(), 0700), 0);
        kevra_test::write_file(other + "/A.meta", "another backup's meta");
        kevra_test::write_file(other + "/another-backups-file", "theirs");
    }
    const std::string before = state_of(text_place);

    const auto result = run(backup_args(spelled), false);

    ASSERT_EQ(result.exit_status, 0) << result.out << log();
    EXPECT_TRUE(contains(result.out, "MAIN SNAPSHOT FILENAME:" + spelled + "/A.snap\n")) << result.out;
    const std::vector<std::string> members = snapshot_members("A");
    EXPECT_TRUE(std::find(members.begin(), members.end(), "A.meta") != members.end());
    EXPECT_TRUE(std::find(members.begin(), members.end(), "another-backups-file") == members.end());
    EXPECT_NE(snapshot_member("A", "A.meta"), "another backup's meta");
    EXPECT_EQ(kevra_test::list_tree(op_dir_), std::vector<std::string>{"A.snap"});
    EXPECT_EQ(state_of(text_place), before);
}

INSTANTIATE_TEST_SUITE_P(Spelled, PackedFromTheFolderHeld,
                         ::testing::Values(Spelled{"Alone", false}, Spelled{"AnotherBackupAtTheText", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- a run killed between the packing and the rename ----------------------------

class KilledAfterPacking : public SnapshotPacking, public ::testing::WithParamInterface<FileSystem> {};

// A rerun under archive name A killed once tar has packed: the first
// backup's snapshot file stands as it was; an unnamed file left nothing, a
// named one stays. The next run completes and leaves only its snapshot file,
// taking the named one back with a Warning that names it.
TEST_P(KilledAfterPacking, TheNextRunLeavesNothingOfIt)
{
    const bool without_unnamed = GetParam().without_unnamed_files;
    const auto first = run(backup_args(op_dir_), without_unnamed);
    ASSERT_EQ(first.exit_status, 0) << first.out << log();
    const std::string first_state = state_of(snapshot());

    kill_after_packing(backup_args(op_dir_), without_unnamed);

    EXPECT_EQ(state_of(snapshot()), first_state);
    const std::vector<std::string> left = temporary_files();
    ASSERT_EQ(left.size(), without_unnamed ? 1u : 0u) << state_of(op_dir_) << log();

    const auto again = run(backup_args(op_dir_), without_unnamed);

    ASSERT_EQ(again.exit_status, 0) << again.out << log();
    for (const std::string& name : left) {
        EXPECT_TRUE(contains(log(), "Warning: removed the temporary snapshot file " + op_dir_ + "/" + name +
                                        " that an earlier run left behind"))
            << log();
    }
    EXPECT_EQ(kevra_test::list_tree(op_dir_), std::vector<std::string>{"A.snap"});
    EXPECT_NE(state_of(snapshot()), first_state);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KilledAfterPacking, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.label); });

class TerminatedWhilePacking : public SnapshotPacking, public ::testing::WithParamInterface<FileSystem> {};

// A rerun ended by SIGTERM once tar has packed: 17; its clean-up removes the
// file it packed into (whatever name it stood under) with what else it made,
// and the first backup's snapshot file stands as it was, alone.
TEST_P(TerminatedWhilePacking, RemovesTheFileItPackedInto)
{
    const bool without_unnamed = GetParam().without_unnamed_files;
    const auto first = run(backup_args(op_dir_), without_unnamed);
    ASSERT_EQ(first.exit_status, 0) << first.out << log();
    const std::string first_state = state_of(snapshot());
    const killed_run::held_tool tar("/usr/bin/tar", {"czf", true});
    lock_signal_test::Role rerun(program(backup_args(op_dir_), without_unnamed), {});
    ASSERT_TRUE(tar.reached(90)) << log();

    rerun.signal(SIGTERM);

    EXPECT_EQ(rerun.wait(90), 17) << rerun.out() << log();
    EXPECT_EQ(state_of(snapshot()), first_state);
    EXPECT_EQ(kevra_test::list_tree(op_dir_), std::vector<std::string>{"A.snap"});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, TerminatedWhilePacking, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.label); });

// A chain under one name in server mode: the incremental backup consumed its
// reference A.snap and was killed once tar had packed its own, which stands
// under a name of its own only. The chain's next backup is refused (2), its
// record names that file and says what to do; the file is kept; moved to
// A.snap as the record says, the chain goes on.
TEST_F(SnapshotPacking, AChainWhoseNewestSnapshotWasNotPutInPlaceIsToldWhereItIs)
{
    const auto first = run(backup_args(op_dir_), true);
    ASSERT_EQ(first.exit_status, 0) << first.out << log();
    kill_after_packing(backup_args(op_dir_, "-2", snapshot()), true);
    ASSERT_FALSE(fs::exists(snapshot())) << "the killed run consumed its reference";
    const std::vector<std::string> left = temporary_files();
    ASSERT_EQ(left.size(), 1u) << log();
    const std::string unplaced = op_dir_ + "/" + left[0];
    const std::string kept = state_of(unplaced);

    const auto refused = run(backup_args(op_dir_, "-2", snapshot()), true);

    EXPECT_EQ(refused.exit_status, 2) << refused.out << log();
    EXPECT_TRUE(same_name::error_record_with(
        log(), {"the snapshot file " + snapshot() + " doesn't exist", unplaced, "move it to " + snapshot()}))
        << log();
    EXPECT_EQ(state_of(unplaced), kept);

    fs::rename(unplaced, snapshot());
    const auto goes_on = run(backup_args(op_dir_, "-2", snapshot()), true);
    EXPECT_EQ(goes_on.exit_status, 0) << goes_on.out << log();
    EXPECT_EQ(kevra_test::list_tree(op_dir_), std::vector<std::string>{"A.snap"});
}

// On a FUSE share (the tests' passthrough file system, which makes no unnamed
// files) a backup completes with its own snapshot file, and no file the
// packing wrote under a name of its own stays.
TEST_F(SnapshotPacking, OnAFuseShareABackupCompletes)
{
    kevra_test::StallFsFolder share(op_dir_, false);
    KEVRA_REQUIRE(share.unavailable().empty(), "an operation directory on a FUSE file system",
                  share.unavailable());

    const auto result = run(backup_args(op_dir_), false);

    ASSERT_EQ(result.exit_status, 0) << result.out << log();
    EXPECT_TRUE(contains(result.out, "MAIN SNAPSHOT FILENAME:" + snapshot() + "\n")) << result.out;
    EXPECT_TRUE(contains(snapshot_member("A", "A.meta"), "\"size\": ")) << snapshot_member("A", "A.meta");
    EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

// --- another user in a sticky operation directory -------------------------------

class StickyOperationDirectory : public SnapshotPacking, public ::testing::WithParamInterface<FileSystem> {};

// Another local user makes files at every name "<name>.new.<pid>.<n>" (n
// below 200) for the run and the processes above the tool it catches the run
// at, and at "<name>.new": the engine file list's names while the template is
// cloned, the snapshot file's while the engine works. A first backup and a
// rerun under A both complete; the user's files stay theirs and as they were,
// and nothing of the run's own new files is left.
TEST_P(StickyOperationDirectory, AnotherUsersFilesDoNotStopTheClose)
{
    const bool without_unnamed = GetParam().without_unnamed_files;
    ASSERT_EQ(::chmod(op_dir_.c_str(), 01777), 0);
    const auto premake = [this](const std::string& name) {
        const std::string stem = op_dir_ + "/" + name + ".new";
        return "p=$$; for up in 1 2 3 4 5 6; do p=$(cut -d' ' -f4 /proc/$p/stat); [ \"$p\" -gt 1 ] || break; "
               "n=0; while [ $n -lt 200 ]; do : > " +
               stem + ".$p.$n; n=$((n+1)); done; done; : > " + stem;
    };
    for (const char* which : {"first", "rerun"}) {
        SCOPED_TRACE(which);
        platform_.fixture({"fault", "onetemplate", "clone", "--times", "1", "--as-user", "intruder", "--run",
                           premake("A.hxfd.list")});
        platform_.fixture(
            {"fault", "hxfd", "backup", "--times", "1", "--as-user", "intruder", "--run", premake("A.snap")});

        const auto result = run(backup_args(op_dir_), without_unnamed);

        EXPECT_EQ(result.exit_status, 0) << result.out << log();
        EXPECT_TRUE(contains(result.out, "MAIN SNAPSHOT FILENAME:" + snapshot() + "\n")) << result.out;
    }
    std::size_t theirs = 0;
    for (const std::string& name : kevra_test::list_tree(op_dir_)) {
        struct stat status {};
        ASSERT_EQ(::lstat((op_dir_ + "/" + name).c_str(), &status), 0) << name;
        if (name == "A.snap") {
            EXPECT_EQ(status.st_uid, ::geteuid());
            continue;
        }
        EXPECT_EQ(status.st_uid, 4242u) << name << " is not the other user's";
        EXPECT_EQ(status.st_size, 0) << name;
        ++theirs;
    }
    EXPECT_GT(theirs, 400u) << "the other user made no files: "
                            << kevra_test::read_file(killed_run::state_dir() + "/calls/as-user.log");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StickyOperationDirectory, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
