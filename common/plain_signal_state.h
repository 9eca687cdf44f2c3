#ifndef KEVRA_COMMON_PLAIN_SIGNAL_STATE_H
#define KEVRA_COMMON_PLAIN_SIGNAL_STATE_H

// The signal state a started process begins with: neither the handlers nor
// the ignored signals of the process that starts it, nor the mask of its thread.

#include <spawn.h>

namespace kelvomar {

// Sets `attributes` so that the process posix_spawn starts with them begins
// with no signal blocked and every signal at its default action, the two that
// the C library keeps for itself included. Returns the posix_spawn flags this
// needs, to be set together with any others.
short plain_signal_state(posix_spawnattr_t& attributes);

}  // namespace kelvomar

#endif
