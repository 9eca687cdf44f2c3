// A template backup terminated while its log folder's file system stops
// answering: frozen with fsfreeze (ext4 through a loop device), or served by
// the tests' own FUSE file system that holds every change, ignoring
// interrupts or answering them with EINTR. The termination is acted on and
// its clean-up deletes the clone and its image and says so on standard
// output while the file system still stalls; once the kernel lets the
// process go, the run ends with 17 and nothing of it is left. The same with
// the operation directory's file system frozen, where the clone and its
// images go first, while it is frozen, and the deadline names what it could
// not remove there. Then what the program may not count or take: the
// time it spent stopped against its deadline, and the last-resort and hold
// signals sent by another process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "modules/hx_module_signal_handler.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/loop_ext4_folder.h"
#include "tests/support/sandbox_guard.h"
#include "tests/support/stall_fs_folder.h"

namespace {

using lock_signal_test::Role;
using lock_signal_test::wait_until;
using template_signal_test::contains;
using template_signal_test::engine_events;
using template_signal_test::expect_no_process_of_the_run_left;
using template_signal_test::TemplateSignals;

constexpr double kDeadline = HxModuleSignalHandler::kDefaultShutdownTimeLimit;

enum class Stalls { frozen_ext4, fuse_ignoring_interrupts, fuse_answering_eintr };

// When the stall begins: while the run waits for the engine (its next log
// write, the termination's own, waits), or once the run's worker already sits
// in a log write that the file system holds.
enum class Moment { engine_running, worker_in_a_log_write };

struct StalledLogCase {
    const char* name;
    Stalls stalls;
    Moment moment;
};

std::ostream& operator<<(std::ostream& out, const StalledLogCase& c) { return out << c.name; }

const char kLogFolder[] = "/opt/kelvomar/log";

std::unique_ptr<kevra_test::StallableFolder> stalling_log_folder(Stalls stalls)
{
    if (stalls == Stalls::frozen_ext4) {
        return std::make_unique<kevra_test::LoopExt4Folder>(kLogFolder);
    }
    return std::make_unique<kevra_test::StallFsFolder>(kLogFolder, stalls == Stalls::fuse_answering_eintr);
}

class StalledLogFileSystem : public TemplateSignals, public ::testing::WithParamInterface<StalledLogCase> {};

TEST_P(StalledLogFileSystem, TerminationCleansUpWhileTheFileSystemStalls)
{
    KEVRA_REQUIRE_SANDBOX();
    const StalledLogCase& c = GetParam();
    // The set-up made the log folder; a file system of its own is mounted on it, empty.
    const std::unique_ptr<kevra_test::StallableFolder> log_folder = stalling_log_folder(c.stalls);
    KEVRA_REQUIRE(log_folder->unavailable().empty(), "a log folder whose file system stalls",
                  log_folder->unavailable());
    // Waiting for the engine, the run writes no record; at the other moment
    // the engine ends soon, with an error, and the run's record of that is
    // held (the clone still exists then: the clean-up after the engine
    // deletes it before it writes a record).
    const bool in_write = c.moment == Moment::worker_in_a_log_write;
    if (in_write) {
        platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "3", "--exit", "1"});
    } else {
        platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    }

    Role run(backup("bk1"), {});
    // A generous bound: the staging before the engine is slow on a busy machine.
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    kevra_test::Stall stall = log_folder->stall();
    if (in_write) {
        ASSERT_TRUE(wait_until([&] { return log_folder->holds(run.pid()); }, 90))
            << "the run wrote no record into the stalled file system: " << log_folder->state() << "\n"
            << run.out();
    }
    ASSERT_TRUE(contains(listing("templates"), "bk1")) << "the clone exists while the run is held";

    run.signal(SIGTERM);
    const std::string terminated = "Module was terminated. PID: " + std::to_string(run.pid());
    // All of it while the file system still stalls, before the deadline (a slow machine given room).
    EXPECT_TRUE(wait_until([&] { return contains(run.out(), terminated); }, kDeadline))
        << "no termination record on standard output while the log stalls (" << log_folder->state() << ")\n"
        << run.out() << run.err();
    EXPECT_FALSE(contains(listing("templates"), "bk1")) << "the clone is left\n" << listing("templates");
    EXPECT_FALSE(contains(listing("images"), "bk1")) << "the clone's image is left\n" << listing("images");
    if (!in_write) {
        EXPECT_TRUE(contains(engine_events(), " SIGTERM")) << "the engine was not ended\n" << engine_events();
    }

    // Well after the expected end, the file system answers again: the run ends.
    stall.resume();
    EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    expect_no_process_of_the_run_left();
    // No lock is left: the next backup of the template runs at once.
    const kevra_test::ProgramResult next = kevra_test::run_program(backup("bk2"), {120});
    EXPECT_EQ(next.exit_status, 0) << next.out << next.err;
}

