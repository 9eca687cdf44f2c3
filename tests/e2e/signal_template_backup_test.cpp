// Signals sent to the shipped program during a template backup: a termination
// while the clone's image stays LOCKED or while the engine runs ends the run
// with 17 and leaves no clone and no lock, whether the signal is SIGTERM or a
// SIGSEGV that a process sends; a memory fault of the worker (the program's
// test build) ends the engine before the run ends with 17 and says what it
// leaves; stop and continue reach the engine and
// the backup then completes; a clean-up stuck past its deadline leaves no
// process behind and names what stays; a termination with standard error a
// full pipe nobody reads still deletes the clone and ends with 17 long before
// the deadline; stops and continues all through a backup split no line of its
// output or log.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/hx_module_signal_handler.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/fault_trigger.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::Role;
using lock_signal_test::wait_until;
using template_signal_test::contains;
using template_signal_test::engine_events;
using template_signal_test::engine_process;
using template_signal_test::expect_no_process_of_the_run_left;
using template_signal_test::image_ids;
using template_signal_test::module_log;
using template_signal_test::TemplateSignals;

struct TerminationPoint {
    const char* name;
    std::vector<std::string> fault;  // fixture fault arguments
    bool in_engine;                  // wait for the engine to start, else for the clone wait
    int signal;                      // SIGTERM, or SIGSEGV as a process sends it
};

std::ostream& operator<<(std::ostream& out, const TerminationPoint& p) { return out << p.name; }

class TemplateTermination : public TemplateSignals, public ::testing::WithParamInterface<TerminationPoint> {};

TEST_P(TemplateTermination, EndsWithSeventeenWithoutCloneOrLock)
{
    KEVRA_REQUIRE_SANDBOX();
    const TerminationPoint& point = GetParam();
    std::vector<std::string> fault{"fault"};
    fault.insert(fault.end(), point.fault.begin(), point.fault.end());
    platform_.fixture(fault);

    Role run(backup("bk1"), {});
    if (point.in_engine) {
        ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    } else {
        // As generous as the wait for the engine: the staging is slow on a busy machine.
        ASSERT_TRUE(wait_until([&] { return contains(module_log(), "Checking images cloning ..."); }, 90))
            << module_log();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few state queries later
    }
    ASSERT_TRUE(contains(listing("templates"), "bk1")) << "the clone exists while the backup waits";

    const std::vector<std::string> images = image_ids(listing("images"), "bk1");
    ASSERT_EQ(images.size(), 1u) << "the clone's image\n" << listing("images");

    run.signal(point.signal);
    EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    EXPECT_TRUE(contains(module_log(), "Module was terminated. PID: " + std::to_string(run.pid())));
    EXPECT_FALSE(contains(run.err(), "segmentation fault")) << run.err();
    EXPECT_FALSE(contains(listing("templates"), "bk1")) << listing("templates");
    EXPECT_FALSE(contains(listing("images"), "bk1")) << listing("images");
    if (point.in_engine) {
        EXPECT_TRUE(contains(engine_events(), " SIGTERM")) << "the engine below the module was ended";
    }

    // No lock is left: the next backup of the template runs at once.
    const auto next = kevra_test::run_program(backup("bk2"));
    EXPECT_EQ(next.exit_status, 0) << next.out << next.err;
}

INSTANTIATE_TEST_SUITE_P(
    Points, TemplateTermination,
    ::testing::Values(TerminationPoint{"CloneImageStuckLocked",
                                       {"image-fate", "--name-glob", "bk1-*", "--stuck-locked"},
                                       false,
                                       SIGTERM},
                      TerminationPoint{"EngineRunning",
                                       {"hxfd", "backup", "--times", "1", "--delay", "30"},
                                       true,
                                       SIGTERM},
                      TerminationPoint{"SentSegvAtCloneImageStuckLocked",
                                       {"image-fate", "--name-glob", "bk1-*", "--stuck-locked"},
                                       false,
                                       SIGSEGV},
                      TerminationPoint{"SentSegvWhileTheEngineRuns",
                                       {"hxfd", "backup", "--times", "1", "--delay", "30"},
                                       true,
                                       SIGSEGV}),
    [](const ::testing::TestParamInfo<TerminationPoint>& info) { return std::string(info.param.name); });

