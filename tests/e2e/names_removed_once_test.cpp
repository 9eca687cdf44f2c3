// What a backup has at each of its names in the operation directory is known
// in one place, and every clean-up asks it: an entry the run removed is never
// removed again (another local user who puts a tree of their own under the
// name right after, in a sticky operation directory, keeps it), a backup
// refused for a name has consumed nothing it was given, and a removal that
// fails says why and is named among what the run leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/lock_signal_support.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::state_of;

class NamesRemovedOnce : public kevra_e2e::WebAndDbBackupTest {
protected:
    void SetUp() override
    {
        WebAndDbBackupTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Root's operation directory that every local user may write to, as
        // /tmp is: the program accepts it, the sticky bit keeping users from
        // each other's entries.
        ASSERT_EQ(::chmod(op_dir_.c_str(), 01777), 0);
    }

    // Runs `command` as the sandbox's other local user (uid 4242); its exit status.
    int as_intruder(const std::string& command) const
    {
        return platform_.shell("setpriv --reuid=4242 --regid=4242 --clear-groups /bin/sh -c '" + command + "'")
            .exit_status;
    }

    // A tree of the other user's at `name` in the operation directory; its path.
    std::string intruders_tree(const std::string& name) const
    {
        const std::string tree = op_dir_ + "/" + name;
        EXPECT_EQ(as_intruder("mkdir -p " + tree + "/inner && echo theirs > " + tree + "/inner/file"), 0);
        return tree;
    }

    // What state_of(`tree`) reads once the tree stands at `name`.
    static std::string moved_state(const std::string& tree, const std::string& name)
    {
        std::string text = state_of(tree);
        for (std::size_t at = text.find(tree); at != std::string::npos; at = text.find(tree, at + name.size())) {
            text.replace(at, tree.size(), name);
        }
        return text;
    }

    // The log has a Warning holding each of `warning`, and the termination's
    // Error record names `left` among what the run leaves behind.
    void expect_reported_and_left_behind(const std::vector<std::string>& warning, const std::string& left) const
    {
        bool warned = false;
        bool named = false;
        for (const std::string& line : kevra_e2e::lines_of(log())) {
            bool all = contains(line, "Warning: ");
            for (const std::string& piece : warning) {
                all = all && contains(line, piece);
            }
            warned = warned || all;
            named = named || (contains(line, "Error: Module termination clean-up could not remove everything") &&
                              contains(line, "Left behind: ") && contains(line, left));
        }
        EXPECT_TRUE(warned) << log();
        EXPECT_TRUE(named) << log();
    }

    std::vector<std::string> incremental(const std::string& archive, const std::string& reference) const
    {
        return {kevra_test::build_path("kevra_template"), "-2", "-b", "web", "-d", op_dir_, "-n", archive,
                "-m", kServer, "-T", kTask, "-s", reference};
    }
};

// The backup's close removes its snapshot directory, then (archiving mode)
// deletes the template it saved. Right at that call the other user renames a
// tree of theirs to the snapshot directory's name: the run ends with 0 and
// the tree keeps all it holds.
TEST_F(NamesRemovedOnce, ASnapshotDirectoryNameTakenRightAfterTheCloseKeepsTheNewEntry)
{
    const std::string tree = intruders_tree("theirs");
    const std::string name = op_dir_ + "/A.snap_dir";
    const std::string before = moved_state(tree, name);
    // The first delete is the clone's (before the close), the second the saved template's.
    platform_.fixture({"fault", "onetemplate", "delete", "--skip-first", "1", "--times", "1", "--as-user",
                       "intruder", "--run", "mv -T " + tree + " " + name});

    const auto run = backup("web", "A", {"--is-archiving-supported"});

    EXPECT_EQ(run.exit_status, 0) << run.out << log();
    EXPECT_TRUE(contains(kevra_test::read_file(std::string(std::getenv("KEVRA_PLATFORM_STATE")) +
                                               "/calls/as-user.log"),
                         "before exit 0"))
        << "the other user's rename was reached and done";
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(name))) << log();
    EXPECT_EQ(state_of(name), before);
}

