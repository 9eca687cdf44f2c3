// The bounded writer of the standard streams: a descriptor it cannot write
// fails at once instead of being waited for, and a process stopped inside a
// bounded write (a paused run) is not charged the time it spent stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/stream_write.h"
#include "tests/support/in_child.h"

namespace {

using kelvomar::stream_write::kStalledStreamLimitMs;

// Fills the pipe written through `fd` until it takes nothing more.
void fill(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const char piece[4096] = {};
    while (::write(fd, piece, sizeof piece) > 0) {
    }
    while (::write(fd, piece, 1) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

TEST(StreamWrite, ADescriptorNotOpenForWritingFailsAtOnce)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Unbounded waits: poll would wait for the read end to be writable for ever.
    const int status = kevra_test::exit_status_in_child(20, [&] {
        const int written = kelvomar::stream_write::write(fds[0], "line\n", 5);
        const int waited = kelvomar::stream_write::wait_writable(fds[0]);
        const int closed = kelvomar::stream_write::write(1000, "line\n", 5);
        return written == EBADF && waited == EBADF && closed == EBADF ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the write waited for the descriptor";
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(StreamWrite, TimeStoppedInsideABoundedWriteIsNotCharged)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    fill(fds[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        kelvomar::stream_write::bound_waits();
        const int result = kelvomar::stream_write::write(fds[1], "line\n", 5);
        ::_exit(result == 0 ? 0 : (result == ETIMEDOUT ? 2 : 3));
    }
    // The child waits for the full pipe, then is stopped for longer than the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    std::this_thread::sleep_for(std::chrono::milliseconds(kStalledStreamLimitMs + 1500));
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    // The child waits on after the pause, well within the bound if the pause is not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[65536];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the write was given up after the pause";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
