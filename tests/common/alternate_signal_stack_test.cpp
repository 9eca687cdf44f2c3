// A thread's alternate signal stack: made and given to the thread with the
// object, the thread's earlier one back when it goes; and what it is for: a
// thread whose stack overflowed runs its SIGSEGV handler there, where without
// one the process ends by the signal. The overflows run in a child process.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/alternate_signal_stack.h"
#include "tests/support/fault_trigger.h"
#include "tests/support/in_child.h"

namespace {

using kelvomar::alternate_signal_stack;

TEST(AlternateSignalStack, GivenToTheThreadWhileItLivesAndTheEarlierOneAfterwards)
{
    stack_t before{};
    ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
    {
        const alternate_signal_stack stack;
        ASSERT_TRUE(stack.installed());
        stack_t now{};
        ASSERT_EQ(::sigaltstack(nullptr, &now), 0);
        EXPECT_EQ(now.ss_flags & SS_DISABLE, 0);
        EXPECT_NE(now.ss_sp, before.ss_sp);
        EXPECT_GE(now.ss_size, alternate_signal_stack::kSize);
        // Mapped and writable from its lowest usable byte to its top.
        static_cast<volatile char*>(now.ss_sp)[0] = 1;
        static_cast<volatile char*>(now.ss_sp)[now.ss_size - 1] = 1;
    }
    stack_t after{};
    ASSERT_EQ(::sigaltstack(nullptr, &after), 0);
    EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
    if ((before.ss_flags & SS_DISABLE) == 0) {
        EXPECT_EQ(after.ss_sp, before.ss_sp);
        EXPECT_EQ(after.ss_size, before.ss_size);
    }
}

// Exit statuses of the child: the handler ran on the alternate stack, or on
// the thread's own.
constexpr int kOnItsOwnStack = 42;
constexpr int kOnTheThreadsStack = 43;

void report_where(int)
{
    stack_t stack{};
    ::sigaltstack(nullptr, &stack);
    ::_exit((stack.ss_flags & SS_ONSTACK) != 0 ? kOnItsOwnStack : kOnTheThreadsStack);
}

// A thread that recurses until its stack overflows, with or without an
// alternate stack of its own.
void* overflow(void* with_stack)
{
    if (with_stack != nullptr) {
        const alternate_signal_stack stack;
        kevra_test::fault_trigger::descend(nullptr);
    } else {
        kevra_test::fault_trigger::descend(nullptr);
    }
    return nullptr;
}

// The child's exit status after a thread of its own overflowed its stack;
// -1 when the child ended by a signal or did not end.
int overflow_in_child(bool with_stack)
{
    return kevra_test::exit_status_in_child(60, [with_stack] {
        // A child that the signal ends leaves no core file.
        const struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction action {};
        action.sa_handler = &report_where;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(SIGSEGV, &action, nullptr);
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes, 512 * 1024);
        pthread_t thread;
        static int marker = 0;
        if (::pthread_create(&thread, &attributes, &overflow, with_stack ? &marker : nullptr) != 0) {
            return 1;
        }
        ::pthread_join(thread, nullptr);
        return 2;  // the recursion ended: it must not
    });
}

TEST(AlternateSignalStack, AThreadWhoseStackOverflowedRunsItsHandlerThere)
{
    EXPECT_EQ(overflow_in_child(true), kOnItsOwnStack);
}

TEST(AlternateSignalStack, WithoutOneTheOverflowEndsTheProcessByTheSignal)
{
    EXPECT_EQ(overflow_in_child(false), -1);
}

}  // namespace
