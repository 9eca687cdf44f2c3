// The bounded writer of the standard streams: a descriptor it cannot write
// fails at once instead of being waited for, and a process stopped inside a
// bounded write (a paused run) is not charged the time it spent stopped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "common/stream_write.h"
#include "tests/support/in_child.h"
#include "tests/support/own_process_group.h"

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

// A listening socket, and one still connecting, have no peer to take a
// write: poll never finds them writable, so waiting for them would never end.
TEST(StreamWrite, ASocketWithoutAPeerFailsAtOnce)
{
    const int unix_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unix_listener, 0);
    struct sockaddr_un unix_address {};
    unix_address.sun_family = AF_UNIX;
    // An abstract name: nothing is made in the file system.
    const std::string name = "kevra-stream-write-test-" + std::to_string(::getpid());
    std::memcpy(unix_address.sun_path + 1, name.data(), name.size());
    const socklen_t unix_length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(unix_listener, reinterpret_cast<sockaddr*>(&unix_address), unix_length), 0);
    ASSERT_EQ(::listen(unix_listener, 1), 0);

    const int tcp_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tcp_listener, 0);
    struct sockaddr_in tcp_address {};
    tcp_address.sin_family = AF_INET;
    tcp_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(tcp_listener, reinterpret_cast<sockaddr*>(&tcp_address), sizeof tcp_address), 0);
    ASSERT_EQ(::listen(tcp_listener, 1), 0);
    const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0);

    const int status = kevra_test::exit_status_in_child(20, [&] {
        int failures = 0;
        for (const int fd : {unix_listener, tcp_listener, unconnected}) {
            failures += kelvomar::stream_write::write(fd, "line\n", 5) == ENOTCONN ? 0 : 1;
            failures += kelvomar::stream_write::wait_writable(fd) == ENOTCONN ? 0 : 1;
        }
        return failures;
    });
    EXPECT_EQ(status, 0) << "-1: a write waited for a socket without a peer";
    for (const int fd : {unix_listener, tcp_listener, unconnected}) {
        ::close(fd);
    }
}

TEST(StreamWrite, TimeStoppedInsideABoundedWriteIsNotCharged)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    fill(fds[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    kevra_test::own_process_group(child);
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
