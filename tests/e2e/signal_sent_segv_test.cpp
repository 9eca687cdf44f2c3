// A SIGSEGV that another process sends (kill, tgkill) leaves the run's memory
// intact: it ends the run as SIGTERM does, with the operation's clean-up and
// 17. A restore and a replica application ended while their engine runs
// remove the directory they made; the signal sent to any one thread of the
// run ends it the same way; sent to the process while its worker is held in
// a write on a frozen file system, it is taken by a thread that never waits
// on a file system, and the clean-up runs while the file system is frozen.
// (A memory fault, which the kernel raises, ends a run without a clean-up:
// ThreadFault, TerminationSafety, TemplateSignals.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/killed_run_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/restore_e2e_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/loop_ext4_folder.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using lock_signal_test::ModuleRun;
using lock_signal_test::wait_until;

// The directories directly in `directory` (a run's working directories).
std::vector<std::string> directories_in(const std::string& directory)
{
    std::vector<std::string> found;
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
        if (fs::is_directory(it->symlink_status())) {
            found.push_back(it->path().filename().string());
        }
    }
    return found;
}

// --- a restore and a replica application, while the engine unpacks ---------

struct EngineCase {
    const char* name;
    bool replica;  // a replica application, else a restore
    int signal;
};

std::ostream& operator<<(std::ostream& out, const EngineCase& c) { return out << c.name; }

class RestoreEndedInTheEngine : public kevra_e2e::TemplateRestoreTest,
                                public ::testing::WithParamInterface<EngineCase> {};

// The run's directory <D>/42.rest (which a run killed there leaves, see
// ReplicaKilled) is removed, nothing is made on the platform, no process of
// the run is left, and the run ends with 17 and its termination record.
TEST_P(RestoreEndedInTheEngine, RemovesItsDirectoryAndEndsWithSeventeen)
{
    const EngineCase& c = GetParam();
    const std::string files = files_datastore();
    const std::string os = platform_.image({"--name", "web-os", "--datastore", files, "--content", "boot"});
    platform_.vm_template({"--name", "web", "--disk", "IMAGE_ID=" + os});
    back_up("web", c.replica ? "rep1" : "bk1", c.replica);
    const std::vector<std::string> templates_before = platform_names("templates");
    const std::vector<std::string> images_before = platform_names("images");
    platform_.fixture({"fault", "hxfd", "restore", "--times", "1", "--delay", "120"});
    std::vector<std::string> argv =
        c.replica ? apply_replica_arguments("new_name:copy") : restore_arguments("last:true,new_name:copy");
    argv.insert(argv.begin(), kevra_test::build_path("kevra_template"));
    const std::string directory = c.replica ? replica_dir_ : restore_dir_;
    lock_signal_test::Role run(argv, {});
    ASSERT_TRUE(killed_run::engine_started("restore", 90)) << log();
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(directory + "/42.rest"))) << "the run's directory is made";

    run.signal(c.signal);
    EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    EXPECT_TRUE(contains(log(), "Module was terminated. PID: " + std::to_string(run.pid()))) << log();
    EXPECT_FALSE(contains(run.err(), "segmentation fault")) << run.err();
    EXPECT_EQ(directories_in(directory), std::vector<std::string>{}) << "a working directory is left";
    EXPECT_EQ(platform_names("templates"), templates_before);
    EXPECT_EQ(platform_names("images"), images_before);
    template_signal_test::expect_no_process_of_the_run_left();
}