INSTANTIATE_TEST_SUITE_P(
    LogFolder, StalledLogFileSystem,
    ::testing::Values(
        StalledLogCase{"FrozenWhileTheEngineRuns", Stalls::frozen_ext4, Moment::engine_running},
        StalledLogCase{"FrozenUnderALogWrite", Stalls::frozen_ext4, Moment::worker_in_a_log_write},
        StalledLogCase{"FuseIgnoringInterruptsWhileTheEngineRuns", Stalls::fuse_ignoring_interrupts,
                       Moment::engine_running},
        StalledLogCase{"FuseIgnoringInterruptsUnderALogWrite", Stalls::fuse_ignoring_interrupts,
                       Moment::worker_in_a_log_write},
        StalledLogCase{"FuseAnsweringEintrWhileTheEngineRuns", Stalls::fuse_answering_eintr,
                       Moment::engine_running},
        StalledLogCase{"FuseAnsweringEintrUnderALogWrite", Stalls::fuse_answering_eintr,
                       Moment::worker_in_a_log_write}),
    [](const ::testing::TestParamInfo<StalledLogCase>& info) { return std::string(info.param.name); });

// The operation directory on a file system that stops answering: the
// clean-up cannot remove what the run made there, and the platform's objects
// need none of it, so they go first. While the file system still stalls, the
// clone and its images are deleted; then either the file system answers again
// and the clean-up ends as usual, leaving nothing, or the deadline ends the
// run with its record, which names what stays in the operation directory and
// no clone. Either way the run ends with 17.
class FrozenOperationDirectory : public TemplateSignals, public ::testing::WithParamInterface<bool> {};

TEST_P(FrozenOperationDirectory, DeletesTheCloneWhileFrozenAndEndsWithSeventeen)
{
    KEVRA_REQUIRE_SANDBOX();
    const bool past_the_deadline = GetParam();
    const std::string op = lock_signal_test::scratch_dir("op-frozen");
    kevra_test::LoopExt4Folder op_folder(op);
    KEVRA_REQUIRE(op_folder.unavailable().empty(), "an operation directory whose file system stalls",
                  op_folder.unavailable());
    const std::string templates_before = listing("templates");
    const std::string images_before = listing("images");
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    Role run(backup("bk1", op), {});
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    ASSERT_TRUE(contains(listing("templates"), "bk1")) << "the clone exists while the engine runs";
    ASSERT_TRUE(lock_signal_test::path_exists(op + "/bk1")) << "the staging folder exists while the engine runs";
    kevra_test::Stall stall = op_folder.stall();

    run.signal(SIGTERM);
    // Well before the deadline, on a slow machine.
    EXPECT_TRUE(wait_until([&] { return listing("templates") == templates_before &&
                                        listing("images") == images_before; },
                           kDeadline / 2))
        << "the clone or its images stay while the operation directory is frozen\n"
        << listing("templates") << listing("images") << run.out() << run.err();
    const std::string terminated = "Module was terminated. PID: " + std::to_string(run.pid());
    if (past_the_deadline) {
        // The deadline, then a slow machine's room.
        EXPECT_TRUE(wait_until([&] { return contains(run.out(), terminated); }, kDeadline + 30))
            << "no termination record while the operation directory stalls\n" << run.out() << run.err();
        const std::string records = run.err() + run.out();
        EXPECT_TRUE(contains(records, "the directory " + op + "/")) << "what is left below " << op
                                                                      << " is not named\n" << records;
        EXPECT_FALSE(contains(records, "the clone template 'bk1'")) << "the deleted clone is named\n" << records;
    } else {
        EXPECT_TRUE(lock_signal_test::process_alive(run.pid())) << "the run ended while its files stall";
        EXPECT_FALSE(contains(run.out(), terminated)) << run.out();
    }

    stall.resume();
    EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    EXPECT_TRUE(contains(run.out(), terminated)) << run.out();
    expect_no_process_of_the_run_left();
    EXPECT_EQ(listing("templates"), templates_before) << "the clone is left";
    EXPECT_EQ(listing("images"), images_before) << "an image of the clone is left";
    if (!past_the_deadline) {
        // The clean-up went on once the file system answered: nothing of the run stays.
        EXPECT_FALSE(contains(run.err(), "did not end in time")) << run.err();
        std::string left;
        for (const auto& entry : boost::filesystem::directory_iterator(op)) {
            const std::string name = entry.path().filename().string();
            if (name != "lost+found") {
                left += name + " ";
            }
        }
        EXPECT_EQ(left, "") << "left in the operation directory";
    }
}