TEST_F(TemplateSignals, FaultDuringTheEngineRunEndsTheEngineBeforeTheModule)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    Role run(template_signal_test::in_test_build(backup("bk1")), {});
    // A generous bound: the staging before the engine is slow on a busy machine.
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    const kevra_test::PinnedProcess engine = engine_process(run.out());
    ASSERT_TRUE(engine.pinned() && !engine.ended()) << "the engine does not run\n" << run.out();
    const std::vector<std::string> clone = image_ids(listing("templates"), "bk1");
    const std::vector<std::string> images = image_ids(listing("images"), "bk1");
    ASSERT_EQ(clone.size(), 1u) << listing("templates");
    ASSERT_FALSE(images.empty()) << listing("images");

    // The worker, waiting for the engine, faults.
    ASSERT_TRUE(lock_signal_test::make_fault(run.pid(), run.pid(), kevra_test::fault_trigger::kWriteFault));
    EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    EXPECT_TRUE(engine.ended()) << "the engine outlived the module";
    EXPECT_TRUE(contains(engine_events(), " SIGTERM")) << "the engine was asked to end first: " << engine_events();
    const std::string log = module_log();
    EXPECT_TRUE(contains(log, "Module was terminated. PID: " + std::to_string(run.pid()))) << log;
    // No clean-up runs after a fault: the clone stays for the operator, and
    // the Error record (on standard error and in the log) says that the run
    // crashed and names the clone and its images by ID.
    EXPECT_TRUE(contains(listing("templates"), "bk1")) << listing("templates");
    for (const std::string& records : {run.err(), log}) {
        const std::size_t at = records.find("Error: Module ended on a segmentation fault (SIGSEGV); nothing was "
                                            "cleaned up. Left behind: ");
        ASSERT_NE(at, std::string::npos) << "no record of the fault\n" << records;
        const std::string record = records.substr(at, records.find('\n', at) - at);
        EXPECT_TRUE(contains(record, "the clone template 'bk1' ID " + clone.front())) << record;
        for (const std::string& id : images) {
            EXPECT_TRUE(contains(record, "ID " + id)) << "the clone's image " << id << " is not named\n" << record;
        }
        EXPECT_TRUE(contains(record, "/bk1.hxfd.list")) << "the engine file list is not named\n" << record;
    }
    engine.signal(SIGKILL);
}

TEST_F(TemplateSignals, StopAndContinueReachTheEngineAndTheBackupCompletes)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "2"});
    Role run(backup("bk1"), {});
    // A generous bound: the staging before the engine is slow on a busy machine.
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();

    run.signal(SIGTSTP);
    ASSERT_TRUE(wait_until([] { return contains(engine_events(), " SIGTSTP"); }, 10)) << engine_events();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // longer than the engine's delay
    EXPECT_TRUE(lock_signal_test::process_alive(run.pid())) << "the paused backup went on";
    EXPECT_FALSE(contains(run.out(), "MAIN ARCHIVE FILENAME:"));

    run.signal(SIGCONT);
    EXPECT_TRUE(wait_until([] { return contains(engine_events(), " SIGCONT"); }, 10)) << engine_events();
    EXPECT_EQ(run.wait(60), 0) << run.out() << run.err();
    EXPECT_TRUE(contains(run.out(), "MAIN ARCHIVE FILENAME:")) << run.out();
    EXPECT_TRUE(contains(module_log(), " put on pause"));
    EXPECT_TRUE(contains(module_log(), " continue working"));
    EXPECT_FALSE(contains(listing("templates"), "bk1"));
}

// How the program is started: as usual, or with the program's own signals
// (the hold and the deadline) blocked in the mask it inherits.
class CleanUpPastItsDeadline : public TemplateSignals, public ::testing::WithParamInterface<bool> {};

// At the deadline the clean-up's own thread ends the run: its records reach
// the log file too (only a hand-over to the signal-taking thread, when that
// thread does not take the deadline signal, gives the log file up).
TEST_P(CleanUpPastItsDeadline, EndsItsCommandAndNamesWhatStays)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    // The clone's delete does its work, then never answers.
    platform_.fixture({"fault", "onetemplate", "delete", "--hang", "600"});
    Role run(backup("bk1"), {},
             GetParam() ? lock_signal_test::own_signals_blocked() : lock_signal_test::inherited_signals{});
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    const std::vector<std::string> images = image_ids(listing("images"), "bk1");
    ASSERT_FALSE(images.empty()) << listing("images");

    run.signal(SIGTERM);
    // The deadline of the clean-up is 60 seconds.
    ASSERT_EQ(run.wait(120), 17) << run.out() << run.err();
    expect_no_process_of_the_run_left();

    const std::string err = run.err();
    EXPECT_TRUE(contains(err, "Error: Module termination clean-up did not end in time: the command "
                              "'/usr/bin/onetemplate delete ")) << err;
    EXPECT_TRUE(contains(err, " --recursive' was ended; the module ends without it. Left behind: ")) << err;
    for (const std::string& id : images) {
        EXPECT_TRUE(contains(err, "ID " + id)) << "the clone's image " << id << " is not named\n" << err;
    }
    const std::string log = module_log();
    const std::string terminated = "Module was terminated. PID: " + std::to_string(run.pid());
    EXPECT_TRUE(contains(run.out(), terminated)) << run.out();
    const std::size_t deadline_at = log.find("Module termination clean-up did not end in time");
    ASSERT_NE(deadline_at, std::string::npos) << log;
    EXPECT_NE(log.find(terminated, deadline_at), std::string::npos) << "no termination record after the deadline's\n"
                                                                    << log;
}

INSTANTIATE_TEST_SUITE_P(Started, CleanUpPastItsDeadline, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithOwnSignalsBlocked" : "AsUsual");
                         });

