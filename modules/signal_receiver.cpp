// The thread that takes the signals of a run.
#include "modules/signal_receiver.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/alternate_signal_stack.h"
#include "common/running_time.h"
#include "modules/termination_deadline.h"

namespace kelvomar {
namespace module {
namespace signal_receiver {

namespace {

std::atomic<bool> g_stopping{false};
std::thread* g_thread = nullptr;

void receive(sigset_t taken, void (*act)(int, const siginfo_t&))
{
    ::pthread_setname_np(::pthread_self(), "signals");
    const alternate_signal_stack fault_stack;
    while (!g_stopping.load()) {
        const int length = running_time::kSliceMs;
        struct timespec slice {0, static_cast<long>(length) * 1000 * 1000};
        const long long started = running_time::now_ms();
        siginfo_t info{};
        const int signal = ::sigtimedwait(&taken, &info, &slice);
        if (signal > 0) {
            act(signal, info);
        }
        // A stop of the process costs at most this one slice.
        termination_deadline::tick(running_time::charged_ms(started, length));
    }
}

}  // namespace

bool start(const sigset_t& taken, void (*act)(int, const siginfo_t&)) noexcept
{
    if (g_thread != nullptr) {
        return true;
    }
    g_stopping = false;
    try {
        g_thread = new std::thread(&receive, taken, act);
    } catch (...) {
        g_thread = nullptr;
    }
    return g_thread != nullptr;
}

bool sent_by_this_process(const siginfo_t* info) noexcept
{
    return info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid();
}

bool sent_by_a_process(const siginfo_t* info) noexcept
{
    // Codes above zero are the kernel's own (SI_KERNEL and the fault codes).
    return info != nullptr && info->si_code <= 0;
}

void stop() noexcept
{
    if (g_thread == nullptr) {
        return;
    }
    g_stopping = true;
    if (g_thread->joinable()) {
        g_thread->join();
    }
    delete g_thread;
    g_thread = nullptr;
}

}  // namespace signal_receiver
}  // namespace module
}  // namespace kelvomar
