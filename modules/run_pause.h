#ifndef KEVRA_MODULES_RUN_PAUSE_H
#define KEVRA_MODULES_RUN_PAUSE_H

// The pause of a run (SIGTSTP until SIGCONT) and the hold of its worker.
// The thread that takes the signals counts stops and continues; the thread
// that watches for pauses forwards them to the engine, writes their records
// and holds the worker where it is: a signal of the program's own (the hold
// signal, SIGRTMIN) sent to the worker, whose handler sleeps until a continue
// came after the stop, a termination was requested or the run began to end
// (release_worker): no hold outlives the thread that takes the continue and
// termination signals, which ends after that. A hold signal that
// comes from any other process does nothing. A worker that a termination
// goes on without is held for good (freeze).

#include <pthread.h>

class HxModuleUniversal;

namespace kelvomar {
namespace module {
namespace run_pause {

// The hold signal (SIGRTMIN).
int hold_signal() noexcept;

// Makes the calling thread the worker that pauses hold, and installs the
// hold signal's handler. Ordinary code.
void bind_worker() noexcept;

// The run has begun to end (its worker closes): from now on no hold is asked
// for, and a hold that was asked for already ends at once (it waits for no
// continue, which nothing may take any more). Ordinary code.
void release_worker() noexcept;

// The worker is gone (its handler object ends): the hold signal has its
// default disposition again. Call after release_worker, once nothing sends
// the hold signal any more. Ordinary code.
void unbind_worker() noexcept;

// Pause bookkeeping between the stop and continue signals, which may come in
// quick succession: a continue that arrives after mark_stop ends the pause
// that follows it, even when it comes before the pause has begun.
// Async-signal-safe.
void mark_stop() noexcept;
void mark_continue() noexcept;
// The continue count at the last mark_stop (consumed), or the current count
// when no stop is pending.
long take_stop_mark() noexcept;
// True when a continue came after `mark` was taken.
bool continued_since(long mark) noexcept;

// A stop was noted: forwards it to the engine, writes the record and holds
// the worker, unless a continue or a termination request came since; once
// the worker is released it is only forwarded (to an engine that runs) (the
// pause-watching thread; `module` may be null).
void pause_run(HxModuleUniversal* module);

// A continue was noted: writes the record and forwards it to the engine
// (the pause-watching thread; the hold has ended already).
void continue_run(HxModuleUniversal* module);

// A termination goes on without the worker: from now on it is held for good,
// at once where its call is cut short by the signal, or as soon as it comes
// back from that call. Ordinary code.
void freeze_worker() noexcept;

// True once freeze_worker was called.
bool worker_frozen() noexcept;

// True while a worker is bound and not released.
bool worker_known() noexcept;

}  // namespace run_pause
}  // namespace module
}  // namespace kelvomar

#endif
