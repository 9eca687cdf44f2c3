// A termination whose log file does not take a record: a FIFO nobody reads put
// at the log file's name while the clean-up hangs (the deadline then ends the
// run with 17 a few seconds after it fired, instead of waiting for a reader),
// and a worker stuck inside a log write (the clean-up runs without it, well
// before the deadline, and the worker makes nothing more afterwards). A log
// file that a signal handler's record makes is private whatever the umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/lock_signal_support.h"
#include "tests/support/fault_trigger.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::ModuleRun;
using lock_signal_test::module_log;
using lock_signal_test::wait_until;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kLogFile[] = "/opt/kelvomar/log/test_modules.log";

// A new FIFO (mode 0600) at `path`.
std::string new_fifo(const std::string& path)
{
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

TEST(StalledLogFile, DeadlineWithAFifoAtTheLogNameEndsSoonAfterIt)
{
    KEVRA_REQUIRE_SANDBOX();
    ModuleRun run({"-t"}, {{"KEVRA_TEST_BLOCK_IN", "check_client"},
                           {"KEVRA_TEST_HANG_SHUTDOWN", "1"},
                           {"KEVRA_TEST_SHUTDOWN_LIMIT", "2"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    // Nobody ever opens it for reading: a blocking open for writing waits for good.
    const std::string fifo = new_fifo(std::string(kLogFile) + ".fifo");
    ASSERT_EQ(::rename(fifo.c_str(), kLogFile), 0);
    const auto sent = std::chrono::steady_clock::now();
    run.send(SIGTERM);
    // The deadline fires 2 s after the signal; its end of the run is bounded
    // by seconds, a loaded machine given room.
    EXPECT_EQ(run.wait(40), 17) << "exit status\n" << run.err();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(took, 40) << "the run did not end by itself";
    EXPECT_TRUE(contains(run.err(), "Module termination clean-up did not end in time"))
        << "no record of the deadline on standard error\n" << run.err();
    struct stat st {};
    EXPECT_EQ(::lstat(kLogFile, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced before the deadline fired";
    ::unlink(kLogFile);
}

TEST(StalledLogFile, WorkerStuckInALogWriteDoesNotHoldUpTheCleanUp)
{
    KEVRA_REQUIRE_SANDBOX();
    const std::string fifo = new_fifo(lock_signal_test::scratch_dir("stalled-record") + "/fifo");
    // A deadline far beyond the bound of the wait for the worker: the clean-up
    // must run before it, not be ended by it.
    ModuleRun run({"-t"}, {{"KEVRA_TEST_BLOCK_IN", "check_client"},
                           {"KEVRA_TEST_STALLED_LOG", fifo},
                           {"KEVRA_TEST_SHUTDOWN_COMMAND", "sleep 2"},
                           {"KEVRA_TEST_SHUTDOWN_LIMIT", "50"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    ASSERT_TRUE(wait_until([&] { return run.called("stalled_record"); }, 20)) << run.events();
    run.send(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return run.called("handle_shutdown_signal"); }, 40))
        << "the clean-up waited for the stuck worker\n" << run.events() << run.err();
    // The stalled write could go on now; the worker must not go on with it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(run.wait(40), 17) << "exit status\n" << run.err();
    if (reader >= 0) {
        ::close(reader);
    }
    EXPECT_FALSE(run.called("stalled_record_returned")) << "the worker went on after the clean-up began";
    EXPECT_FALSE(contains(run.err(), "did not end in time")) << "the deadline ended the run\n" << run.err();
    const std::string record = "Module was terminated. PID: " + std::to_string(run.pid());
    EXPECT_TRUE(contains(run.out(), record)) << "no termination record on standard output\n" << run.out();
    // Going on without the worker, the termination gives the log file up (the
    // worker's call may be in the log's file system) and says so.
    EXPECT_TRUE(contains(run.err(), "the log file is given up for the rest of the run")) << run.err();
}

TEST(SignalTimeLog, LogFileMadeByTheCrashRecordIsPrivateWhateverTheUmask)
{
    KEVRA_REQUIRE_SANDBOX();
    const mode_t previous = ::umask(0);
    ModuleRun run({"-t"}, {{"KEVRA_TEST_BLOCK_IN", "check_client"}});
    ::umask(previous);
    ASSERT_TRUE(run.wait_ready()) << run.err();
    // The crash's termination record is the first record to make the file anew.
    ::unlink(kLogFile);
    struct stat before {};
    ASSERT_NE(::lstat(kLogFile, &before), 0) << "the log file is still there";
    ASSERT_TRUE(lock_signal_test::make_fault(run.pid(), run.pid(), kevra_test::fault_trigger::kWriteFault));
    EXPECT_EQ(run.wait(30), 17) << run.err();
    struct stat st {};
    ASSERT_EQ(::lstat(kLogFile, &st), 0) << "the crash record made no log file";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(contains(module_log(), "Module was terminated. PID: " + std::to_string(run.pid()))) << module_log();
}

}  // namespace
