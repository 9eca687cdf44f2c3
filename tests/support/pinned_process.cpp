/*
 * Pins processes through pidfds, so that a test can signal and watch a process without reaching a
 * later one that reuses its id. A PinnedProcess opens a pidfd, checks a predicate on /proc (a
 * parent id, an environment entry or a start time), then confirms with signal 0 that the pidfd's
 * process was still there after the read. Only then is the descriptor kept. The environment
 * searches walk /proc to pin every match and, for trees, their descendants.
 */
#include "tests/support/pinned_process.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace kevra_test {

namespace {

std::string read_proc_file(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter and the parent id from /proc/<pid>/stat; false when it
// cannot be read (no such process).
bool read_stat(pid_t pid, char& state, pid_t& parent)
{
    const std::string stat = read_proc_file(pid, "stat");
    // The command name may hold ')' and spaces, so the last ')' is used: in "42 (sh) S 7" the
    // state 'S' is two characters after it, and the parent id 7 starts four after it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) {
        return false;
    }
    state = stat[close + 2];
    parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    return true;
}

// Field 22 of /proc/<pid>/stat, the start time; false when it cannot be read.
bool read_start(pid_t pid, unsigned long long& start)
{
    const std::string stat = read_proc_file(pid, "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Fields after ')' begin with field 3, the state; this loop skips fields 3 to 21, so the next
    // read is field 22.
    for (int number = 3; number < 22 && fields >> field; ++number) {
    }
    return static_cast<bool>(fields >> start);
}

// The ids of the processes listed in /proc now, the caller's excepted.
std::vector<pid_t> listed_processes()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const struct dirent* item = ::readdir(proc)) {
        const std::string name = item->d_name;
        // Only all-digit names are processes; "self" and the other entries are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (pid != ::getpid()) {
            pids.push_back(pid);
        }
    }
    ::closedir(proc);
    return pids;
}

bool environment_holds(pid_t pid, const std::string& entry)
{
    std::istringstream environment(read_proc_file(pid, "environ"));
    // environ holds NUL-separated NAME=value entries; only a whole entry matches, so "A=1" does
    // not match "A=10".
    for (std::string variable; std::getline(environment, variable, '\0');) {
        if (variable == entry) {
            return true;
        }
    }
    return false;
}

}  // namespace

PinnedProcess::PinnedProcess(pid_t pid, const std::function<bool(pid_t)>& is_it)
{
    if (pid <= 0) {
        return;
    }
    // The pidfd is opened before the check, so what the check reads can be tied to the process it
    // refers to.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return;
    }
    pid_ = pid;
    fd_ = fd;
    // What was read belongs to the pinned process only if its id was still
    // its own afterwards: it has not been collected.
    if (!is_it(pid) || !signal(0)) {
        ::close(fd_);
        fd_ = -1;
        pid_ = -1;
    }
}

PinnedProcess::~PinnedProcess()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The moved-from object keeps -1 in both fields, so its destructor closes nothing.
PinnedProcess::PinnedProcess(PinnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1))
{
}

PinnedProcess& PinnedProcess::operator=(PinnedProcess&& other) noexcept
{
    if (this != &other) {
        // This object's descriptor is closed before the other's is taken, so it does not leak.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        pid_ = std::exchange(other.pid_, -1);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool PinnedProcess::signal(int signal) const
{
    // True only when a descriptor is held and the kernel accepts the signal; signal 0 sends
    // nothing and tells whether the process can still be signalled.
    return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

bool PinnedProcess::ended() const
{
    if (fd_ < 0) {
        return true;
    }
    // A process file descriptor turns readable when its process ends.
    struct pollfd ready {fd_, POLLIN, 0};
    // A zero timeout, so it never waits; a failed poll counts as not ended.
    return ::poll(&ready, 1, 0) > 0;
}

char PinnedProcess::state() const
{
    char state = '?';
    pid_t parent = -1;
    // signal(0) runs after the read, so a reading whose process had been collected by then gives
    // '?'.
    return pinned() && read_stat(pid_, state, parent) && signal(0) ? state : '?';
}

pid_t PinnedProcess::parent() const
{
    char state = '?';
    pid_t parent = -1;
    return pinned() && read_stat(pid_, state, parent) && signal(0) ? parent : -1;
}

PinnedProcess pin_child(pid_t parent, pid_t pid)
{
    return PinnedProcess(pid, [parent](pid_t pinned) {
        char state = '?';
        pid_t its_parent = -1;
        return read_stat(pinned, state, its_parent) && its_parent == parent;
    });
}

PinnedProcess pin_with_environment(pid_t pid, const std::string& entry)
{
    return PinnedProcess(pid, [&entry](pid_t pinned) { return environment_holds(pinned, entry); });
}

PinnedProcess pin_started_at(pid_t pid, unsigned long long start)
{
    return PinnedProcess(pid, [start](pid_t pinned) {
        unsigned long long its_start = 0;
        return read_start(pinned, its_start) && its_start == start;
    });
}

std::vector<PinnedProcess> pin_processes_with_environment(const std::string& entry)
{
    std::vector<PinnedProcess> found;
    for (const pid_t pid : listed_processes()) {
        PinnedProcess process = pin_with_environment(pid, entry);
        // Processes that have already ended are left out, even when their pidfd could be opened.
        if (process.pinned() && !process.ended()) {
            found.push_back(std::move(process));
        }
    }
    return found;
}

std::vector<PinnedProcess> pin_process_trees_with_environment(const std::string& entry)
{
    const std::vector<pid_t> listed = listed_processes();
    std::vector<PinnedProcess> found = pin_processes_with_environment(entry);
    // taken marks listed ids that are already pinned, so none is pinned twice.
    std::vector<bool> taken(listed.size(), false);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        for (const PinnedProcess& process : found) {
            taken[i] = taken[i] || listed[i] == process.pid();
        }
    }
    // Below each one found, its children, and theirs in turn. A child counts
    // when its parent id is the pinned parent's and that parent had not ended
    // after it was read (the id was the parent's own then).
    for (std::size_t parent = 0; parent < found.size(); ++parent) {
        // found grows inside this loop and its size is read on each pass, so pinned children are
        // visited as parents in turn. This reaches descendants at any depth among the ids in the
        // one listing taken at the start.
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (taken[i]) {
                continue;
            }
            const PinnedProcess& above = found[parent];
            PinnedProcess child(listed[i], [&above](pid_t pinned) {
                char state = '?';
                pid_t its_parent = -1;
                // ended() runs after the child's stat is read: a parent that had ended by then
                // might have had its id reused.
                return read_stat(pinned, state, its_parent) && its_parent == above.pid() && !above.ended();
            });
            if (child.pinned() && !child.ended()) {
                taken[i] = true;
                found.push_back(std::move(child));
            }
        }
    }
    return found;
}

}  // namespace kevra_test
