// The pause of a run and the hold of its worker.
#include "modules/run_pause.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "modules/hx_module_signal_handler.h"
#include "modules/hx_module_universal.h"
#include "modules/signal_receiver.h"

namespace kelvomar {
namespace module {
namespace run_pause {

namespace {

pthread_t g_worker_thread;
std::atomic<bool> g_worker_known{false};
// The continue count at the stop that the current hold stands for.
std::atomic<long> g_hold_mark{0};
// Set when the termination goes on without a worker that did not come to
// rest: the hold then lasts for good.
std::atomic<bool> g_worker_frozen{false};

// Continues seen so far, and the count at the last stop (-1: none pending).
std::atomic<long> g_continues{0};
std::atomic<long> g_stop_mark{-1};

// The hold of a paused worker: sleeps until a continue came after the stop it
// stands for, a termination was requested or the worker was released (the
// run is ending; the continue may never be taken). A worker that the
// termination went on without is held here for good: it runs nothing of its
// own any more.
void hold_handler(int, siginfo_t* info, void*)
{
    // A hold signal from another process is not a hold.
    if (!signal_receiver::sent_by_this_process(info)) {
        return;
    }
    const int saved = errno;
    const long mark = g_hold_mark.load();
    while (g_worker_frozen.load() || (g_worker_known.load() && !continued_since(mark) &&
                                      !HxModuleSignalHandler::termination_requested())) {
        struct timespec pause {0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    errno = saved;
}

}  // namespace

int hold_signal() noexcept
{
    return SIGRTMIN;
}

void bind_worker() noexcept
{
    g_worker_thread = ::pthread_self();
    g_worker_known = true;
    struct sigaction action {};
    action.sa_sigaction = &hold_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(hold_signal(), &action, nullptr);
}

void release_worker() noexcept
{
    g_worker_known = false;
}

void unbind_worker() noexcept
{
    g_worker_known = false;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(hold_signal(), &action, nullptr);
}

void mark_stop() noexcept
{
    g_stop_mark = g_continues.load();
}

void mark_continue() noexcept
{
    ++g_continues;
}

long take_stop_mark() noexcept
{
    const long mark = g_stop_mark.exchange(-1);
    return mark >= 0 ? mark : g_continues.load();
}

bool continued_since(long mark) noexcept
{
    return g_continues.load() != mark;
}

void pause_run(HxModuleUniversal* module)
{
    if (module == nullptr || HxModuleSignalHandler::termination_requested()) {
        return;
    }
    // The mark was taken when the stop was noted: a continue that came since
    // (it may be the next one noted) ends this pause before it begins.
    const long mark = take_stop_mark();
    module->send_signal_to_hxfd(SIGTSTP);
    // A termination requested meanwhile goes first: no pause record before it.
    // A run that has begun to end is not paused any more: the stop reached
    // the engine, if one still ran, and the run ends by itself.
    if (HxModuleSignalHandler::termination_requested() || !g_worker_known.load()) {
        return;
    }
    module->set_to_pause();
    if (!continued_since(mark) && !HxModuleSignalHandler::termination_requested() && g_worker_known.load()) {
        g_hold_mark = mark;
        ::pthread_kill(g_worker_thread, hold_signal());
    }
}

void continue_run(HxModuleUniversal* module)
{
    if (module == nullptr) {
        return;
    }
    module->continue_working();
    module->send_signal_to_hxfd(SIGCONT);
}

void freeze_worker() noexcept
{
    g_worker_frozen = true;
    if (g_worker_known.load()) {
        ::pthread_kill(g_worker_thread, hold_signal());
    }
}

bool worker_frozen() noexcept
{
    return g_worker_frozen.load();
}

bool worker_known() noexcept
{
    return g_worker_known.load();
}

}  // namespace run_pause
}  // namespace module
}  // namespace kelvomar