// Standard error a full pipe nobody reads: the termination's report of each
// process it ends waits a bounded time for that stream like any other line,
// so the clean-up deletes the clone and the run ends with 17 long before the
// deadline, the source template and its image as they were.
TEST_F(TemplateSignals, TerminationWithStandardErrorUnreadDeletesTheCloneBeforeTheDeadline)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    const std::string templates_before = listing("templates");
    const std::string images_before = listing("images");
    const std::size_t log_before = module_log().size();
    Role run(backup("bk1"), {}, true);
    // A generous bound: the staging before the engine is slow on a busy machine.
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << module_log();
    ASSERT_TRUE(contains(listing("templates"), "bk1")) << "the clone exists while the engine runs";
    ASSERT_TRUE(lock_signal_test::fill_stdout_pipe(run.pid(), 2)) << "standard error is not a pipe";

    const auto sent = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    constexpr double deadline = HxModuleSignalHandler::kDefaultShutdownTimeLimit;
    EXPECT_EQ(run.wait(deadline + 30), 17) << run.out() << module_log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(took, deadline / 2.0) << "the termination took " << took << " s";
    EXPECT_EQ(listing("templates"), templates_before) << "the clone is left";
    EXPECT_EQ(listing("images"), images_before) << "an image of the clone is left, or the source's changed";
    expect_no_process_of_the_run_left();
    const std::string log = module_log().substr(log_before);
    EXPECT_TRUE(contains(log, "Module was terminated. PID: " + std::to_string(run.pid()))) << log;
    EXPECT_TRUE(contains(log, "Error: Standard error was not read for ")) << "no record of the stalled stream\n"
                                                                          << log;
    EXPECT_FALSE(contains(log, "did not end in time")) << "the deadline had to end the run\n" << log;
}

// Every line is a whole record ("[stamp] Level: text", coloured or not) or
// one of the protocol lines of a backup; the records stand in the order of
// their stamps. Returns the faults found, empty when there are none.
std::string line_faults(const std::string& text)
{
    static const std::regex record(
        R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] (\x1b\[1;3[13]m|\x1b\[1;97m)?(Error|Warning|Info|Debug): .*)");
    static const std::regex protocol(
        R"(^(MODULE PID:\d+|HXFD PID: \d+|Packed: .*|Transferred: .*|Unpacked: .*|MAIN ARCHIVE FILENAME:.*|)"
        R"(MAIN SNAPSHOT FILENAME:.*|MAIN ARCHIVE SIGN FILENAME:.*|SET BACKUP TYPE TO FULL|)"
        R"(sent signal \d+ to the process: \d+|PID was terminated: \d+))");
    std::string faults;
    std::string last_stamp;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, record)) {
            if (match[1].str() < last_stamp) {
                faults += "out of order: " + line + "\n";
            }
            last_stamp = match[1].str();
        } else if (!line.empty() && !std::regex_match(line, protocol)) {
            // (An empty line ends a record whose value ended with a line feed.)
            faults += "not a whole line: " + line + "\n";
        }
    }
    if (!text.empty() && text.back() != '\n') {
        faults += "no line end at the end\n";
    }
    return faults;
}

class PausedThroughout : public TemplateSignals, public ::testing::WithParamInterface<bool> {};

TEST_P(PausedThroughout, EveryLineIsWholeAndTheRecordsInOrder)
{
    KEVRA_REQUIRE_SANDBOX();
    const bool to_pipe = GetParam();
    // About ten seconds of engine work, most of the run.
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "10"});
    const std::size_t log_before = module_log().size();
    std::unique_ptr<Role> run = to_pipe ? std::make_unique<Role>(backup("bk1"), std::map<std::string, std::string>{},
                                                                 Role::piped_stdout{})
                                        : std::make_unique<Role>(backup("bk1"), std::map<std::string, std::string>{});
    std::string piped;
    std::thread reader;
    if (to_pipe) {
        reader = std::thread([&] { piped = run->drain(120); });
    }
    // A stop, and a continue a tenth of a second later, every half second
    // until the run ends (within five minutes).
    int pauses = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!run->ended_within(0.4) && std::chrono::steady_clock::now() < until) {
        run->signal(SIGTSTP);
        ++pauses;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run->signal(SIGCONT);
    }
    const int status = run->wait(1);  // ends a run that did not end
    if (reader.joinable()) {
        reader.join();
    }
    const std::string out = to_pipe ? piped : run->out();
    EXPECT_EQ(status, 0) << out << run->err();
    EXPECT_GT(pauses, 20) << "the run was too short to be paused often";
    EXPECT_TRUE(contains(out, " put on pause")) << out;
    EXPECT_TRUE(contains(out, " continue working")) << out;
    EXPECT_TRUE(contains(out, "MAIN ARCHIVE FILENAME:")) << out;
    EXPECT_EQ(line_faults(out), "") << out;
    EXPECT_EQ(line_faults(module_log().substr(log_before)), "") << module_log().substr(log_before);
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, PausedThroughout, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ToAPipe" : "ToAFile");
                         });

}  // namespace
