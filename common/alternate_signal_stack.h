#ifndef KEVRA_COMMON_ALTERNATE_SIGNAL_STACK_H
#define KEVRA_COMMON_ALTERNATE_SIGNAL_STACK_H

// A stack of its own for the signal handlers of one thread that ask for one
// (SA_ONSTACK): a thread whose stack has overflowed takes the SIGSEGV of that
// overflow there, so its handler runs instead of the process ending by the
// signal. Every thread of a run has one while it runs, the main thread too.
// The stack is mapped and touched when the object is made, below it a page
// that faults, so that nothing is allocated when the handler needs it; it is
// freed only after the thread has stopped using it for its signals.

#include <pthread.h>
#include <signal.h>

#include <cstddef>

namespace kelvomar {

class alternate_signal_stack {
public:
    // Bytes of the stack a handler may use: the end of a run from a handler
    // (its fixed buffers, the walk of the processes below, the records) needs
    // a few tens of kilobytes; a sanitizer's frames around it need more.
    static constexpr std::size_t kSize = 256 * 1024;

    // Maps the stack and makes it the calling thread's alternate signal
    // stack; the one it had before is kept. Without memory for it the thread
    // keeps what it had (installed() is false). Never throws.
    alternate_signal_stack() noexcept;
    // On the thread that made it: puts the thread's earlier alternate stack
    // (or none) back first, so that no signal lands on this one any more, and
    // then frees it. When it is still in use (a handler runs on it) or the
    // caller is another thread, it is left mapped for the process's lifetime.
    ~alternate_signal_stack();

    alternate_signal_stack(const alternate_signal_stack&) = delete;
    alternate_signal_stack& operator=(const alternate_signal_stack&) = delete;

    // True when the calling thread was given this stack.
    bool installed() const noexcept { return installed_; }

private:
    void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    bool installed_ = false;
    stack_t previous_{};
    pthread_t owner_{};
};

}  // namespace kelvomar

#endif
