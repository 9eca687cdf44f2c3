#include "common/plain_signal_state.h"

#include <signal.h>

#include <climits>
#include <cstring>

namespace kelvomar {

namespace {

// Adds signal `number` to `set` by its bit. The C library's sigaddset refuses
// the signals it keeps for itself (below SIGRTMIN: thread cancellation and
// setxid); left out of the defaults, posix_spawn has the started process
// begin with them ignored. False, and `set` unchanged, where the set is not
// laid out as one bit per signal from bit 0 on.
bool add_by_bit(sigset_t& set, int number)
{
    constexpr std::size_t word_bits = sizeof(unsigned long) * CHAR_BIT;
    unsigned long words[sizeof(sigset_t) / sizeof(unsigned long)];
    const std::size_t bit = static_cast<std::size_t>(number - 1);
    if (bit / word_bits >= sizeof words / sizeof words[0]) {
        return false;
    }
    std::memcpy(words, &set, sizeof words);
    words[bit / word_bits] |= 1UL << (bit % word_bits);
    sigset_t changed = set;
    std::memcpy(&changed, words, sizeof words);
    if (sigismember(&changed, number) != 1) {
        return false;
    }
    set = changed;
    return true;
}

}  // namespace

short plain_signal_state(posix_spawnattr_t& attributes)
{
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    for (int number = 1; number < SIGRTMIN; ++number) {
        if (number != SIGKILL && number != SIGSTOP && sigismember(&defaults, number) == 0) {
            add_by_bit(defaults, number);
        }
    }
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    return POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

}  // namespace kelvomar
