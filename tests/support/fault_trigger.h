#pragma once
// Real memory faults on demand, for the test builds of the module (the test
// module of tests/modules/signal_roles.cpp and the program's test build,
// tests/faulting): a signal sent to one thread of such a process makes that
// thread fault where it is, as a bug of its own would. The kernel then raises
// SIGSEGV on that thread: a memory fault, not a signal a process sent.
//   kWriteFault     a write through a null pointer
//   kStackOverflow  a recursion that runs until the thread's stack overflows
// The trigger's handler runs on the thread's own stack (no SA_ONSTACK), as
// the code it interrupts does. The trigger signals are two that the module
// handles nowhere and that no thread of it blocks (its log file's thread
// blocks all but these and SIGILL and SIGSEGV), and that a thread sanitizer
// runs at once rather than when the thread next calls into the C library.

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace kevra_test {
namespace fault_trigger {

constexpr int kWriteFault = SIGFPE;
constexpr int kStackOverflow = SIGBUS;

// Read at run time, so that the compiler can neither see the null pointer
// nor the recursion's end (which never comes).
inline int* volatile g_nowhere = nullptr;
inline volatile int g_no_end = 1;
inline char* volatile g_deepest = nullptr;

// One frame of a few hundred bytes, touched at both ends: the frames follow
// each other closely enough that none can step over a stack's guard page.
// Its address escapes, so no frame can be folded into a loop.
__attribute__((noinline)) inline int descend(char* above)
{
    char frame[384];
    frame[0] = above != nullptr ? static_cast<char>(above[0] + 1) : 0;
    frame[sizeof frame - 1] = frame[0];
    g_deepest = frame;
    if (g_no_end == 0) {
        return frame[0];
    }
    const int below = descend(frame);
    g_deepest = frame;
    return below + frame[sizeof frame - 1];
}

inline void fault(int signal)
{
    // SIGSEGV is not blocked here (the handler blocks nothing), unless a
    // sanitizer runs the handler with every signal blocked: a fault with
    // SIGSEGV blocked would end the process by the signal, handler or not.
    sigset_t segv;
    sigemptyset(&segv);
    sigaddset(&segv, SIGSEGV);
    ::pthread_sigmask(SIG_UNBLOCK, &segv, nullptr);
    if (signal == kStackOverflow) {
        descend(nullptr);
    } else {
        *g_nowhere = signal;
    }
}

// Installs the trigger's handlers for both signals.
inline void install() noexcept
{
    for (const int signal : {kWriteFault, kStackOverflow}) {
        struct sigaction action {};
        action.sa_handler = &fault;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace fault_trigger
}  // namespace kevra_test