// An incremental backup's close removes the folder its reference was
// unpacked into; the other user renames a tree of theirs to that name the
// moment it is gone (a watcher on the operation directory): the tree keeps
// all it holds.
TEST_F(NamesRemovedOnce, AReferenceFolderNameTakenRightAfterTheCloseKeepsTheNewEntry)
{
    const auto full = backup("web", "base");
    ASSERT_EQ(full.exit_status, 0) << full.out << log();
    const std::string reference = kevra_test::scratch_dir("references") + "/base.snap";
    fs::rename(op_dir_ + "/base.snap", reference);
    const std::string tree = intruders_tree("theirs");
    const std::string name = op_dir_ + "/base.snap_dir";
    const std::string before = moved_state(tree, name);

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, op_dir_.c_str(), IN_DELETE), 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> renamed{false};
    std::thread watcher([&] {
        alignas(struct inotify_event) char events[4096];
        while (!stop && !renamed) {
            struct pollfd ready = {watch, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t size = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
                if (event->len > 0 && std::string(event->name) == "base.snap_dir" && !renamed) {
                    renamed = ::rename(tree.c_str(), name.c_str()) == 0;
                }
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
    });
    const auto run = kevra_test::run_program(incremental("inc", reference));
    stop = true;
    watcher.join();
    ::close(watch);

    EXPECT_EQ(run.exit_status, 0) << run.out << log();
    ASSERT_TRUE(renamed) << "the reference folder was never removed: " << log();
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(name))) << log();
    EXPECT_EQ(state_of(name), before);
}

// `-2 -n B -s D/B.snap` whose staging name D/B is taken by the other user's
// directory: the backup is refused before the reference is unpacked, and the
// reference (the earlier backup's snapshot file) keeps every byte.
TEST_F(NamesRemovedOnce, ABackupRefusedForItsStagingNameKeepsItsReference)
{
    const auto full = backup("web", "B");
    ASSERT_EQ(full.exit_status, 0) << full.out << log();
    const std::string reference = op_dir_ + "/B.snap";
    const std::string saved = state_of(reference);
    const std::string staging = intruders_tree("B");
    const std::string planted = state_of(staging);

    const auto run = kevra_test::run_program(incremental("B", reference));

    EXPECT_EQ(run.exit_status, 6) << run.out << log();
    EXPECT_TRUE(contains(log(), "can't clear an earlier archive directory: " + staging)) << log();
    EXPECT_FALSE(contains(log(), "Removing obsolete snapshot file: " + reference)) << log();
    EXPECT_FALSE(contains(run.out, "HXFD PID: ")) << run.out;
    EXPECT_EQ(state_of(reference), saved);
    EXPECT_EQ(state_of(staging), planted);
    EXPECT_FALSE(fs::exists(op_dir_ + "/B.snap_dir"));
}

// A termination whose clean-up can't remove the staging directory (a file
// system is mounted inside it): the Warning says why, and the termination's
// record names the directory among what is left behind.
TEST_F(NamesRemovedOnce, AFailedRemovalIsReportedAndNamedAsLeftBehind)
{
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "120"});
    const std::string staging = op_dir_ + "/A";
    lock_signal_test::Role run({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_, "-n",
                                "A", "-m", kServer, "-T", kTask},
                               {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << log();
    const std::string mount_point = staging + "/mounted";
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
    ASSERT_EQ(::mount("kevra-test", mount_point.c_str(), "tmpfs", 0, "size=1m"), 0) << "tmpfs can't be mounted";

    run.signal(SIGTERM);
    const int status = run.wait(120);
    ::umount2(mount_point.c_str(), MNT_DETACH);

    EXPECT_EQ(status, 17) << run.out() << run.err();
    expect_reported_and_left_behind({staging, "it is left behind"}, "the directory " + staging);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(staging)));
}

// A termination whose clean-up can't remove a file the engine writes (the
// signature file of a --dgst backup, bound onto itself so that the system
// refuses to unlink it): the Warning gives the system's reason, and the
// termination's record names the file among what is left behind.
TEST_F(NamesRemovedOnce, AnEngineFileThatCantBeRemovedIsReportedAndNamedAsLeftBehind)
{
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "120"});
    const std::string signature = op_dir_ + "/A.signature";
    lock_signal_test::Role run({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_, "-n",
                                "A", "-m", kServer, "-T", kTask, "--dgst"},
                               {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << log();
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(signature))) << log();
    ASSERT_EQ(::mount(signature.c_str(), signature.c_str(), nullptr, MS_BIND, nullptr), 0)
        << "the signature file can't be bound onto itself";

    run.signal(SIGTERM);
    const int status = run.wait(120);
    ::umount2(signature.c_str(), MNT_DETACH);

    EXPECT_EQ(status, 17) << run.out() << run.err();
    expect_reported_and_left_behind({signature + " can't be removed: Device or resource busy; it is left behind"},
                                    "the file " + signature);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(signature)));
}

}  // namespace
