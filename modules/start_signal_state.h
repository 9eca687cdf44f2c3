#ifndef KEVRA_MODULES_START_SIGNAL_STATE_H
#define KEVRA_MODULES_START_SIGNAL_STATE_H

// The signal state a run sets for itself at its start. The agent's signal
// mask and the signals it ignores pass through exec to the run: a blocked
// hold or deadline signal would keep a pause from holding the worker and the
// clean-up's thread from taking its deadline; blocked signals that end, stop
// and continue a run would reach no handler where no thread takes them; an
// ignored SIGCHLD (or one marked SA_NOCLDWAIT) has the kernel reap every
// child at once, so that no command's exit status could be read. What the
// run's own children get is set where they are started (an empty mask and
// the default dispositions, common/termination.h).

namespace kelvomar {
namespace module {
namespace start_signal_state {

// Unblocks in the calling thread the signals the run handles (SIGINT,
// SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGSEGV, SIGPIPE), the hold and the
// deadline signal, and gives SIGCHLD its default disposition. Call first in
// main, before any thread is made: the threads inherit the mask.
void set() noexcept;

}  // namespace start_signal_state
}  // namespace module
}  // namespace kelvomar

#endif
