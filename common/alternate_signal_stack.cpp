// A stack of its own for a thread's signal handlers.
#include "common/alternate_signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kelvomar {

namespace {

std::size_t page_size() noexcept
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

}  // namespace

alternate_signal_stack::alternate_signal_stack() noexcept : owner_(::pthread_self())
{
    const std::size_t guard = page_size();
    std::size_t usable = kSize;
    const long least = ::sysconf(_SC_MINSIGSTKSZ);
    if (least > 0 && usable < static_cast<std::size_t>(least) * 4) {
        usable = static_cast<std::size_t>(least) * 4;
    }
    usable = (usable + guard - 1) / guard * guard;
    // Touched now (MAP_POPULATE): a handler never waits for memory the
    // system may not have any more.
    void* mapping = ::mmap(nullptr, usable + guard, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_POPULATE, -1, 0);
    if (mapping == MAP_FAILED) {
        return;
    }
    // The stack grows down: its lowest page faults instead of running into
    // whatever lies below.
    if (::mprotect(mapping, guard, PROT_NONE) != 0) {
        ::munmap(mapping, usable + guard);
        return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = usable;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, &previous_) != 0) {
        ::munmap(mapping, usable + guard);
        return;
    }
    mapping_ = mapping;
    mapped_ = usable + guard;
    installed_ = true;
}

alternate_signal_stack::~alternate_signal_stack()
{
    if (!installed_ || !::pthread_equal(owner_, ::pthread_self())) {
        return;
    }
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0) {
        return;  // a handler runs on it: it stays
    }
    // The earlier one as it was set: only its disabling (or automatic
    // disarming) flag is one that can be set again.
    stack_t earlier = previous_;
    if ((previous_.ss_flags & SS_DISABLE) != 0) {
        earlier = stack_t{};
        earlier.ss_flags = SS_DISABLE;
    } else {
#ifdef SS_AUTODISARM
        earlier.ss_flags = previous_.ss_flags & SS_AUTODISARM;
#else
        earlier.ss_flags = 0;
#endif
    }
    if (::sigaltstack(&earlier, nullptr) != 0) {
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        if (::sigaltstack(&none, nullptr) != 0) {
            return;  // still the thread's: it stays
        }
    }
    ::munmap(mapping_, mapped_);
}

}  // namespace kelvomar
