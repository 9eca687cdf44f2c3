/*
 * Keeps the mode and both counters under one mutex. set() changes the mode and wakes the waiting
 * requests, hold() checks the mode every 20 ms, command() maps a control word to a mode, and
 * status() formats the counters.
 */
#include "tests/support/stall_fs/stall_gate.h"

#include <cerrno>

namespace stall_fs {

namespace {

const char* word_of(StallMode mode)
{
    switch (mode) {
    case StallMode::ignore_interrupts:
        return "ignore";
    case StallMode::answer_interrupts:
        return "eintr";
    case StallMode::none:
        break;
    }
    return "release";
}

}  // namespace

int StallGate::hold(const std::function<bool()>& interrupted, const std::function<bool()>& ending)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (mode_ == StallMode::none) {
        return 0;
    }
    ++held_;
    ++total_;
    // The deadline is fixed on entry; with the default 900 s, a request held from t=0 fails with
    // EIO at about t=900 s.
    const auto until = std::chrono::steady_clock::now() + longest_;
    int result = 0;
    // The mode is checked again after every wake, so a release ends the loop with 0, and a switch
    // from ignore to eintr applies from the next round.
    while (mode_ != StallMode::none) {
        // The interrupt and the end of the session are not signalled to this
        // wait: they are looked at every few milliseconds.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        if (mode_ == StallMode::answer_interrupts && interrupted()) {
            result = -EINTR;
            break;
        }
        if (ending() || std::chrono::steady_clock::now() >= until) {
            result = -EIO;
            break;
        }
    }
    // Only held_ is decremented, on every exit; total_ keeps counting.
    --held_;
    return result;
}

void StallGate::set(StallMode mode)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
    }
    changed_.notify_all();
}

bool StallGate::command(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    // "  release\n" gives "release"; blanks alone give "", which matches no word.
    const std::string word = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    // word_of(none) is "release", so "release" turns the stall off.
    for (const StallMode mode : {StallMode::none, StallMode::ignore_interrupts, StallMode::answer_interrupts}) {
        if (word == word_of(mode)) {
            set(mode);
            return true;
        }
    }
    return false;
}

std::string StallGate::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::string(word_of(mode_)) + " held " + std::to_string(held_) + " total " + std::to_string(total_) +
           "\n";
}

}  // namespace stall_fs
