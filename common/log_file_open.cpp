#include "common/log_file_open.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace HxDestination {

namespace {

// Appending, close-on-exec, never a controlling terminal, never through a
// link, never waiting for a FIFO's reader or a device.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// Why a file of this status is not written to; none when it is the run's own.
log_refusal refusal_of(const struct stat& status) noexcept
{
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
        break;
    case S_IFLNK:
        return log_refusal::symbolic_link;
    case S_IFDIR:
        return log_refusal::folder;
    case S_IFIFO:
        return log_refusal::fifo;
    case S_IFSOCK:
        return log_refusal::socket;
    default:
        return log_refusal::device;
    }
    if (status.st_uid != ::geteuid()) {
        return log_refusal::another_users_file;
    }
    return status.st_nlink == 1 ? log_refusal::none : log_refusal::second_link;
}

// The descriptor `fd` just opened at the log's name, kept only when it is
// the run's own file (checked on the descriptor: nothing can be swapped
// between the check and the writes).
log_open checked(int fd, bool made) noexcept
{
    log_open result;
    if (::fstat(fd, &result.status) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    result.refused = refusal_of(result.status);
    if (result.refused != log_refusal::none) {
        ::close(fd);
        return result;
    }
    result.fd = fd;
    result.made = made;
    return result;
}

// An open of `path` that failed with `error`: refused when something that is
// not the run's own file stands there (a link, a FIFO without a reader, a
// folder), else the error. The status read here only names what stands there.
log_open failed(const char* path, int error) noexcept
{
    log_open result;
    struct stat status {};
    if (error != ENOENT && ::fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        result.refused = refusal_of(status);
    }
    if (result.refused == log_refusal::none) {
        result.error = error == 0 ? EIO : error;
    }
    return result;
}

}  // namespace

bool own_log_file(const struct stat& status) noexcept
{
    return refusal_of(status) == log_refusal::none;
}

log_open open_log(const char* path, bool create) noexcept
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create) {
            const int made = ::open(path, kAppendFlags | O_CREAT | O_EXCL, 0600);
            if (made >= 0) {
                // The umask or a default access control list may have narrowed
                // or widened the mode asked for.
                if (::fchmod(made, 0600) != 0) {
                    const int error = errno;
                    ::close(made);
                    ::unlink(path);
                    return failed(path, error);
                }
                return checked(made, true);
            }
            if (errno != EEXIST) {
                return failed(path, errno);
            }
        }
        const int existing = ::open(path, kAppendFlags);
        if (existing >= 0) {
            return checked(existing, false);
        }
        // Gone since the open that found it (moved away by a rotation): made anew.
        if (errno != ENOENT || !create) {
            return failed(path, errno);
        }
    }
    return failed(path, ENOENT);
}

const char* refusal_text(log_refusal refused) noexcept
{
    switch (refused) {
    case log_refusal::none:
        break;
    case log_refusal::symbolic_link:
        return "a symbolic link";
    case log_refusal::folder:
        return "a folder";
    case log_refusal::fifo:
        return "a FIFO";
    case log_refusal::device:
        return "a device";
    case log_refusal::socket:
        return "a socket";
    case log_refusal::another_users_file:
        return "another user's file";
    case log_refusal::second_link:
        return "a file with a second link (another name of the same file stands elsewhere)";
    }
    return "the run's own file";
}

}  // namespace HxDestination
