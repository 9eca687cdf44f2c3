// The deadline of a termination's clean-up and the last resort.
#include "modules/termination_deadline.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "common/leftovers.h"
#include "common/log_file_writer.h"
#include "common/run_processes.h"
#include "common/termination.h"
#include "modules/hx_module_signal_handler.h"
#include "modules/signal_log.h"
#include "modules/signal_receiver.h"

namespace kelvomar {
namespace module {
namespace termination_deadline {

namespace {

enum phase : int {
    kIdle = 0,      // no termination
    kCounting = 1,  // the clean-up runs; the deadline counts
    kHandedOver = 2,  // the deadline passed; the clean-up's thread is to end the run
    kEnding = 3     // a handler ends the run; the last resort counts
};

std::atomic<int> g_phase{kIdle};
std::atomic<unsigned> g_limit_seconds{HxModuleSignalHandler::kDefaultShutdownTimeLimit};
std::atomic<long> g_cleanup_thread{0};
// Set by the one that ends the run: no second end begins.
std::atomic<bool> g_end_claimed{false};
// Running time counted in the current phase (the signal-taking thread only).
long long g_spent_ms = 0;

long current_thread() noexcept
{
    return ::syscall(SYS_gettid);
}

// The record of a clean-up that did not end in time: the command it was
// running (now ended) and what the run made and has not removed yet, for
// removal by hand.
void deadline_record()
{
    const char* command = kelvomar::termination::running_cleanup_command();
    const bool ran = *command != '\0';
    const char* left = kelvomar::leftovers::signal_text();
    const bool listed = *left != '\0';
    const char* const pieces[] = {"Module termination clean-up did not end in time",
                                  ran ? ": the command '" : nullptr,
                                  ran ? command : nullptr,
                                  ran ? "' was ended" : nullptr,
                                  "; the module ends without it.",
                                  listed ? " Left behind: " : nullptr,
                                  listed ? left : nullptr};
    signal_log::error_pieces(pieces, sizeof pieces / sizeof pieces[0]);
}

// An Error record of `what` and then what the run made and has not removed.
void left_behind_record(const char* what)
{
    const char* left = kelvomar::leftovers::signal_text();
    const bool listed = *left != '\0';
    const char* const pieces[] = {what, listed ? " Left behind: " : nullptr, listed ? left : nullptr};
    signal_log::error_pieces(pieces, sizeof pieces / sizeof pieces[0]);
}

// The deadline signal on the clean-up's thread: it starts nothing more, and
// ends the run. From another process, or on another thread, it does nothing.
void deadline_handler(int, siginfo_t* info, void*)
{
    if (!signal_receiver::sent_by_this_process(info) || current_thread() != g_cleanup_thread.load()) {
        return;
    }
    if (!claim_end()) {
        hold_for_good();  // the signal-taking thread ends the run already
    }
    g_phase = kEnding;
    end_run(kDeadlineChildGraceMs, &deadline_record);
}

}  // namespace

int deadline_signal() noexcept
{
    return SIGRTMIN + 1;
}

bool claim_end() noexcept
{
    bool expected = false;
    return g_end_claimed.compare_exchange_strong(expected, true);
}

void hold_for_good() noexcept
{
    for (;;) {
        ::pause();
    }
}

void set_limit(unsigned seconds) noexcept
{
    g_limit_seconds = seconds == 0 ? 1 : seconds;
}

unsigned limit() noexcept
{
    return g_limit_seconds.load();
}

void install() noexcept
{
    struct sigaction action {};
    action.sa_sigaction = &deadline_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    ::sigaction(deadline_signal(), &action, nullptr);
}

void uninstall() noexcept
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(deadline_signal(), &action, nullptr);
}

void set_cleanup_thread() noexcept
{
    g_cleanup_thread = current_thread();
}

void start() noexcept
{
    int expected = kIdle;
    g_phase.compare_exchange_strong(expected, kCounting);
}

void ending_began() noexcept
{
    g_phase = kEnding;
}

void tick(int charged_ms) noexcept
{
    static int counted_phase = kIdle;
    const int now = g_phase.load();
    if (now != counted_phase) {
        counted_phase = now;
        g_spent_ms = 0;
    }
    if (now == kIdle) {
        return;
    }
    g_spent_ms += charged_ms;
    if (now == kCounting && g_spent_ms >= static_cast<long long>(g_limit_seconds.load()) * 1000) {
        const long cleanup = g_cleanup_thread.load();
        int expected = kCounting;
        if (g_phase.compare_exchange_strong(expected, kHandedOver) && cleanup != 0) {
            ::syscall(SYS_tgkill, static_cast<long>(::getpid()), cleanup, static_cast<long>(deadline_signal()));
        }
        return;
    }
    if (now == kHandedOver && g_spent_ms >= kHandOverMs) {
        // The clean-up's thread did not take the signal: it is stuck in a call
        // that holds signals (a stalled file system). The run ends from here,
        // without the log file, whose file system may be the one that stalls.
        if (claim_end()) {
            g_phase = kEnding;
            kelvomar::log_file_writer::give_up();
            end_run(kDeadlineChildGraceMs, &deadline_record);
        }
        return;
    }
    if (now == kEnding && g_spent_ms >= kLastResortMs) {
        ::_exit(kTerminatedStatus);
    }
}

void fault_record() noexcept
{
    left_behind_record("Module ended on a segmentation fault (SIGSEGV); nothing was cleaned up.");
}

void cleanup_fault_record() noexcept
{
    left_behind_record(
        "Module termination clean-up ended on a segmentation fault (SIGSEGV); the module ends without it.");
}

void end_run(int grace_ms, void (*what_is_left)()) noexcept
{
    kelvomar::run_processes::end_all_from_handler(grace_ms);
    signal_log::defer_log_file();
    if (what_is_left != nullptr) {
        what_is_left();
    }
    signal_log::info("Module was terminated. PID: ", ::getpid(), "");
    signal_log::append_deferred();
    ::_exit(kTerminatedStatus);
}

}  // namespace termination_deadline
}  // namespace module
}  // namespace kelvomar
