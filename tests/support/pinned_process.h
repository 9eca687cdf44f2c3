#pragma once
// A process that a test signals or watches but did not start itself (a
// grandchild, a process the program under test started), pinned by a process
// file descriptor: a signal through it reaches that process or none, never a
// process of another test that was given the same id once it had ended.
// A test's own child that it has not reaped yet needs no pin: its id stays
// taken until the test collects it.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kevra_test {

class PinnedProcess {
public:
    // Pins nothing: signal() sends nothing, ended() is true.
    PinnedProcess() = default;

    // Pins the process that has the id `pid` now if `is_it(pid)` holds: the
    // check reads /proc after the pin and counts only if the pin still holds then.
    PinnedProcess(pid_t pid, const std::function<bool(pid_t)>& is_it);

    ~PinnedProcess();
    PinnedProcess(PinnedProcess&& other) noexcept;
    PinnedProcess& operator=(PinnedProcess&& other) noexcept;
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

    // True when a process was pinned.
    bool pinned() const { return fd_ >= 0; }
    // The id the process had when it was pinned (-1 when nothing is pinned).
    pid_t pid() const { return pid_; }

    // Sends `signal` to the pinned process; false when it has been collected
    // (a zombie still takes a signal, which changes nothing) or none is pinned.
    bool signal(int signal) const;

    // True once the pinned process has ended as a whole (a zombie with no
    // thread left has; one whose first thread alone has ended has not), or
    // none is pinned.
    bool ended() const;

    // Its scheduler state letter ('T' stopped, 'Z' zombie, ...), or '?' once
    // it has been collected.
    char state() const;

    // Its parent's id, or -1 once it has been collected.
    pid_t parent() const;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// `pid` pinned if it is a child of `parent` now. `parent` must be an id that
// cannot have been given to another process: the caller, its own unreaped
// child, or another process that its own parent has not collected.
PinnedProcess pin_child(pid_t parent, pid_t pid);

// `pid` pinned if its environment holds `entry` ("NAME=value" exactly) now:
// a process of the run under test, which carries the sandbox's variables.
PinnedProcess pin_with_environment(pid_t pid, const std::string& entry);

// `pid` pinned if it is the process that started at `start` (clock ticks
// after boot, field 22 of /proc/<pid>/stat): that process whatever it does
// now, in the middle of an exec or ended as a zombie included.
PinnedProcess pin_started_at(pid_t pid, unsigned long long start);

// Every process other than the caller that has not ended and whose
// environment holds `entry`, pinned.
std::vector<PinnedProcess> pin_processes_with_environment(const std::string& entry);

// The same, and every process below one of them whatever its environment
// (one given another, or one in the middle of an exec, whose environment
// cannot be read then): what a run carrying `entry` has started. A process
// started after the listing is not among them.
std::vector<PinnedProcess> pin_process_trees_with_environment(const std::string& entry);

}  // namespace kevra_test
