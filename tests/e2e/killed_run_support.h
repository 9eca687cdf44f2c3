#pragma once
// A run of the shipped program ended by SIGKILL at a point where it waits, as
// an agent's time-out, the OOM killer or a power cut of the process ends it:
// no clean-up of its own runs, and what it made stays. A point is held by a
// stand-in's delay or, for a real tool the run starts (openssl, dd), by a
// wrapper put in the tool's place in the sandbox's overlay.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/support/pinned_process.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"

namespace killed_run {

// The stand-ins' state folder of this sandbox.
inline std::string state_dir()
{
    const char* state = std::getenv("KEVRA_PLATFORM_STATE");
    return state != nullptr ? state : "";
}

// A point where a run waits: while the engine stand-in delays (`engine`), or
// while a real tool the run starts is held (held_tool).
struct wait_point {
    const char* name;
    bool engine;
};

inline void PrintTo(const wait_point& p, std::ostream* out)
{
    *out << p.name;
}

// Whether the engine stand-in has started in `mode` ("verify", "restore",
// "backup") within `seconds`.
inline bool engine_started(const std::string& mode, double seconds)
{
    const std::string events = state_dir() + "/calls/hxfd.events";
    return lock_signal_test::wait_until(
        [&] { return lock_signal_test::read_file(events).find(" started " + mode) != std::string::npos; }, seconds);
}

// Ends `run` by one SIGKILL and waits for it, then ends what it had started
// and left running (the processes with this sandbox's state folder in their
// environment and those below them, whatever theirs), as the agent ends a
// run's process group. The run's status.
inline int kill_run(lock_signal_test::Role& run)
{
    run.signal(SIGKILL);
    const int status = run.wait(30);
    const std::string entry = "KEVRA_PLATFORM_STATE=" + state_dir();
    // One of them may start another between a pass's listing and its signal:
    // passes go on until one finds none.
    EXPECT_TRUE(lock_signal_test::wait_until(
        [&] {
            const std::vector<kevra_test::PinnedProcess> left = kevra_test::pin_process_trees_with_environment(entry);
            for (const kevra_test::PinnedProcess& process : left) {
                process.signal(SIGKILL);
            }
            return left.empty();
        },
        20));
    return status;
}

// Which calls of a held tool wait, and when.
struct hold_when {
    std::string first_argument;  // only calls whose first argument this is; empty: every call
    bool after_the_tool = false;  // the real tool runs first, the call waits before it ends with its status
};

// The tool at `path` held: while this object lives, each call of it (each
// one `when` names) first notes that it was reached, then waits (two minutes
// at most) until release() and runs the real tool with its arguments; or,
// `after_the_tool`, runs the real tool first and then notes and waits. The
// real tool is put back when the object goes.
class held_tool {
public:
    explicit held_tool(std::string path, const hold_when& when = {})
        : path_(std::move(path)), real_(path_ + ".held-real")
    {
        const std::string name = path_.substr(path_.rfind('/') + 1);
        reached_ = state_dir() + "/calls/held." + name;
        released_ = state_dir() + "/calls/released." + name;
        std::remove(reached_.c_str());
        std::remove(released_.c_str());
        EXPECT_EQ(std::rename(path_.c_str(), real_.c_str()), 0) << path_;
        const std::string wait = "echo $$ >> '" + reached_ + "'\ni=0\nwhile [ ! -e '" + released_ +
                                 "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n";
        std::string script = "#!/bin/sh\n";
        if (!when.first_argument.empty()) {
            script += "[ \"$1\" = '" + when.first_argument + "' ] || exec '" + real_ + "' \"$@\"\n";
        }
        if (when.after_the_tool) {
            script += "'" + real_ + "' \"$@\"\nstatus=$?\n" + wait + "exit $status\n";
        } else {
            script += wait + "exec '" + real_ + "' \"$@\"\n";
        }
        kevra_test::write_file(path_, script);
        EXPECT_EQ(::chmod(path_.c_str(), 0755), 0);
    }
    ~held_tool()
    {
        release();
        std::rename(real_.c_str(), path_.c_str());
    }
    held_tool(const held_tool&) = delete;
    held_tool& operator=(const held_tool&) = delete;

    // Whether a call has reached the tool within `seconds`.
    bool reached(double seconds) const
    {
        return lock_signal_test::wait_until([this] { return lock_signal_test::path_exists(reached_); }, seconds);
    }

    // Lets the waiting calls and every later one go on.
    void release() const { kevra_test::write_file(released_, ""); }

private:
    std::string path_;
    std::string real_;
    std::string reached_;
    std::string released_;
};

}  // namespace killed_run
