#ifndef KEVRA_MODULES_SIGNAL_RECEIVER_H
#define KEVRA_MODULES_SIGNAL_RECEIVER_H

// The thread that takes the signals that end, stop and continue a run. They
// are blocked in every other thread of the run (the worker blocks them before
// it makes any thread, which inherit its mask), so they never land on a
// thread that is stuck in a call that no signal interrupts (a write to a
// frozen file system, a FUSE or hard NFS mount that hangs): this thread takes
// them with sigtimedwait in short slices and makes no call that can stall on
// a file system. It waits for SIGSEGV too, which no thread blocks (a memory
// fault of a thread that blocks it would end the process by the signal): one
// sent to the process that no other thread takes at once (the worker is held
// in a call on a stalled file system) is taken here within a slice. After
// each slice it counts the running time it waited (common/running_time.h) for
// the termination's deadline and the last resort
// (modules/termination_deadline.h). It runs with an alternate signal stack
// (common/alternate_signal_stack.h).

#include <signal.h>

namespace kelvomar {
namespace module {
namespace signal_receiver {

// Starts the thread: it takes the signals of `taken` (blocked by the caller
// already, and so in the thread too, but for SIGSEGV) and calls `act` with
// each and what the kernel tells of it, in ordinary code; `act` must not wait
// on anything a file system can hold. False when the thread could not be
// made (the blocked signals then stay pending).
bool start(const sigset_t& taken, void (*act)(int signal, const siginfo_t& info)) noexcept;

// True when `info` tells of a signal that this process sent to one of its
// own threads (pthread_kill, tgkill): the program's own signals (the hold,
// the deadline) act only then. Async-signal-safe.
bool sent_by_this_process(const siginfo_t* info) noexcept;

// True when `info` tells of a signal that a process sent (kill, tgkill,
// sigqueue: a code of user space, this process's own too), false for one that
// the kernel raised (a memory fault). Async-signal-safe.
bool sent_by_a_process(const siginfo_t* info) noexcept;

// Ends the thread and waits for it: it ends within one slice. No signal is
// taken afterwards. Ordinary code; does nothing when none runs.
void stop() noexcept;

}  // namespace signal_receiver
}  // namespace module
}  // namespace kelvomar

#endif
