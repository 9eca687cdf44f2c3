// A termination of a module whose standard output nobody reads (the pipe to
// the agent is full): whatever the worker or the signal thread was writing,
// the run ends with 17 well within its deadline, its processes ended, and the
// log file keeps the termination record. A memory fault of any of the
// module's threads, a stack overflow among them, ends the run with 17 too.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "modules/hx_module_signal_handler.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/support/fault_trigger.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::ModuleRun;
using lock_signal_test::module_log;
using lock_signal_test::wait_until;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The deadline of a termination plus a generous margin for a shared machine.
constexpr double kEndBound = HxModuleSignalHandler::kDefaultShutdownTimeLimit + 30;

struct StalledCase {
    const char* name;
    bool worker_writes;  // the worker writes records all the time (it then waits inside a write)
    bool stop_first;     // SIGTSTP before SIGTERM
};

std::ostream& operator<<(std::ostream& out, const StalledCase& c) { return out << c.name; }

class StalledStandardOutput : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledStandardOutput, TerminationEndsWithSeventeenAndItsRecordInTheLog)
{
    KEVRA_REQUIRE_SANDBOX();
    const StalledCase& c = GetParam();
    const std::string operation_dir = lock_signal_test::scratch_dir("op");
    std::map<std::string, std::string> environment{{"KEVRA_TEST_BLOCK_IN", "prepare_resource_before_backup"},
                                                   {"KEVRA_TEST_ENGINE", "1"}};
    if (c.worker_writes) {
        environment["KEVRA_TEST_RECORD_LOOP"] = "1";
    }
    ModuleRun run({"-1", "-b", "res1", "-d", operation_dir, "-n", "arch1"}, environment, true);
    ASSERT_TRUE(run.wait_ready()) << run.err();
    const kevra_test::PinnedProcess below = run.child();
    ASSERT_TRUE(lock_signal_test::fill_stdout_pipe(run.pid())) << "standard output is not a pipe";
    if (c.worker_writes) {
        // The worker's next record waits for the reader, holding the output lock.
        ASSERT_TRUE(wait_until(
            [&] {
                const long ticks = run.ticks();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return run.ticks() == ticks;
            },
            10))
            << "the worker still works";
    }
    if (c.stop_first) {
        run.send(SIGTSTP);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto sent = std::chrono::steady_clock::now();
    run.send(SIGTERM);
    EXPECT_EQ(run.wait(kEndBound), 17) << "the run did not end with 17\n" << run.err() << module_log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(took, kEndBound) << "the termination took " << took << " s";
    EXPECT_TRUE(wait_until([&] { return below.ended(); }, 10)) << "the process below the module still runs";
    below.signal(SIGKILL);
    EXPECT_TRUE(run.called("release_resource_after_backup")) << "the clean-up did not run: " << run.events();
    const std::string log = module_log();
    EXPECT_TRUE(contains(log, "Module was terminated. PID: " + std::to_string(run.pid()))) << log;
    EXPECT_TRUE(contains(log, "Error: Standard output was not read for ")) << "no record of the stalled stream\n"
                                                                           << log;
    EXPECT_FALSE(contains(run.err(), "did not end in time")) << "the deadline had to end the run\n" << run.err();
}

INSTANTIATE_TEST_SUITE_P(
    Writers, StalledStandardOutput,
    ::testing::Values(StalledCase{"NothingWrittenAtTheSignal", false, false},
                      StalledCase{"WorkerWaitingInsideAWrite", true, false},
                      StalledCase{"StopThenTerminationWhileTheWorkerWaitsInsideAWrite", true, true},
                      StalledCase{"StopThenTerminationWhileIdle", false, true}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });

// Standard error a full pipe nobody reads: the termination's report of each
// process it ended waits a bounded time for that stream like any other line,
// so the clean-up runs and the run ends with 17 long before the deadline.
TEST(StalledStandardError, TerminationRunsTheCleanUpAndEndsWithSeventeenBeforeTheDeadline)
{
    KEVRA_REQUIRE_SANDBOX();
    const std::string operation_dir = lock_signal_test::scratch_dir("op");
    ModuleRun run({"-1", "-b", "res1", "-d", operation_dir, "-n", "arch1"},
                  {{"KEVRA_TEST_BLOCK_IN", "prepare_resource_before_backup"}, {"KEVRA_TEST_ENGINE", "1"}}, false, true);
    ASSERT_TRUE(run.wait_ready()) << module_log();
    const kevra_test::PinnedProcess below = run.child();
    ASSERT_TRUE(lock_signal_test::fill_stdout_pipe(run.pid(), 2)) << "standard error is not a pipe";
    const auto sent = std::chrono::steady_clock::now();
    run.send(SIGTERM);
    EXPECT_EQ(run.wait(kEndBound), 17) << module_log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    // The deadline would end it after kDefaultShutdownTimeLimit seconds.
    EXPECT_LT(took, HxModuleSignalHandler::kDefaultShutdownTimeLimit / 2.0) << "the termination took " << took << " s";
    EXPECT_TRUE(wait_until([&] { return below.ended(); }, 10)) << "the process below the module still runs";
    below.signal(SIGKILL);
    EXPECT_TRUE(run.called("release_resource_after_backup")) << "the clean-up did not run: " << run.events();
    const std::string log = module_log();
    EXPECT_TRUE(contains(log, "Module was terminated. PID: " + std::to_string(run.pid()))) << log;
    EXPECT_FALSE(contains(log, "did not end in time")) << "the deadline had to end the run\n" << log;
}

// A real memory fault of one of the module's threads, a write through a null
// pointer or a stack overflow: the processes below are ended, the Error record
// says that nothing was cleaned up, and the run ends with 17.
struct FaultCase {
    const char* name;
    const char* thread;  // the thread's name; empty: the worker (the main thread)
    int kind;            // kevra_test::fault_trigger::kWriteFault or kStackOverflow
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

class ThreadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ThreadFault, EndsTheProcessesBelowAndExitsSeventeenWithItsRecord)
{
    KEVRA_REQUIRE_SANDBOX();
    const FaultCase& c = GetParam();
    // The worker writes a record every round: the log file has its thread.
    ModuleRun run({"-t"}, {{"KEVRA_TEST_BLOCK_IN", "check_client"},
                           {"KEVRA_TEST_ENGINE", "1"},
                           {"KEVRA_TEST_RECORD_LOOP", "1"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    const kevra_test::PinnedProcess below = run.child();
    pid_t thread = -1;
    ASSERT_TRUE(lock_signal_test::wait_until(
        [&] {
            thread = *c.thread == '\0' ? run.pid() : lock_signal_test::thread_named(run.pid(), c.thread);
            return thread > 0;
        },
        20))
        << "the module has no thread named " << c.thread;
    ASSERT_TRUE(lock_signal_test::make_fault(run.pid(), thread, c.kind));
    EXPECT_EQ(run.wait(30), 17) << run.err();
    EXPECT_TRUE(below.ended()) << "the process below the module outlived it";
    below.signal(SIGKILL);
    EXPECT_FALSE(run.called("handle_shutdown_signal")) << "no clean-up runs after a fault";
    EXPECT_TRUE(contains(run.err(), "Error: Module ended on a segmentation fault (SIGSEGV); nothing was cleaned up."))
        << run.err();
    EXPECT_TRUE(contains(module_log(), "Module was terminated. PID: " + std::to_string(run.pid()))) << module_log();
}

using kevra_test::fault_trigger::kStackOverflow;
using kevra_test::fault_trigger::kWriteFault;

// The worker, the thread that takes the signals, the one that watches for
// pauses, the clean-up's and the log file's.
INSTANTIATE_TEST_SUITE_P(Threads, ThreadFault,
                         ::testing::Values(FaultCase{"WriteFaultOfTheWorker", "", kWriteFault},
                                           FaultCase{"WriteFaultOfSignals", "signals", kWriteFault},
                                           FaultCase{"WriteFaultOfPauses", "pauses", kWriteFault},
                                           FaultCase{"WriteFaultOfCleanUp", "clean-up", kWriteFault},
                                           FaultCase{"WriteFaultOfLogFile", "log-file", kWriteFault},
                                           FaultCase{"StackOverflowOfTheWorker", "", kStackOverflow},
                                           FaultCase{"StackOverflowOfSignals", "signals", kStackOverflow},
                                           FaultCase{"StackOverflowOfPauses", "pauses", kStackOverflow},
                                           FaultCase{"StackOverflowOfCleanUp", "clean-up", kStackOverflow},
                                           FaultCase{"StackOverflowOfLogFile", "log-file", kStackOverflow}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