INSTANTIATE_TEST_SUITE_P(Engine, RestoreEndedInTheEngine,
                         ::testing::Values(EngineCase{"RestoreSentSegv", false, SIGSEGV},
                                           EngineCase{"RestoreTerminated", false, SIGTERM},
                                           EngineCase{"ReplicaApplicationSentSegv", true, SIGSEGV},
                                           EngineCase{"ReplicaApplicationTerminated", true, SIGTERM}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// --- sent to one thread of the run -----------------------------------------

class SentSegvToAThread : public ::testing::TestWithParam<const char*> {};

// Whichever thread takes it (tgkill names one), the backup's clean-up runs
// and the run ends with 17, the process below it ended.
TEST_P(SentSegvToAThread, EndsTheRunWithItsCleanUp)
{
    KEVRA_REQUIRE_SANDBOX();
    const std::string operation_dir = lock_signal_test::scratch_dir("op");
    // The worker writes a record every round: the log file has its thread.
    ModuleRun run({"-1", "-b", "res1", "-d", operation_dir, "-n", "arch1"},
                  {{"KEVRA_TEST_BLOCK_IN", "prepare_resource_before_backup"}, {"KEVRA_TEST_RECORD_LOOP", "1"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    const kevra_test::PinnedProcess below = run.child();
    const std::string name = GetParam();
    pid_t thread = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            thread = name.empty() ? run.pid() : lock_signal_test::thread_named(run.pid(), name);
            return thread > 0;
        },
        10))
        << "the module has no thread named " << name;

    ASSERT_EQ(::syscall(SYS_tgkill, run.pid(), thread, SIGSEGV), 0);
    EXPECT_EQ(run.wait(60), 17) << run.err();
    EXPECT_TRUE(wait_until([&] { return below.ended(); }, 10)) << "the process below the module still runs";
    below.signal(SIGKILL);
    EXPECT_TRUE(run.called("handle_shutdown_signal")) << run.events();
    EXPECT_TRUE(run.called("release_resource_after_backup")) << run.events();
    EXPECT_FALSE(contains(run.err(), "segmentation fault")) << run.err();
    EXPECT_TRUE(contains(lock_signal_test::module_log(), "Module was terminated. PID: " + std::to_string(run.pid())))
        << lock_signal_test::module_log();
}

// The worker (the main thread), the thread that takes the signals, the one
// that watches for pauses, the clean-up's and the log file's.
INSTANTIATE_TEST_SUITE_P(Threads, SentSegvToAThread, ::testing::Values("", "signals", "pauses", "clean-up", "log-file"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             if (name.empty()) {
                                 return std::string("Worker");
                             }
                             std::string label;
                             for (const char ch : name) {
                                 if (ch != '-') {
                                     label += ch;
                                 }
                             }
                             return label;
                         });

// --- sent to the process while the worker is held by a frozen file system ---

class WorkerHeldByAFrozenFileSystem : public ::testing::TestWithParam<int> {};

// The worker waits in the kernel (state D), where no signal reaches it: the
// signal is taken by the thread that takes the signals, the clean-up runs
// without the worker and says so while the file system is still frozen, and
// the run ends with 17 once the kernel lets the worker go; the worker makes
// nothing more.
TEST_P(WorkerHeldByAFrozenFileSystem, TheTerminationGoesOnWithoutIt)
{
    KEVRA_REQUIRE_SANDBOX();
    const std::string frozen = lock_signal_test::scratch_dir("frozen");
    kevra_test::LoopExt4Folder folder(frozen);
    KEVRA_REQUIRE(folder.unavailable().empty(), "a folder whose file system freezes", folder.unavailable());
    const std::string operation_dir = lock_signal_test::scratch_dir("op");
    kevra_test::Stall stall = folder.stall();
    ModuleRun run({"-1", "-b", "res1", "-d", operation_dir, "-n", "arch1"},
                  {{"KEVRA_TEST_BLOCK_IN", "prepare_resource_before_backup"},
                   {"KEVRA_TEST_STALLED_WRITE", frozen + "/work"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    const kevra_test::PinnedProcess below = run.child();
    ASSERT_TRUE(wait_until([&] { return run.called("stalled_write") && folder.holds(run.pid()); }, 20))
        << "the worker is not held by the frozen file system: " << folder.state() << "\n" << run.events();

    run.send(GetParam());
    const std::string terminated = "Module was terminated. PID: " + std::to_string(run.pid());
    // The wait for the worker, then the clean-up, on a slow machine.
    EXPECT_TRUE(wait_until([&] { return contains(run.out(), terminated); }, 60))
        << "no termination record while the worker is held\n" << run.out() << run.err() << run.events();
    EXPECT_TRUE(run.called("release_resource_after_backup")) << run.events();
    EXPECT_TRUE(wait_until([&] { return below.ended(); }, 10)) << "the process below the module still runs";
    below.signal(SIGKILL);
    EXPECT_TRUE(contains(run.err(), "The module's work is stuck in a call of its own")) << run.err();

    stall.resume();
    EXPECT_EQ(run.wait(60), 17) << run.err();
    EXPECT_FALSE(run.called("stalled_write_returned")) << "the worker went on after the termination";
    EXPECT_FALSE(contains(run.err(), "segmentation fault")) << run.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, WorkerHeldByAFrozenFileSystem, ::testing::Values(SIGSEGV, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGSEGV ? "SentSegv" : "Terminated");
                         });

}  // namespace
