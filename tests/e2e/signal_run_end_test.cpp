// A stop that lands in the last moments of a run of the shipped program (after
// the version line of -V, after the last MAIN line of a backup), followed a
// second later by a continue or a termination: the run ends by itself within
// seconds with the status of its work (17 only when a termination really ran,
// with its record), and leaves no process behind. No hold outlasts the thread
// that takes the continue.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::Role;
using template_signal_test::contains;
using template_signal_test::expect_no_process_of_the_run_left;
using template_signal_test::module_log;
using template_signal_test::TemplateSignals;

enum class Program { Version, Backup };
enum class After { Continue, Terminate };

std::ostream& operator<<(std::ostream& out, Program p) { return out << (p == Program::Backup ? "backup" : "-V"); }
std::ostream& operator<<(std::ostream& out, After a)
{
    return out << (a == After::Continue ? "continue" : "termination");
}

// Milliseconds between the run's last line of its own (the version, the last
// MAIN line) and the stop: the run ends about a tenth of a second later.
const int kOffsetsMs[] = {0, 5, 10, 20, 35, 50, 70, 90, 110, 140};

// How long a run may take to end once continued or terminated, on a busy machine.
constexpr double kEndsWithin = 30;

using EndCase = std::tuple<Program, After, int>;

class StopAtTheEnd : public TemplateSignals, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StopAtTheEnd, RunEndsByItselfWithTheStatusOfItsWork)
{
    KEVRA_REQUIRE_SANDBOX();
    const Program program = std::get<0>(GetParam());
    const After after = std::get<1>(GetParam());
    const int offset_ms = std::get<2>(GetParam());
    const std::vector<std::string> argv = program == Program::Backup
                                              ? backup("bk1")
                                              : std::vector<std::string>{kevra_test::build_path("kevra_template"), "-V"};
    // The last line of the run's own that the test waits for.
    const std::string mark = program == Program::Backup ? "MAIN ARCHIVE SIGN FILENAME:" : "";

    Role run(argv, {}, Role::piped_stdout{});
    std::string seen;
    // As generous as the other waits for a backup's lines: the staging is
    // slow on a busy machine.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const std::string line = run.read_line();
        if (line == "timeout") {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the last line did not come:\n" << seen;
            continue;
        }
        ASSERT_NE(line.compare(0, 7, "ended: "), 0) << "the run ended before its last line:\n" << seen << line;
        seen += line + "\n";
        if (line.compare(0, mark.size(), mark) == 0) {
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(offset_ms));
    run.signal(SIGTSTP);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.signal(after == After::Continue ? SIGCONT : SIGTERM);

    const int status = run.wait(kEndsWithin);
    const std::string rest = run.drain(1);
    ASSERT_NE(status, -1) << "the run did not end within " << kEndsWithin << " s of the "
                          << (after == After::Continue ? "continue" : "termination") << "\n"
                          << seen << rest << module_log();
    const std::string terminated = "Module was terminated. PID: " + std::to_string(run.pid());
    if (after == After::Continue) {
        EXPECT_EQ(status, 0) << seen << rest << run.err();
    } else {
        // A termination that came before the run closed ran with its
        // clean-up; a later one came to nothing.
        EXPECT_TRUE(status == 0 || status == 17) << "status " << status << "\n" << seen << rest << run.err();
        EXPECT_EQ(contains(module_log(), terminated), status == 17) << "status " << status << "\n" << module_log();
    }
    if (program == Program::Backup && status == 0) {
        EXPECT_TRUE(contains(rest, " completed successfully")) << rest;
        EXPECT_FALSE(contains(module_log(), terminated)) << module_log();
    }
    expect_no_process_of_the_run_left();
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, StopAtTheEnd,
    ::testing::Combine(::testing::Values(Program::Version, Program::Backup),
                       ::testing::Values(After::Continue, After::Terminate), ::testing::ValuesIn(kOffsetsMs)),
    [](const ::testing::TestParamInfo<EndCase>& info) {
        return std::string(std::get<0>(info.param) == Program::Backup ? "Backup" : "Version") +
               (std::get<1>(info.param) == After::Continue ? "Continued" : "Terminated") + "After" +
               std::to_string(std::get<2>(info.param)) + "ms";
    });

}  // namespace
