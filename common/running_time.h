#ifndef KEVRA_COMMON_RUNNING_TIME_H
#define KEVRA_COMMON_RUNNING_TIME_H

// Bounds counted in the time the process runs, not in the time of the clock on
// the wall: a wait is made of short slices, and each slice is charged at most
// its own length, so time the process spends stopped (SIGSTOP, a frozen
// control group) costs at most one slice of a bound. The termination's
// deadline, its waits and the bounded writes use these. Async-signal-safe:
// clock_gettime and plain arithmetic only.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvomar {
namespace running_time {

// The longest slice of a wait, in milliseconds.
constexpr int kSliceMs = 100;

// Milliseconds of the monotonic clock. Async-signal-safe.
long long now_ms() noexcept;

// The running time of a wait that began at `started` (now_ms) and was meant
// to last `length` ms: the time since then, never more than `length`.
// Async-signal-safe.
int charged_ms(long long started, int length) noexcept;

// A bound of `limit_ms` milliseconds of running time.
class budget {
public:
    explicit budget(long long limit_ms) noexcept : limit_ms_(limit_ms) {}

    // True while some of the bound is left.
    bool left() const noexcept { return spent_ms_ < limit_ms_; }
    // The length of the next slice: `longest` at most, never past the bound.
    int slice(int longest = kSliceMs) const noexcept;
    // Charges a slice that began at `started` (now_ms) and was meant to last
    // `length` ms: charged_ms of it.
    void charge(long long started, int length) noexcept { spent_ms_ += charged_ms(started, length); }
    long long spent_ms() const noexcept { return spent_ms_; }

private:
    long long limit_ms_;
    long long spent_ms_ = 0;
};

// Sleeps for `ms` milliseconds of running time. Async-signal-safe.
void sleep_ms(int ms) noexcept;

// Waits on `changed` (with `lock` held) until `done()` or `limit` of running
// time has passed; returns done().
template <class Done>
bool wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
          std::chrono::milliseconds limit, Done done)
{
    budget bound(limit.count());
    while (!done() && bound.left()) {
        const int length = bound.slice();
        const long long started = now_ms();
        changed.wait_for(lock, std::chrono::milliseconds(length));
        bound.charge(started, length);
    }
    return done();
}

}  // namespace running_time
}  // namespace kelvomar

#endif
