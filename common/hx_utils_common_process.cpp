// Signals to processes, synchronous termination and the termination of the
// process tree below a process.
//
// A process id can be reused as soon as its process is gone, so every process
// that is signalled is first pinned by a process file descriptor: a signal
// through it reaches that process or fails, never a newcomer with the same
// number. Only processes below the calling one are signalled: an id that a
// caller kept (an engine's own report of its id, a child it started) may have
// been given to a process of someone else once its process was collected.

#include "common/hx_utils_common.h"
#include "common/descendant_processes.h"
#include "common/output_lines.h"
#include "common/proc_stat_text.h"
#include "common/running_time.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hx_utils_common {

namespace {

// One process, pinned by a pidfd when the kernel offers one; otherwise reached by
// its number alone.
class ProcessHandle {
public:
    explicit ProcessHandle(int pid) : pid_(pid)
    {
#ifdef SYS_pidfd_open
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd_ < 0 && errno == ESRCH)
            gone_ = true;
#endif
    }
    ~ProcessHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    int pid() const { return pid_; }

    // Sends `signal` (0 tests for existence); returns 0 or the errno of the failure.
    int send(int signal) const
    {
        if (gone_)
            return ESRCH;
        int result;
#ifdef SYS_pidfd_send_signal
        if (fd_ >= 0)
            result = static_cast<int>(::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0));
        else
#endif
            result = ::kill(pid_, signal);
        return result == 0 ? 0 : errno;
    }

    // True when the process has ended as a whole: reaped, or a zombie waiting
    // for its parent with no thread left (not one whose first thread alone ended).
    bool has_ended() const { return gone_ || hx_utils_common::has_ended(pid_, fd_); }

    // The parent's id, or -1 when the process has ended or cannot be examined.
    int parent() const
    {
        char state = 0;
        int parent_pid = -1;
        if (!read_stat(pid_, state, parent_pid))
            return -1;
        // The numbers read belong to the pinned process only if it still lives now.
        if (send(0) != 0)
            return -1;
        return parent_pid;
    }

private:
    // Reads state and parent id from /proc/<pid>/stat.
    static bool read_stat(int pid, char& state, int& parent_pid)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(file, line))
            return false;
        line += '\n';
        proc_stat_fields fields;
        if (!parse_proc_stat(line.data(), line.size(), fields))
            return false;
        state = fields.state;
        parent_pid = fields.parent;
        return true;
    }

    int pid_;
    int fd_ = -1;
    bool gone_ = false;
};

// The deepest a process below the calling one is looked for.
constexpr int kMaxDepth = 64;

// True when the pinned `process` is below the calling process now: the caller
// is its parent, or its parent's parent, and so on (a zombie counts). Each
// parent is pinned before it is looked at and counts only while the process
// below it still has it as its parent: an id is given again only after its
// process has ended, and its children have had another parent since then.
bool below_this_process(const ProcessHandle& process)
{
    const int self = ::getpid();
    const ProcessHandle* below = &process;
    std::unique_ptr<ProcessHandle> pinned_parent;
    int parent = process.parent();
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (parent == self) {
            return true;
        }
        if (parent <= 1) {
            return false;
        }
        auto up = std::make_unique<ProcessHandle>(parent);
        if (below->parent() != parent) {
            return false;
        }
        parent = up->parent();
        pinned_parent = std::move(up);
        below = pinned_parent.get();
    }
    return false;
}

// Writes one line to standard error.
void error_line(const std::string& text)
{
    kelvomar::output::print_error_line(text);
}

