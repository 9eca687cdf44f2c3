#ifndef KEVRA_MODULES_HX_MODULE_SIGNAL_HANDLER_H
#define KEVRA_MODULES_HX_MODULE_SIGNAL_HANDLER_H

#include <signal.h>

#include <memory>
#include <thread>

#include "common/alternate_signal_stack.h"

class HxModuleUniversal;

// Process-wide handling of SIGINT, SIGTERM, SIGHUP, SIGSEGV (shut down with 17),
// SIGTSTP / SIGCONT (pause and resume the module and the engine) and SIGPIPE
// (ignored), bound to the one module object of the process. The signals that
// end, stop and continue a run are taken by a thread that never waits on a
// file system (modules/signal_receiver.h); threads of the handler object act
// on them in ordinary code (see common/termination.h, modules/run_pause.h,
// modules/termination_deadline.h). A SIGSEGV that a process sends ends the
// run as SIGTERM does; one the kernel raises for a memory fault (a stack
// overflow among them: every thread of the run has an alternate signal stack)
// ends it without a clean-up.
class HxModuleSignalHandler {
public:
    // How long the clean-up of a termination may take before the module ends
    // without finishing it: the processes below it are ended, an Error record
    // names the command that was ended and what is left behind, then the
    // termination record; exit status 17. In seconds.
    static constexpr unsigned kDefaultShutdownTimeLimit = 60;

    // Creates the handler object for `module`; the caller owns it. Never fails.
    static std::unique_ptr<HxModuleSignalHandler> init(HxModuleUniversal* module);

    // Binds the handlers to `module`, keeps every process the run starts
    // below it (common/run_processes.h), gives the calling thread an
    // alternate signal stack and makes it the worker, blocks the signals that
    // the receiving thread takes in it (so in every thread made later; not
    // SIGSEGV, which the receiving thread also takes), starts the
    // pause-watching, clean-up and receiving threads (each with an alternate
    // signal stack of its own) and installs the handlers (sigaction), in the
    // order SIGINT, SIGTERM, SIGSEGV (memory_fault_handler, on the alternate
    // stack), SIGTSTP, SIGCONT, SIGPIPE, SIGHUP.
    explicit HxModuleSignalHandler(HxModuleUniversal* module);
    // Closes the worker (never returns when a termination has begun) and ends
    // its pauses (no stop holds it any more), ends the pause-watching and
    // clean-up threads, ends and collects what is still below the module,
    // then ends the receiving thread and puts the seven signals back to their
    // default dispositions, in the same order. The worker gets its signal
    // mask back, with the signals that end, stop and continue a run still
    // blocked: one that comes after the run changes nothing before the exit.
    // Its alternate signal stack goes last.
    ~HxModuleSignalHandler();

    HxModuleSignalHandler(const HxModuleSignalHandler&) = delete;
    HxModuleSignalHandler& operator=(const HxModuleSignalHandler&) = delete;

    // SIGINT, SIGTERM, SIGHUP and a SIGSEGV that a process sent (taken by
    // the receiving thread, or a handler's on a thread that does not block
    // them): begins the termination, starts its deadline and wakes the
    // clean-up's thread, which ends the processes below the module, runs the
    // module's shutdown clean-up and exits with 17. From then on, writes to
    // standard output, standard error and the log file wait a bounded time
    // only. Any other number returns at once. Async-signal-safe.
    static void shutdown_handler(int signal);
    // SIGSEGV, on the alternate signal stack of the thread that takes it.
    // One that a process sent (kill, tgkill, sigqueue) leaves memory intact:
    // shutdown_handler ends the run with its clean-up. One that the kernel
    // raised for a memory fault of this thread (a stack overflow among them)
    // leaves nothing to be trusted: only the processes below the module are
    // ended (raw system calls), an Error record of the fault that names what
    // the run leaves and the termination record are written (with write(2))
    // before the exit with 17; no clean-up runs. That end, like the
    // clean-up's deadline, is bounded as a whole by the last resort
    // (modules/termination_deadline.h). Other numbers return at once.
    // Async-signal-safe.
    static void memory_fault_handler(int signal, siginfo_t* info, void* context);
    // SIGTSTP: notes the stop for the pause-watching thread, which forwards it
    // to the engine, writes the record and holds the worker until SIGCONT or
    // a termination request; other numbers return at once. Async-signal-safe.
    static void pause_handler(int signal);
    // SIGCONT: counts the continue (a held worker goes on) and notes it for
    // the pause-watching thread, which writes the record and forwards it to
    // the engine; other numbers return at once. Async-signal-safe.
    static void continue_handler(int signal);
    // SIGPIPE: does nothing, so that a closed pipe does not end the module.
    static void sigpipe_handler(int signal);

    // True once a termination has begun its clean-up.
    static bool shutting_down();
    // True once a termination signal has arrived (also before its clean-up
    // began). Async-signal-safe.
    static bool termination_requested();
    // Sets the time limit of a termination's clean-up (at least one second).
    static void set_shutdown_time_limit(unsigned seconds);

    // Pause bookkeeping between the stop and continue signals, which may come
    // in quick succession: a continue that arrives after mark_stop ends the
    // pause that follows it, even when it comes before the pause has begun.
    static void mark_stop();
    static void mark_continue();
    // The continue count at the last mark_stop (consumed), or the current count
    // when no stop is pending.
    static long take_stop_mark();
    // True when a continue came after `mark` was taken.
    static bool continued_since(long mark);

    static HxModuleUniversal* module_ptr_;

private:
    // The pause-watching thread: pauses and continues the run on the stops
    // and continues noted on `read_fd`, until a zero byte.
    static void watch_pauses(int read_fd);
    // The clean-up's thread: waits for the termination noted on `read_fd`
    // and carries it out (never returns then); returns at a zero byte.
    static void watch_termination(int read_fd);
    // Ends the run after `signal`: children, clean-up, record, exit 17.
    [[noreturn]] static void terminate_run(int signal);
    // Ends the run after a memory fault of the calling thread: no clean-up.
    [[noreturn]] static void end_on_fault();

    // The worker's stack for the SIGSEGV of its stack's overflow; made
    // before the handlers are installed, freed after they are gone.
    kelvomar::alternate_signal_stack fault_stack_;

    // The pipes that wake the two threads, and the write ends that were in
    // use before this object (put back when it goes).
    int pause_pipe_[2] = {-1, -1};
    int cleanup_pipe_[2] = {-1, -1};
    int previous_pause_fd_ = -1;
    int previous_cleanup_fd_ = -1;
    std::thread pause_watcher_;
    std::thread cleanup_thread_;
    // The worker's signal mask before this object.
    sigset_t previous_mask_{};
};

#endif
