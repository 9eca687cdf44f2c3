// Process-wide signal handling bound to the one module object of the process.
//
// Who takes what (each piece in a file of its own):
// - SIGINT, SIGTERM, SIGHUP, SIGTSTP and SIGCONT are blocked in the worker and so in
//   every thread it makes; one thread takes them (modules/signal_receiver.h)
//   and never waits on a file system, so a termination begins at once
//   whatever the worker is stuck in. Their handlers stay installed for a
//   thread that did not block them; both paths act the same way (below).
// - A termination signal begins the termination, starts its deadline (counted
//   in running time, modules/termination_deadline.h) and wakes the clean-up's
//   thread: it ends the processes below the module, waits a bounded time for
//   the worker to stand still at a safe point (common/termination.h) and goes
//   on without it otherwise (held for good, the log file given up: its
//   file system may be what holds it), runs the module's clean-up, writes the
//   record and exits with 17.
// - A stop or continue wakes the pause-watching thread, which forwards it to
//   the engine, writes the record and holds or releases the worker
//   (modules/run_pause.h). A stalled record there never holds a termination.
// - When the run ends (this object goes), the pauses end first: nothing that
//   follows waits for a continue, which only the receiving thread takes and
//   only until it ends. The signals it took stay blocked after it: one that
//   comes before the process exits changes neither the run nor its status.
// - A SIGSEGV that a process sent (kill, tgkill, sigqueue) is a termination
//   signal like SIGTERM: memory is intact. No thread may block SIGSEGV (the
//   kernel ends a process whose thread faults with it blocked), so a sent one
//   may land on any thread: its handler there only begins the termination,
//   as above, and the receiving thread waits for it too, so one that finds
//   the worker held in a call on a stalled file system is taken there.
// - A memory fault (a SIGSEGV the kernel raised) leaves nothing to be
//   trusted: the processes below the module are ended with raw system calls,
//   an Error record that names the fault and what the run leaves, then the
//   termination record, are written with write(2) (modules/signal_log.h) and
//   the run exits with 17, without a clean-up; the last resort bounds that
//   end. Every thread of the run has an alternate signal stack
//   (common/alternate_signal_stack.h) on which that handler runs, so a stack
//   that overflowed ends the run the same way.
#include "modules/hx_module_signal_handler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "common/hx_logger.h"
#include "common/leftovers.h"
#include "common/log_file_writer.h"
#include "common/output_lines.h"
#include "common/run_processes.h"
#include "common/stream_write.h"
#include "common/termination.h"
#include "modules/hx_module_universal.h"
#include "modules/run_pause.h"
#include "modules/signal_log.h"
#include "modules/signal_receiver.h"
#include "modules/termination_deadline.h"

HxModuleUniversal* HxModuleSignalHandler::module_ptr_ = nullptr;