// SIGTERM, a wait of up to one second for the process to end, then SIGKILL.
bool terminate(const ProcessHandle& process)
{
    const std::string pid = std::to_string(process.pid());
    if (process.send(0) != 0) {
        error_line("Process with pid:" + pid + " does not exist");
        return false;
    }
    if (process.send(SIGTERM) != 0) {
        error_line(std::string(" Error send signal:") + ::strsignal(SIGTERM) + " to process with pid:" + pid);
        return false;
    }

    // One second of running time: a stop of the module is not counted.
    kelvomar::running_time::budget wait(1000);
    for (;;) {
        const int error = process.send(0);
        if (error == ESRCH || process.has_ended()) {
            error_line("Process with pid:" + pid + " exited");
            return true;
        }
        if (error != 0) {
            error_line("Error calling kill for process with pid:" + pid + ", :" + std::strerror(error));
            return false;
        }
        if (!wait.left())
            break;
        const long long started = kelvomar::running_time::now_ms();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        wait.charge(started, 10);
    }

    const int error = process.send(SIGKILL);
    if (error == 0)
        return true;
    if (error == ESRCH) {  // it ended by itself in the last moment
        error_line("Process with pid:" + pid + " exited");
        return true;
    }
    error_line("Error calling kill SIGKILL for process with pid:" + pid + ", :" + std::strerror(error));
    return false;
}

// The ids listed one per line by ps, blanks around them removed.
std::vector<int> parse_pid_list(const std::string& listing)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, listing, [](char c) { return c == '\n'; });
    std::vector<int> pids;
    for (std::string& piece : pieces) {
        boost::algorithm::trim(piece);
        if (piece.empty())
            continue;
        pids.push_back(std::stoi(piece));  // not a number: std::invalid_argument
    }
    return pids;
}

void terminate_leaves(const ProcessHandle& process)
{
    const int pid = process.pid();
    std::string listing;
    if (execute_command("ps -eo pid -h --ppid=" + std::to_string(pid), listing) == 0) {
        // The listing may name processes that are already gone (the shell that ran
        // ps, when walking our own children) and, by the time it is read, ids that
        // now belong to someone else: only those still children of `pid` are walked.
        for (int child_pid : parse_pid_list(listing)) {
            if (child_pid <= 0)
                continue;
            ProcessHandle child(child_pid);
            if (child.parent() != pid)
                continue;
            terminate_leaves(child);
        }
        return;
    }
    if (pid == ::getpid())
        return;  // the process walking its own tree does not terminate itself
    const bool terminated = terminate(process);
    kelvomar::output::print_line((terminated ? "PID was terminated: " : "Error terminate PID: ") + std::to_string(pid));
}

}  // namespace

bool send_signal(int pid, int signal)
{
    if (pid == 0)
        return true;
    if (pid < 0)
        return false;  // would reach a process group, or every process
    const ProcessHandle process(pid);
    if (process.send(0) != 0 || !below_this_process(process))
        return false;
    if (process.send(signal) == 0) {
        kelvomar::output::print_line("sent signal " + std::to_string(signal) + " to the process: " + std::to_string(pid));
        return true;
    }
    kelvomar::output::print_line("No permissions to send signal " + std::to_string(signal) +
                                 " the process: " + std::to_string(pid));
    return false;
}

bool synchronous_terminate(const int& pid)
{
    try {
        if (pid == 0)
            return false;
        if (pid < 0) {  // would reach a process group, or every process
            error_line("Process with pid:" + std::to_string(pid) + " does not exist");
            return false;
        }
        const ProcessHandle process(pid);
        if (process.send(0) == 0 && !below_this_process(process)) {
            error_line("Process with pid:" + std::to_string(pid) + " is not below this process");
            return false;
        }
        return terminate(process);
    } catch (const std::exception& e) {
        kelvomar::output::print_error_line(std::string("hx_utils_common::synchronous_terminate: error: ") + e.what());
        return false;
    }
}

void kill_childs(int pid)
{
    try {
        if (pid <= 0)
            return;
        const ProcessHandle process(pid);
        if (pid != ::getpid() && !below_this_process(process))
            return;  // gone, or another's by now
        terminate_leaves(process);
    } catch (const std::exception& e) {
        kelvomar::output::print_error_line(std::string("hx_utils_common::kill_childs: error: ") + e.what());
    }
}

}  // namespace hx_utils_common
