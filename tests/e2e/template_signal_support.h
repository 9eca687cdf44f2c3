#pragma once
// A template backup of the shipped program, run as a process of its own for
// the signal tests: the platform's template "web" with one FILE image, the
// backup's command line, and what a run leaves (the platform's listings, the
// engine's events, the processes that carry the run's environment).

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/support/pinned_process.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"

namespace template_signal_test {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The module's log file.
inline std::string module_log() { return lock_signal_test::read_file("/opt/kelvomar/log/kevra_template.log"); }

// The engine stand-in's event lines ("<pid> started backup", "<pid> SIGTERM", ...).
inline std::string engine_events()
{
    const char* state = std::getenv("KEVRA_PLATFORM_STATE");
    return lock_signal_test::read_file(std::string(state != nullptr ? state : "") + "/calls/hxfd.events");
}

// A template "web" with one FILE image, and the task secret of task T1.
class TemplateSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        lock_signal_test::own_os_release();
        const std::string datastore = platform_.datastore({"--name", "files"});
        const std::string image = platform_.image({"--name", "disk1", "--datastore", datastore, "--content", "data"});
        platform_.vm_template({"--name", "web", "--disk", "IMAGE_ID=" + image});
        platform_.fixture({"task-secret", "T1"});
    }

    // The command line of a full backup of "web" to archive `archive`, in
    // operation directory `op` (a new one when empty).
    std::vector<std::string> backup(const std::string& archive, const std::string& op = "") const
    {
        return {kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d",
                op.empty() ? lock_signal_test::scratch_dir("op") : op, "-n", archive, "-m", "srv1", "-T", "T1"};
    }

    // Names of the platform's templates and images, one "ID NAME STATE" line each.
    std::string listing(const std::string& kind) const { return platform_.fixture({"list", kind}); }

    kevra_test::Platform platform_;
};

// The program's test build (tests/faulting): the shipped program with the
// tests' fault trigger (tests/support/fault_trigger.h), which logs to the
// same log file.
inline std::string test_build() { return kevra_test::build_path("tests/faulting/kevra_template"); }

// The command line `argv` run by the program's test build.
inline std::vector<std::string> in_test_build(std::vector<std::string> argv)
{
    argv.at(0) = test_build();
    return argv;
}

// The environment entry that every process the run starts carries: the
// stand-ins' state folder of this sandbox.
inline std::string run_environment_entry()
{
    const char* state = std::getenv("KEVRA_PLATFORM_STATE");
    return std::string("KEVRA_PLATFORM_STATE=") + (state != nullptr ? state : "");
}

// The engine that the module's output names ("HXFD PID: <pid>"), pinned while
// it carries this sandbox's state folder in its environment; nothing pinned
// when it names none or that process has ended.
inline kevra_test::PinnedProcess engine_process(const std::string& out)
{
    const std::string mark = "HXFD PID: ";
    const std::size_t at = out.find(mark);
    if (at == std::string::npos) {
        return kevra_test::PinnedProcess();
    }
    return kevra_test::pin_with_environment(static_cast<pid_t>(std::atol(out.c_str() + at + mark.size())),
                                            run_environment_entry());
}

// The IDs of the platform's images whose name starts with `prefix`.
inline std::vector<std::string> image_ids(const std::string& listing, const std::string& prefix)
{
    std::vector<std::string> ids;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, prefix.size(), prefix) == 0) {
            ids.push_back(line.substr(0, tab));
        }
    }
    return ids;
}

// Whatever the run started (the engine, a hanging command and its shell)
// carries the platform's state directory in its environment: none of it may
// outlive the run. What is found is named, then killed.
inline void expect_no_process_of_the_run_left()
{
    ASSERT_NE(std::getenv("KEVRA_PLATFORM_STATE"), nullptr);
    const std::vector<kevra_test::PinnedProcess> left =
        kevra_test::pin_processes_with_environment(run_environment_entry());
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run outlived it, the first " << left.front().pid()
                              << ": " << lock_signal_test::read_file("/proc/" + std::to_string(left.front().pid()) +
                                                                     "/cmdline");
    for (const kevra_test::PinnedProcess& process : left) {
        process.signal(SIGKILL);
    }
}

}  // namespace template_signal_test
