// A process that a command of the run leaves running after the command has
// ended (a double fork: its parent is gone, so it is no longer below the
// command) stays below the module and ends with the run: at a termination, at
// a memory fault of the worker (the program's test build), at the
// termination's deadline and at the normal end of a backup. Afterwards it is gone from the process table, not even a
// zombie. The commands are the engine and a platform tool (the stand-ins'
// fault --orphan), and, for the deadline, a platform tool that the
// termination's clean-up runs and that never answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/fault_trigger.h"
#include "tests/support/pinned_process.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::read_file;
using lock_signal_test::Role;
using lock_signal_test::wait_until;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string template_log() { return read_file("/opt/kelvomar/log/kevra_template.log"); }

// A process that a stand-in left behind: its id and its start time, which
// tells it from a later process of the same id.
struct Orphan {
    pid_t pid;
    unsigned long long start;
};

// The processes that the stand-ins left behind so far, from their
// "<pid> TOOL SUBCOMMAND START" lines.
std::vector<Orphan> orphans()
{
    const char* state = std::getenv("KEVRA_PLATFORM_STATE");
    std::istringstream lines(read_file(std::string(state != nullptr ? state : "") + "/calls/orphans"));
    std::vector<Orphan> found;
    // A line counts once it is whole (its end written).
    for (std::string line; std::getline(lines, line) && !lines.eof();) {
        std::istringstream fields(line);
        Orphan orphan{-1, 0};
        std::string tool;
        std::string subcommand;
        fields >> orphan.pid >> tool >> subcommand >> orphan.start;
        found.push_back(orphan);
    }
    return found;
}

// The process left behind first, pinned while it is that process: alive (in
// the middle of its exec too) or a zombie. Nothing is pinned once it has been
// collected; its state() is '?' then.
kevra_test::PinnedProcess pin_orphan()
{
    const Orphan orphan = orphans().front();
    return kevra_test::pin_started_at(orphan.pid, orphan.start);
}

struct OrphanCase {
    const char* name;
    std::vector<std::vector<std::string>> faults;  // fixture fault arguments
    int signal;  // 0: the backup runs to its end; kWriteFault: the worker of the test build faults
};

std::ostream& operator<<(std::ostream& out, const OrphanCase& c) { return out << c.name; }

// A template "web" with one FILE image, and the task secret of task T1.
class OrphanOfACommand : public template_signal_test::TemplateSignals,
                         public ::testing::WithParamInterface<OrphanCase> {};

TEST_P(OrphanOfACommand, EndsWithTheRun)
{
    KEVRA_REQUIRE_SANDBOX();
    const OrphanCase& c = GetParam();
    for (const auto& fault : c.faults) {
        std::vector<std::string> args{"fault"};
        args.insert(args.end(), fault.begin(), fault.end());
        platform_.fixture(args);
    }
    const bool fault = c.signal == kevra_test::fault_trigger::kWriteFault;
    Role run(fault ? template_signal_test::in_test_build(backup("bk1")) : backup("bk1"), {});
    kevra_test::PinnedProcess orphan;
    if (c.signal != 0) {
        // A generous bound: the staging before the engine is slow on a busy machine.
        ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: ") && !orphans().empty(); }, 90))
            << run.out() << run.err();
        orphan = pin_orphan();
        ASSERT_TRUE(orphan.pinned()) << "the process left behind, " << orphans().front().pid << ", is gone already";
        // (Its line is written just before its first parent ends.)
        EXPECT_TRUE(wait_until([&] { return orphan.parent() == run.pid(); }, 10))
            << "the process left behind is not below the module: its parent is " << orphan.parent();
        if (fault) {
            ASSERT_TRUE(lock_signal_test::make_fault(run.pid(), run.pid(), c.signal));
        } else {
            run.signal(c.signal);
        }
        EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    } else {
        EXPECT_EQ(run.wait(90), 0) << run.out() << run.err();
        ASSERT_EQ(orphans().size(), 1u) << "the command left nothing behind";
        // Known only now: pinned if it is still there.
        orphan = pin_orphan();
        EXPECT_TRUE(contains(template_log(), "Processes that the run's commands left running were ended: PID " +
                                                 std::to_string(orphans().front().pid)))
            << template_log();
    }
    EXPECT_EQ(orphan.state(), '?') << "the process " << orphans().front().pid << " that a command left outlived the run";
    orphan.signal(SIGKILL);
}

const std::vector<std::string> kEngineWaits{"hxfd", "backup", "--times", "1", "--delay", "30"};

INSTANTIATE_TEST_SUITE_P(
    Ends, OrphanOfACommand,
    ::testing::Values(
        OrphanCase{"EngineAtTermination",
                   {{"hxfd", "backup", "--times", "1", "--delay", "30", "--orphan", "300"}},
                   SIGTERM},
        OrphanCase{"EngineAtSegmentationFault",
                   {{"hxfd", "backup", "--times", "1", "--delay", "30", "--orphan", "300"}},
                   kevra_test::fault_trigger::kWriteFault},
        OrphanCase{"EngineAtTheEnd", {{"hxfd", "backup", "--times", "1", "--orphan", "300"}}, 0},
        // Left by a platform command that ended long before the signal, and
        // deaf to SIGTERM: it is killed after the grace.
        OrphanCase{"PlatformToolAtTermination",
                   {{"onetemplate", "clone", "--times", "1", "--orphan", "300", "--orphan-ignores-term"}, kEngineWaits},
                   SIGTERM},
        OrphanCase{"PlatformToolAtSegmentationFault",
                   {{"onetemplate", "clone", "--times", "1", "--orphan", "300", "--orphan-ignores-term"}, kEngineWaits},
                   kevra_test::fault_trigger::kWriteFault},
        OrphanCase{"PlatformToolAtTheEnd",
                   {{"onetemplate", "clone", "--times", "1", "--orphan", "300", "--orphan-ignores-term"}},
                   0}),
    [](const ::testing::TestParamInfo<OrphanCase>& info) { return std::string(info.param.name); });

// The clean-up of a termination runs a platform tool that leaves a process
// behind and then never answers: the deadline ends the tool and that process.
TEST(OrphanOfACleanUpCommand, EndsAtTheDeadline)
{
    KEVRA_REQUIRE_SANDBOX();
    const kevra_test::Platform platform;
    platform.fixture({"fault", "onehost", "list", "--orphan", "300", "--orphan-ignores-term", "--hang", "600"});
    lock_signal_test::ModuleRun run({"-t"}, {{"KEVRA_TEST_BLOCK_IN", "check_client"},
                                             {"KEVRA_TEST_SHUTDOWN_COMMAND", "/usr/bin/onehost list"},
                                             {"KEVRA_TEST_SHUTDOWN_LIMIT", "10"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    run.send(SIGTERM);
    ASSERT_TRUE(wait_until([] { return !orphans().empty(); }, 20)) << run.err();
    const kevra_test::PinnedProcess orphan = pin_orphan();
    ASSERT_TRUE(orphan.pinned()) << "the process left behind, " << orphans().front().pid << ", is gone already";
    EXPECT_TRUE(wait_until([&] { return orphan.parent() == run.pid(); }, 10))
        << "the process left behind is not below the module: its parent is " << orphan.parent();
    EXPECT_EQ(run.wait(40), 17) << run.out() << run.err();
    EXPECT_TRUE(contains(run.err(), "did not end in time: the command '/usr/bin/onehost list' was ended"))
        << run.err();
    EXPECT_EQ(orphan.state(), '?') << "the process " << orphans().front().pid
                                   << " that the clean-up's command left outlived the run";
    orphan.signal(SIGKILL);
}

}  // namespace
