#include "common/stream_write.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/running_time.h"

namespace kelvomar {
namespace stream_write {

namespace {

// The longest single poll: how soon a waiting write sees that waits became bounded.
constexpr int kSliceMs = 200;
// The pause before a write that found less room than poll promised is tried again.
constexpr int kRetryPauseMs = 10;

std::atomic<bool> g_bounded{false};
std::atomic<bool> g_given_up_stdout{false};
std::atomic<bool> g_given_up_stderr{false};

std::atomic<bool>* given_up_flag(int fd) noexcept
{
    if (fd == STDOUT_FILENO) {
        return &g_given_up_stdout;
    }
    if (fd == STDERR_FILENO) {
        return &g_given_up_stderr;
    }
    return nullptr;
}

// The wait of one write: unbounded until waits are bounded, then at most the
// limit of running time from the moment this write first saw the bound (time
// spent stopped, SIGSTOP or a paused run, is not counted: common/running_time.h).
class wait_budget {
public:
    // False once the budget is spent (the stream is then given up).
    bool left() noexcept
    {
        if (!g_bounded.load()) {
            return true;
        }
        counting_ = true;
        return bound_.left();
    }
    int slice() const noexcept { return counting_ ? bound_.slice(kSliceMs) : kSliceMs; }
    // Counts a wait that began at `started` (running_time::now_ms) and was
    // meant to last `length` ms, once the bound counts.
    void charge(long long started, int length) noexcept
    {
        if (counting_) {
            bound_.charge(started, length);
        }
    }

private:
    bool counting_ = false;
    running_time::budget bound_{kStalledStreamLimitMs};
};

int give_up(int fd) noexcept
{
    if (std::atomic<bool>* flag = given_up_flag(fd)) {
        flag->store(true);
    }
    return ETIMEDOUT;
}

// Waits until `fd` can take a piece: 0, ETIMEDOUT or poll's errno. A stream
// whose reader has gone counts as writable: the write then tells why not.
int wait_for(int fd, wait_budget& budget) noexcept
{
    for (;;) {
        if (!budget.left()) {
            return give_up(fd);
        }
        struct pollfd ready {fd, POLLOUT, 0};
        const int length = budget.slice();
        const long long started = running_time::now_ms();
        const int n = ::poll(&ready, 1, length);
        budget.charge(started, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n > 0) {
            return (ready.revents & POLLNVAL) != 0 ? EBADF : 0;
        }
    }
}

// A socket (`fd` is one) that has no peer to take a write: one that listens,
// or one not connected (yet): poll would never find it writable, or only once
// a peer it may never get comes. ENOTCONN for such a socket, else 0.
int unconnected_socket(int fd) noexcept
{
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0) {
        return ENOTCONN;
    }
    struct sockaddr_storage peer {};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &size) != 0 && errno == ENOTCONN) {
        return ENOTCONN;
    }
    return 0;
}

// EBADF when `fd` is not open, or open for reading only, ENOTCONN for a
// socket without a peer (poll would wait for either for ever); 0 when it can
// be written. `info` gets what fstat says of `fd` (a zero mode when it can't).
int not_writable(int fd, struct stat& info) noexcept
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return EBADF;
    }
    if (::fstat(fd, &info) != 0) {
        info.st_mode = 0;
    }
    return S_ISSOCK(info.st_mode) ? unconnected_socket(fd) : 0;
}

}  // namespace

void bound_waits() noexcept
{
    g_bounded.store(true);
}

bool waits_bounded() noexcept
{
    return g_bounded.load();
}

bool given_up(int fd) noexcept
{
    const std::atomic<bool>* flag = given_up_flag(fd);
    return flag != nullptr && flag->load();
}

int wait_writable(int fd) noexcept
{
    if (given_up(fd)) {
        return ETIMEDOUT;
    }
    struct stat info {};
    if (const int unfit = not_writable(fd, info)) {
        return unfit;
    }
    wait_budget budget;
    return wait_for(fd, budget);
}

int write(int fd, const char* data, std::size_t size) noexcept
{
    const int saved = errno;
    if (given_up(fd)) {
        return ETIMEDOUT;
    }
    struct stat info {};
    if (const int unfit = not_writable(fd, info)) {
        errno = saved;
        return unfit;
    }
    const bool socket = S_ISSOCK(info.st_mode);
    // A regular file takes a record in one call (appended whole beside other
    // writers); a pipe, terminal or socket takes pieces that fit once it is
    // writable, so that no call blocks.
    const std::size_t piece = S_ISREG(info.st_mode) ? size : PIPE_BUF;
    wait_budget budget;
    std::size_t done = 0;
    int result = 0;
    while (done < size) {
        if ((result = wait_for(fd, budget)) != 0) {
            break;
        }
        const std::size_t count = size - done < piece ? size - done : piece;
        const ssize_t n = socket ? ::send(fd, data + done, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, data + done, count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor made non-blocking elsewhere had less room than poll
            // promised: look again shortly.
            const long long started = running_time::now_ms();
            struct timespec pause {0, static_cast<long>(kRetryPauseMs) * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
            budget.charge(started, kRetryPauseMs);
            continue;
        }
        if (n <= 0) {
            result = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    errno = saved;
    return result;
}

}  // namespace stream_write
}  // namespace kelvomar