INSTANTIATE_TEST_SUITE_P(Thawed, FrozenOperationDirectory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AfterTheDeadline" : "BeforeTheDeadline");
                         });

// SIGTERM, then a stop a few milliseconds later, for longer than the
// deadline: the time stopped is not the clean-up's, which runs once the
// process continues.
TEST_F(TemplateSignals, StoppedLongerThanTheDeadlineRightAfterATerminationStillCleansUp)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    Role run(backup("bk1"), {});
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    ASSERT_TRUE(contains(listing("templates"), "bk1")) << "the clone exists while the engine runs";

    run.signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::duration<double>(kDeadline + 10));
    EXPECT_EQ(lock_signal_test::process_state(run.pid()), 'T') << "the run was not kept stopped";
    run.signal(SIGCONT);

    EXPECT_EQ(run.wait(kDeadline + 30), 17) << run.out() << run.err();
    EXPECT_TRUE(contains(run.out(), "Module was terminated. PID: " + std::to_string(run.pid()))) << run.out();
    EXPECT_FALSE(contains(run.err(), "did not end in time")) << "the deadline ended the clean-up\n" << run.err();
    EXPECT_FALSE(contains(listing("templates"), "bk1")) << "the clone is left\n" << listing("templates");
    EXPECT_FALSE(contains(listing("images"), "bk1")) << "the clone's image is left\n" << listing("images");
    expect_no_process_of_the_run_left();
}

// The program's own last-resort and hold signals, sent by another process:
// they do nothing, and the backup goes on to its normal end.
struct OutsideSignal {
    const char* name;
    int above_rtmin;  // the signal is SIGRTMIN + this
};

std::ostream& operator<<(std::ostream& out, const OutsideSignal& s) { return out << s.name; }

class SignalFromOutside : public TemplateSignals, public ::testing::WithParamInterface<OutsideSignal> {};

TEST_P(SignalFromOutside, DoesNothingAndTheBackupCompletes)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "10"});
    Role run(backup("bk1"), {});
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();

    run.signal(SIGRTMIN + GetParam().above_rtmin);
    // The engine's delay, then the rest of the backup, on a slow machine.
    EXPECT_EQ(run.wait(120), 0) << run.out() << run.err();
    EXPECT_TRUE(contains(run.out(), "MAIN ARCHIVE FILENAME:")) << run.out();
    EXPECT_FALSE(contains(engine_events(), " SIGTERM")) << "the engine was ended\n" << engine_events();
    EXPECT_FALSE(contains(listing("templates"), "bk1")) << "the clone is left\n" << listing("templates");
    EXPECT_FALSE(contains(listing("images"), "bk1")) << "the clone's image is left\n" << listing("images");
    expect_no_process_of_the_run_left();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalFromOutside,
                         ::testing::Values(OutsideSignal{"LastResort", 1}, OutsideSignal{"Hold", 0}),
                         [](const ::testing::TestParamInfo<OutsideSignal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
