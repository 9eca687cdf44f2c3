// In the ThreadSanitizer build only (KEVRA_TSAN): the sanitizer's runtime
// knows pthread_mutex_timedlock but not pthread_mutex_clocklock, which the C++
// library calls for try_lock_for of a timed mutex (the output lock of
// common/output_lines.h). A lock taken that way goes unseen, so its unlock is
// reported as one of an unlocked mutex and what it guards as racing. This
// definition takes the place of the C library's in the programs of that build
// and waits through pthread_mutex_timedlock, which the runtime sees, the
// deadline turned into one of the real-time clock.
#include <pthread.h>
#include <time.h>

#include <cerrno>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* __restrict mutex, clockid_t clock,
                                       const struct timespec* __restrict deadline) noexcept
{
    if (clock == CLOCK_REALTIME) {
        return pthread_mutex_timedlock(mutex, deadline);
    }
    if (clock != CLOCK_MONOTONIC) {
        return EINVAL;
    }
    constexpr long long kNanoseconds = 1000000000LL;
    struct timespec now_monotonic {};
    struct timespec now_real {};
    clock_gettime(CLOCK_MONOTONIC, &now_monotonic);
    clock_gettime(CLOCK_REALTIME, &now_real);
    long long left = (static_cast<long long>(deadline->tv_sec) - now_monotonic.tv_sec) * kNanoseconds +
                     (deadline->tv_nsec - now_monotonic.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    const long long real = static_cast<long long>(now_real.tv_sec) * kNanoseconds + now_real.tv_nsec + left;
    struct timespec real_deadline {};
    real_deadline.tv_sec = static_cast<time_t>(real / kNanoseconds);
    real_deadline.tv_nsec = static_cast<long>(real % kNanoseconds);
    return pthread_mutex_timedlock(mutex, &real_deadline);
}