namespace {

namespace deadline = kelvomar::module::termination_deadline;
namespace run_pause = kelvomar::module::run_pause;

// The signals handled while a handler object exists, in installation order.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGSEGV, SIGTSTP, SIGCONT, SIGPIPE, SIGHUP};

// How long the termination lets the worker take in how its last command ended
// before it holds it where it waits.
constexpr std::chrono::milliseconds kWorkerSettleTime{3000};

// How long the processes below the module get to end on SIGTERM after a
// segmentation fault before they are killed, in milliseconds.
constexpr int kCrashChildGraceMs = 1000;

// Set once the segmentation fault handler runs: a fault inside it ends the
// process at once.
volatile sig_atomic_t g_crash_handling = 0;

// A termination signal has arrived: a pause ends on it.
std::atomic<bool> g_termination_requested{false};

// The write ends of the pipes that wake the pause-watching thread and the
// clean-up's thread of the newest handler object; a zero byte tells a thread
// to end.
std::atomic<int> g_pause_fd{-1};
std::atomic<int> g_cleanup_fd{-1};

// The signals the receiving thread takes, blocked in every other thread.
constexpr int kTakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

sigset_t taken_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kTakenSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

// What the receiving thread waits for: those, and a SIGSEGV sent to the
// process, which no thread blocks.
sigset_t received_signals()
{
    sigset_t set = taken_signals();
    sigaddset(&set, SIGSEGV);
    return set;
}

void note_to(int fd, unsigned char byte)
{
    const int saved = errno;
    if (fd >= 0) {
        const ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void install(int signal, void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No handler is ever held inside: the hold of a paused worker comes after it.
    sigaddset(&action.sa_mask, run_pause::hold_signal());
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
}

// SIGSEGV: on the thread's alternate stack (a stack that overflowed has no
// room left), with what the kernel tells of its origin; a fault inside its
// own handler comes to it again (SA_NODEFER) and ends the process at once.
void install_fault_handler()
{
    struct sigaction action {};
    action.sa_sigaction = &HxModuleSignalHandler::memory_fault_handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, run_pause::hold_signal());
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER;
    ::sigaction(SIGSEGV, &action, nullptr);
}

void restore_default(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// The signal taken by the receiving thread, acted on as its handler would.
void act_on(int signal, const siginfo_t& info)
{
    switch (signal) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
        HxModuleSignalHandler::shutdown_handler(signal);
        break;
    case SIGSEGV: {
        // Sent to the process (the kernel raises a fault on the faulting
        // thread only); judged as its handler judges it all the same.
        siginfo_t copy = info;
        HxModuleSignalHandler::memory_fault_handler(signal, &copy, nullptr);
        break;
    }
    case SIGTSTP:
        HxModuleSignalHandler::pause_handler(signal);
        break;
    case SIGCONT:
        HxModuleSignalHandler::continue_handler(signal);
        break;
    default:
        break;
    }
}

// Makes a pipe whose write end never blocks a handler; false when it can't.
bool make_notify_pipe(int (&ends)[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads the next byte noted on `fd`; 0 when the thread is to end.
unsigned char next_note(int fd)
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 1 ? byte : 0;
    }
}

void close_pipe(int (&ends)[2])
{
    for (int& fd : ends) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

}  // namespace

bool HxModuleSignalHandler::shutting_down()
{
    return kelvomar::termination::begun();
}

bool HxModuleSignalHandler::termination_requested()
{
    return g_termination_requested.load() || kelvomar::termination::begun();
}

void HxModuleSignalHandler::mark_stop()
{
    run_pause::mark_stop();
}

void HxModuleSignalHandler::mark_continue()
{
    run_pause::mark_continue();
}

long HxModuleSignalHandler::take_stop_mark()
{
    return run_pause::take_stop_mark();
}

bool HxModuleSignalHandler::continued_since(long mark)
{
    return run_pause::continued_since(mark);
}

void HxModuleSignalHandler::set_shutdown_time_limit(unsigned seconds)
{
    deadline::set_limit(seconds);
}

std::unique_ptr<HxModuleSignalHandler> HxModuleSignalHandler::init(HxModuleUniversal* module)
{
    return std::make_unique<HxModuleSignalHandler>(module);
}

HxModuleSignalHandler::HxModuleSignalHandler(HxModuleUniversal* module)
{
    module_ptr_ = module;
    kelvomar::run_processes::keep_below();  // before the run starts any process
    kelvomar::module::signal_log::prepare();
    kelvomar::termination::register_worker();
    run_pause::bind_worker();
    deadline::install();
    // From here on the signals that end, stop and continue the run reach the
    // receiving thread only: every thread made from now on inherits the mask.
    const sigset_t taken = taken_signals();
    ::pthread_sigmask(SIG_BLOCK, &taken, &previous_mask_);
    if (make_notify_pipe(pause_pipe_)) {
        try {
            pause_watcher_ = std::thread(&HxModuleSignalHandler::watch_pauses, pause_pipe_[0]);
            previous_pause_fd_ = g_pause_fd.exchange(pause_pipe_[1]);
        } catch (...) {
            // Without the thread a pause is noted and not acted upon.
        }
    }
    if (make_notify_pipe(cleanup_pipe_)) {
        try {
            cleanup_thread_ = std::thread(&HxModuleSignalHandler::watch_termination, cleanup_pipe_[0]);
            previous_cleanup_fd_ = g_cleanup_fd.exchange(cleanup_pipe_[1]);
        } catch (...) {
            // Without the thread a termination is noted and not acted upon.
        }
    }
    if (!kelvomar::module::signal_receiver::start(received_signals(), &act_on)) {
        // Without the receiving thread the signals reach the handlers below
        // (on the worker), which act the same way; no deadline is counted.
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    }
    // Interrupted system calls (the reads of the engine's output among them)
    // go on after a caught SIGPIPE.
    install(SIGINT, &HxModuleSignalHandler::shutdown_handler, SA_RESTART);
    install(SIGTERM, &HxModuleSignalHandler::shutdown_handler, SA_RESTART);
    install_fault_handler();
    install(SIGTSTP, &HxModuleSignalHandler::pause_handler, SA_RESTART);
    install(SIGCONT, &HxModuleSignalHandler::continue_handler, SA_RESTART);
    install(SIGPIPE, &HxModuleSignalHandler::sigpipe_handler, SA_RESTART);
    // A hangup ends the run as SIGTERM does, with its clean-up, instead of
    // killing it where it stands: the kernel sends SIGHUP (and SIGCONT) to a
    // stopped run whose process group is left without a parent in its
    // session, as an agent that runs it from a service leaves it.
    install(SIGHUP, &HxModuleSignalHandler::shutdown_handler, SA_RESTART);
}

HxModuleSignalHandler::~HxModuleSignalHandler()
{
    // A termination that has begun goes on without the worker; otherwise none
    // begins from here on.
    kelvomar::termination::close_worker();
    // The run is ending: no stop holds the worker any more, and a hold asked
    // for already ends at once. Nothing below waits for a continue, which
    // only the receiving thread takes, and only until it ends.
    run_pause::release_worker();
    int pause_fd = pause_pipe_[1];
    g_pause_fd.compare_exchange_strong(pause_fd, previous_pause_fd_);
    int cleanup_fd = cleanup_pipe_[1];
    g_cleanup_fd.compare_exchange_strong(cleanup_fd, previous_cleanup_fd_);
    // The threads end at the zero byte, while the receiving thread still
    // takes the signals: a termination signal bounds what they may still be
    // writing. The pause-watching one is at most in a stop's or continue's
    // record (written as the worker's own records are) or forwarding the
    // signal to the engine, which does not block; the clean-up's thread is
    // idle, as no termination begins any more.
    if (pause_watcher_.joinable()) {
        note_to(pause_pipe_[1], 0);
        pause_watcher_.join();
    }
    if (cleanup_thread_.joinable()) {
        note_to(cleanup_pipe_[1], 0);
        cleanup_thread_.join();
    }
    kelvomar::run_processes::end_left_over();
    // Until here a stop, a continue or a termination signal is taken and comes
    // to nothing (the run ends by itself). From here on those signals stay
    // blocked in the worker, the one thread left: one that comes before the
    // process exits stays pending, so the run ends with what its work gave,
    // neither stopped nor ended by a signal's default action.
    const sigset_t taken = taken_signals();
    ::pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    kelvomar::module::signal_receiver::stop();
    for (const int signal : kHandledSignals) {
        restore_default(signal);
    }
    sigset_t final_mask = previous_mask_;
    for (const int signal : kTakenSignals) {
        sigaddset(&final_mask, signal);
    }
    ::pthread_sigmask(SIG_SETMASK, &final_mask, nullptr);
    deadline::uninstall();
    run_pause::unbind_worker();
    close_pipe(pause_pipe_);
    close_pipe(cleanup_pipe_);
}

void HxModuleSignalHandler::shutdown_handler(int signal)
{
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGSEGV) {
        // From now on no write waits for a reader of standard output or
        // standard error without bound, nor for the lock of a stuck writer,
        // nor for the log file.
        kelvomar::stream_write::bound_waits();
        g_termination_requested = true;
        // Neither step can wait: the deadline stands before anything that
        // could (a lock, a command, a log record).
        if (kelvomar::termination::begin()) {
            deadline::start();
            note_to(g_cleanup_fd, static_cast<unsigned char>(signal));
        }
    }
}

void HxModuleSignalHandler::memory_fault_handler(int signal, siginfo_t* info, void* /*context*/)
{
    if (signal != SIGSEGV) {
        return;
    }
    if (kelvomar::module::signal_receiver::sent_by_a_process(info)) {
        // Memory is intact: a termination like SIGTERM's, whichever thread
        // took it (this one only notes it and goes on).
        shutdown_handler(signal);
        return;
    }
    end_on_fault();
}

void HxModuleSignalHandler::end_on_fault()
{
    // From now on no write waits for a reader of standard output or
    // standard error without bound, nor for the lock of a stuck writer, nor
    // for the log file.
    kelvomar::stream_write::bound_waits();
    if (g_crash_handling != 0) {
        ::_exit(deadline::kTerminatedStatus);
    }
    g_crash_handling = 1;
    if (!deadline::claim_end()) {
        deadline::hold_for_good();  // the deadline ends the run already
    }
    deadline::ending_began();
    const bool in_cleanup = kelvomar::termination::begun();
    if (!in_cleanup) {
        // The fault may be another thread's while the worker runs: the
        // worker starts nothing more and stops at its next safe point.
        kelvomar::termination::begin();
    }
    // The engine or a running command must not outlive the module; the
    // Error record says that the run ended on the fault and names what stays.
    deadline::end_run(kCrashChildGraceMs, in_cleanup ? &deadline::cleanup_fault_record : &deadline::fault_record);
}

void HxModuleSignalHandler::watch_pauses(int read_fd)
{
    ::pthread_setname_np(::pthread_self(), "pauses");
    const kelvomar::alternate_signal_stack fault_stack;
    for (;;) {
        const unsigned char byte = next_note(read_fd);
        if (byte == 0) {
            return;
        }
        if (byte == SIGTSTP) {
            run_pause::pause_run(module_ptr_);
        } else if (byte == SIGCONT) {
            run_pause::continue_run(module_ptr_);
        }
    }
}

void HxModuleSignalHandler::watch_termination(int read_fd)
{
    ::pthread_setname_np(::pthread_self(), "clean-up");
    const kelvomar::alternate_signal_stack fault_stack;
    deadline::set_cleanup_thread();
    const unsigned char byte = next_note(read_fd);
    if (byte != 0) {
        terminate_run(byte);
    }
}

void HxModuleSignalHandler::terminate_run(int /*signal*/)
{
    namespace termination = kelvomar::termination;
    // A platform command that names what it made is given a bounded time to
    // finish (its output names the object); then every process below the
    // module is ended, that command too.
    termination::wait_for_uninterrupted(termination::kNamingCommandGrace);
    termination::end_child_processes();
    if (!termination::wait_for_worker(kWorkerSettleTime) && run_pause::worker_known()) {
        // The worker is stuck in a call of its own (common/termination.h):
        // the clean-up goes on without it, and it is held for good as soon as
        // it comes back from that call, so that it makes nothing more. Its
        // call may be in the log's file system: the log file is given up.
        kelvomar::log_file_writer::give_up();
        run_pause::freeze_worker();
        kelvomar::module::signal_log::error(
            "The module's work is stuck in a call of its own: the termination goes on without it, and the log "
            "file is given up for the rest of the run (that call may be in the log's file system)",
            nullptr, nullptr);
    }
    if (module_ptr_ != nullptr) {
        module_ptr_->handle_shutdown_signal();
        // What the clean-up could not remove (each failure said why) is
        // named for removal by hand, as the deadline's record does.
        const char* left = kelvomar::leftovers::signal_text();
        if (*left != '\0') {
            kelvomar::module::signal_log::error(
                "Module termination clean-up could not remove everything the run made.", " Left behind: ", left);
        }
    }
    // Every command of the clean-up has been waited for; a process that is
    // still below the module (one the ended commands left) does not outlive it.
    kelvomar::run_processes::end_all_from_handler(deadline::kDeadlineChildGraceMs);
    // The record and the flush wait for their streams, the output lock and
    // the log file a bounded time only (a termination is under way). What can
    // still block is ended by the deadline, which stays armed.
    if (run_pause::worker_frozen()) {
        // The held worker may hold the output lock and a log destination's
        // mutex for good: the record goes as a handler's does, without them.
        kelvomar::module::signal_log::info("Module was terminated. PID: ", ::getpid(), "");
    } else {
        HxLogStream(HxLogLvl::Info) << "Module was terminated. PID: " << ::getpid() << std::endl;
    }
    // The running operation is not unwound; what the agent reads is flushed,
    // as far as its reader takes it.
    kelvomar::output::flush_standard_streams();
    ::_exit(deadline::kTerminatedStatus);
}

void HxModuleSignalHandler::pause_handler(int signal)
{
    if (signal != SIGTSTP || module_ptr_ == nullptr || termination_requested()) {
        return;
    }
    // Taken before the continue that may follow at once: a continue is
    // counted after this mark, so it ends the pause that this stop begins.
    mark_stop();
    note_to(g_pause_fd, static_cast<unsigned char>(SIGTSTP));
}

void HxModuleSignalHandler::continue_handler(int signal)
{
    if (signal != SIGCONT || module_ptr_ == nullptr) {
        return;
    }
    // Counted here, so that a held worker goes on at once, whatever the
    // thread that writes the record is waiting for.
    mark_continue();
    note_to(g_pause_fd, static_cast<unsigned char>(SIGCONT));
}

void HxModuleSignalHandler::sigpipe_handler(int /*signal*/)
{
}
