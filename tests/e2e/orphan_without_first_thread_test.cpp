// A command of the run leaves behind a process whose first thread has ended
// while another thread goes on, with a child of its own (the stand-ins' fault
// --orphan-program with the tests' lone_worker). Its id shows a zombie's state
// letter, yet it runs: it is ended with its child at the run's end, both named
// in the Warning, and at a termination; afterwards neither is in the process
// table, not even as a zombie.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/pinned_process.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::read_file;
using lock_signal_test::Role;
using lock_signal_test::wait_until;
using template_signal_test::contains;

// The first number of the first line of the stand-ins' file calls/NAME, or 0.
pid_t first_pid_in(const std::string& name, pid_t* second = nullptr)
{
    const char* state = std::getenv("KEVRA_PLATFORM_STATE");
    const std::string text = read_file(std::string(state != nullptr ? state : "") + "/calls/" + name);
    int first = 0;
    int other = 0;
    const int read = std::sscanf(text.c_str(), "%d child of %d", &first, &other);
    if (second != nullptr) {
        *second = read == 2 ? other : 0;
    }
    return read >= 1 ? first : 0;
}

// The process `pid` pinned while it is a lone_worker (its first thread gone,
// it has no environment to be known by): nothing once it has been collected.
kevra_test::PinnedProcess pin_lone_worker(pid_t pid)
{
    return kevra_test::PinnedProcess(pid, [](pid_t pinned) {
        return contains(read_file("/proc/" + std::to_string(pinned) + "/stat"), " (lone_worker) ");
    });
}

// The two processes of a case, killed at its end whatever it found.
struct LeftBehind {
    kevra_test::PinnedProcess worker;
    kevra_test::PinnedProcess child;
    ~LeftBehind()
    {
        child.signal(SIGKILL);
        worker.signal(SIGKILL);
    }
};

struct LeftCase {
    const char* name;
    int signal;  // 0: the backup runs to its end
};

std::ostream& operator<<(std::ostream& out, const LeftCase& c) { return out << c.name; }

class FirstThreadGoneOrphan : public template_signal_test::TemplateSignals,
                              public ::testing::WithParamInterface<LeftCase> {};

TEST_P(FirstThreadGoneOrphan, EndsWithItsChildAndTheRun)
{
    KEVRA_REQUIRE_SANDBOX();
    const LeftCase& c = GetParam();
    // The clone goes on once the first thread of what it left has ended.
    platform_.fixture({"fault", "onetemplate", "clone", "--times", "1", "--orphan", "60", "--orphan-program",
                       kevra_test::build_path("tests/lone_worker")});
    if (c.signal != 0) {
        platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    }
    Role run(backup("bk1"), {});
    LeftBehind left;
    kevra_test::PinnedProcess& worker = left.worker;
    kevra_test::PinnedProcess& child = left.child;
    pid_t child_pid = 0;
    pid_t worker_pid = 0;
    if (c.signal != 0) {
        // A generous bound: the staging before the engine is slow on a busy machine.
        ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
        child_pid = first_pid_in("orphan-children", &worker_pid);
        ASSERT_NE(child_pid, 0) << "the command left nothing behind";
        EXPECT_EQ(first_pid_in("orphans"), worker_pid);
        worker = kevra_test::pin_child(run.pid(), worker_pid);
        ASSERT_TRUE(worker.pinned()) << "the process left behind, " << worker_pid << ", is not below the module";
        ASSERT_EQ(worker.state(), 'Z') << "its first thread still runs";
        ASSERT_FALSE(worker.ended()) << "it ended before the signal";
        child = kevra_test::pin_child(worker_pid, child_pid);
        ASSERT_TRUE(child.pinned()) << "its child, " << child_pid << ", is gone already";
        run.signal(c.signal);
        EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    } else {
        EXPECT_EQ(run.wait(90), 0) << run.out() << run.err();
        child_pid = first_pid_in("orphan-children", &worker_pid);
        ASSERT_NE(child_pid, 0) << "the command left nothing behind";
        // Known only now: pinned if they are still there.
        worker = pin_lone_worker(worker_pid);
        child = pin_lone_worker(child_pid);
        const std::string log = template_signal_test::module_log();
        const std::string mark = "Processes that the run's commands left running were ended: ";
        const std::size_t at = log.find(mark);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string named = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size()) + ",";
        for (const pid_t pid : {worker_pid, child_pid}) {
            const std::string entry = "PID " + std::to_string(pid);
            EXPECT_TRUE(contains(named, entry + ",") || contains(named, entry + " "))
                << pid << " is not named: " << named;
        }
    }
    EXPECT_EQ(worker.state(), '?') << "the process " << worker_pid << " without its first thread outlived the run";
    EXPECT_EQ(child.state(), '?') << "its child " << child_pid << " outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Left, FirstThreadGoneOrphan,
                         ::testing::Values(LeftCase{"AtTheEnd", 0}, LeftCase{"AtTermination", SIGTERM}),
                         [](const ::testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.name); });

}  // namespace
