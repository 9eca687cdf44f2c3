/*
 * Reads the monotonic clock in milliseconds and spends every bounded wait in short slices, so a
 * bound counts only time the process ran. budget::slice picks each slice's length, charged_ms caps
 * what the slice costs, and sleep_ms repeats slice, nanosleep and charge until the budget is
 * spent.
 */
#include "common/running_time.h"

#include <time.h>

#include <cerrno>

namespace kelvomar {
namespace running_time {

long long now_ms() noexcept
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int budget::slice(int longest) const noexcept
{
    const long long rest = limit_ms_ - spent_ms_;
    if (rest <= 0) {
        return 0;
    }
    return rest < longest ? static_cast<int>(rest) : longest;
}

int charged_ms(long long started, int length) noexcept
{
    const long long waited = now_ms() - started;
    // A slice meant to last 100 ms that spans a 5 s SIGSTOP is charged 100 ms, not 5100.
    return waited < 0 ? 0 : (waited > length ? length : static_cast<int>(waited));
}

void sleep_ms(int ms) noexcept
{
    // nanosleep can set errno (EINTR on a signal), so it is restored for a caller that may be a
    // signal handler.
    const int saved = errno;
    budget bound(ms);
    while (bound.left()) {
        const int length = bound.slice();
        const long long started = now_ms();
        // Slices are at most kSliceMs, so the nanoseconds stay below one second as timespec
        // requires.
        struct timespec pause {0, static_cast<long>(length) * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        bound.charge(started, length);
    }
    errno = saved;
}

}  // namespace running_time
}  // namespace kelvomar
