#ifndef KEVRA_MODULES_SIGNAL_RECEIVER_H
#define KEVRA_MODULES_SIGNAL_RECEIVER_H

// The thread that takes the signals that end, stop and continue a run. They
// are blocked in every other thread of the run (the worker blocks them before
// it makes any thread, which inherit its mask), so they never land on a
// thread that is stuck in a call that no signal interrupts (a write to a
// frozen file system, a FUSE or hard NFS mount that hangs): this thread takes
// them with sigtimedwait in short slices and makes no call that can stall on
// a file system. After each slice it counts the running time it waited
// (common/running_time.h) for the termination's deadline and the last resort
// (modules/termination_deadline.h).

#include <signal.h>

namespace kelvomar {
namespace module {
namespace signal_receiver {

// Starts the thread: it takes the signals of `taken` (blocked by the caller
// already, and so in the thread too) and calls `act` with each, in ordinary
// code; `act` must not wait on anything a file system can hold. False when
// the thread could not be made (the signals then stay blocked and pending).
bool start(const sigset_t& taken, void (*act)(int signal)) noexcept;

// True when `info` tells of a signal that this process sent to one of its
// own threads (pthread_kill, tgkill): the program's own signals (the hold,
// the deadline) act only then. Async-signal-safe.
bool sent_by_this_process(const siginfo_t* info) noexcept;

// Ends the thread and waits for it: it ends within one slice. No signal is
// taken afterwards. Ordinary code; does nothing when none runs.
void stop() noexcept;

}  // namespace signal_receiver
}  // namespace module
}  // namespace kelvomar

#endif
