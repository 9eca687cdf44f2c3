#ifndef KEVRA_MODULES_TERMINATION_DEADLINE_H
#define KEVRA_MODULES_TERMINATION_DEADLINE_H

// The deadline of a termination's clean-up and the last resort of every end
// of the run from a handler, both counted in running time (time the process
// spends stopped is left out) by the thread that takes the signals, which
// never waits on a file system.
//
// At the deadline the end of the run is handed to the clean-up's own thread
// (the deadline signal, SIGRTMIN+1, sent to it), so that the clean-up starts
// nothing more: its handler ends every process below the module, writes the
// record of what is left and the termination record, and exits with 17. When
// that thread does not take the signal within a second (it is stuck in a call
// on a stalled file system, which holds signals until it returns), the
// signal-taking thread ends the run itself, the log file given up. Once any
// such end has begun, the last resort ends the process with 17 when it has
// not ended by itself within its budget. A deadline signal that comes from
// another process does nothing.

namespace kelvomar {
namespace module {
namespace termination_deadline {

// Exit status of a terminated run.
constexpr int kTerminatedStatus = 17;

// How long the processes below the module get after SIGTERM at the deadline
// before they are killed, in milliseconds.
constexpr int kDeadlineChildGraceMs = 2000;

// How long an end of the run from a handler may take in all before the last
// resort ends the process: ending the processes below (their grace and the
// wait after SIGKILL, up to about 7.5 s), then two records whose standard
// streams wait up to 3 s each, then one best-effort log append, with room to
// spare. In running time.
constexpr int kLastResortMs = 20000;

// How long the clean-up's thread gets to take the deadline signal before the
// signal-taking thread ends the run itself.
constexpr int kHandOverMs = 1000;

// The deadline signal (SIGRTMIN+1).
int deadline_signal() noexcept;

// Sets the clean-up's time limit (at least one second).
void set_limit(unsigned seconds) noexcept;

// The clean-up's time limit in seconds.
unsigned limit() noexcept;

// Installs the deadline signal's handler. Ordinary code.
void install() noexcept;

// Puts the deadline signal's disposition back to the default. Ordinary code.
void uninstall() noexcept;

// The clean-up runs on the calling thread from now on: the deadline is handed
// to it. Ordinary code.
void set_cleanup_thread() noexcept;

// The termination has begun: the deadline counts from now. Async-signal-safe.
void start() noexcept;

// A handler has begun to end the run (a segmentation fault): the last resort
// counts from now. Async-signal-safe.
void ending_began() noexcept;

// Counts `charged_ms` of running time (the signal-taking thread, after each
// slice of its wait) and acts on the deadline and the last resort as said above.
void tick(int charged_ms) noexcept;

// Claims the end of the run for the caller: true for the first caller only;
// whoever gets false leaves the end to the one that has it. Async-signal-safe.
bool claim_end() noexcept;

// Holds the calling thread for good (another thread ends the run).
// Async-signal-safe.
[[noreturn]] void hold_for_good() noexcept;

// The record of a run that a segmentation fault ends: no clean-up runs, and
// what the run made and has not removed is named for removal by hand, as the
// deadline's record names it. Async-signal-safe.
void fault_record() noexcept;

// The same for a segmentation fault during a termination's clean-up: what
// that clean-up had not removed yet. Async-signal-safe.
void cleanup_fault_record() noexcept;

// The end of the run with async-signal-safe calls only: every process below
// the module is ended (SIGTERM, then SIGKILL after `grace_ms`), `what_is_left`
// (when given) writes its record, then the termination record; the records
// reach the standard streams before the log file is tried; exit status 17.
[[noreturn]] void end_run(int grace_ms, void (*what_is_left)()) noexcept;

}  // namespace termination_deadline
}  // namespace module
}  // namespace kelvomar

#endif
