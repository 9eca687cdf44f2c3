// The signal state that the process starting the shipped program hands on
// through exec (a mask that blocks signals, signals it ignores) does not
// reach what the run relies on: a stop still holds the backup (no platform
// command runs while it is paused), the backup completes and every command's
// exit status is read. (The deadline of a stuck clean-up with the program's
// own signals blocked: signal_template_backup_test.cpp.)
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/sandbox_guard.h"

namespace {

using lock_signal_test::inherited_signals;
using lock_signal_test::Role;
using lock_signal_test::wait_until;
using template_signal_test::contains;
using template_signal_test::module_log;
using template_signal_test::TemplateSignals;

struct StartState {
    const char* name;
    inherited_signals signals;
};

std::ostream& operator<<(std::ostream& out, const StartState& s) { return out << s.name; }

const StartState kStartStates[] = {
    {"AsUsual", {}},
    {"OwnSignalsBlocked", lock_signal_test::own_signals_blocked()},
    {"RunSignalsBlocked", {{SIGRTMIN, SIGRTMIN + 1, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGPIPE}, {}}},
    {"ChildSignalIgnored", {{}, {SIGCHLD}}},
    {"RunSignalsIgnored", {{}, {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE}}},
};

// How long a signal may take to act on a busy machine.
constexpr double kActWithin = 20;

class StartedWith : public TemplateSignals, public ::testing::WithParamInterface<StartState> {};

// A stop during the wait for the clone's image holds the run: the platform is
// not asked while it is paused; after the continue the backup completes.
TEST_P(StartedWith, StopHoldsTheBackupAndItCompletes)
{
    KEVRA_REQUIRE_SANDBOX();
    // The clone's image stays LOCKED for that many state queries, one a second.
    platform_.fixture({"config", "--lock-queries", "12"});
    Role run(backup("bk1"), {}, GetParam().signals);
    ASSERT_TRUE(wait_until([&] { return contains(module_log(), "Checking images cloning ..."); }, 90))
        << module_log() << run.err();

    run.signal(SIGTSTP);
    ASSERT_TRUE(wait_until([&] { return contains(module_log(), " put on pause"); }, kActWithin)) << module_log();
    // A command started right before the hold may still log its call.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t calls = platform_.calls("all").size();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(platform_.calls("all").size(), calls) << "platform commands ran while the backup was paused";

    run.signal(SIGCONT);
    EXPECT_EQ(run.wait(120), 0) << run.out() << run.err();
    EXPECT_TRUE(contains(run.out(), "MAIN ARCHIVE FILENAME:")) << run.out();
    EXPECT_TRUE(contains(module_log(), " continue working")) << module_log();
    EXPECT_FALSE(contains(listing("templates"), "bk1")) << "the clone is left: " << listing("templates");
}

INSTANTIATE_TEST_SUITE_P(States, StartedWith, ::testing::ValuesIn(kStartStates),
                         [](const ::testing::TestParamInfo<StartState>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
