#pragma once
// The switch of the stalling file system: while a stall is on, every request
// that would change something waits at the gate, as a server that stops
// answering leaves its clients waiting.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace stall_fs {

enum class StallMode {
    none,               // every request is answered
    ignore_interrupts,  // a changing request is held until release, whatever interrupts it
    answer_interrupts,  // held as well, but an interrupted request is answered with EINTR
};

class StallGate {
public:
    // `longest`: no request is held longer than this (then it fails with EIO),
    // so that a test that never releases cannot hold a process for good.
    explicit StallGate(std::chrono::seconds longest) : longest_(longest) {}

    // Holds the calling request while a stall is on. Returns 0 once it may go
    // on, -EINTR when `interrupted` says so under answer_interrupts, -EIO when
    // `ending` says the file system is going away or the longest hold passed.
    int hold(const std::function<bool()>& interrupted, const std::function<bool()>& ending);

    // Turns a stall on, or (none) off, which lets every held request go on.
    void set(StallMode mode);

    // Parses a command of the control file ("ignore", "eintr", "release",
    // blanks and a line end allowed around it); false when it is none of them.
    bool command(const std::string& text);

    // "<mode> held <requests held now> total <requests held so far>\n", the
    // mode as its command word ("release" when none).
    std::string status() const;

private:
    const std::chrono::seconds longest_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    StallMode mode_ = StallMode::none;
    unsigned held_ = 0;
    unsigned long total_ = 0;
};

}  // namespace stall_fs
