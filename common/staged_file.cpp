// A file written unseen before it takes the place of a folder's entry.
#include "common/staged_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "common/new_paths.h"

namespace kelvomar {
namespace new_paths {

namespace {

const char kStagedInfix[] = ".new.";
constexpr std::size_t kRandomLetters = 16;
const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// 16 letters from the kernel's random source (never a generator seeded
// once: a name seen must not tell the next one).
std::string random_letters()
{
    unsigned char bytes[kRandomLetters] = {};
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t read = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (read < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    std::string letters;
    for (const unsigned char byte : bytes) {
        // 62 letters: the slight bias of the modulo leaves some 95 bits.
        letters.push_back(kLetters[byte % (sizeof(kLetters) - 1)]);
    }
    return letters;
}

// The file systems that make no unnamed file (FUSE, older kernels) say so
// with one of these; any other error is the folder's own.
bool no_unnamed_files(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

std::string staged_name(const std::string& target)
{
    return target + kStagedInfix + random_letters();
}

bool is_staged_name(const std::string& target, const std::string& name)
{
    const std::string stem = target + kStagedInfix;
    if (name.size() != stem.size() + kRandomLetters || name.compare(0, stem.size(), stem) != 0) {
        return false;
    }
    for (std::size_t i = stem.size(); i < name.size(); ++i) {
        if (!is_letter(name[i])) {
            return false;
        }
    }
    return true;
}

staged_file::staged_file(int folder, std::string target)
    : target_(std::move(target)), name_(staged_name(target_))
{
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
}

staged_file::~staged_file()
{
    if (named_ && !committed_ && folder_ >= 0) {
        // Only while the name still stands for this file.
        struct stat file {};
        struct stat standing {};
        if (fd_ >= 0 && ::fstat(fd_, &file) == 0 &&
            ::fstatat(folder_, name_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(standing.st_mode) &&
            standing.st_dev == file.st_dev && standing.st_ino == file.st_ino) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

int staged_file::fail(int error, const std::string& entry)
{
    failed_ = entry;
    return error;
}

int staged_file::make()
{
    if (folder_ < 0) {
        return fail(EBADF, std::string());
    }
    if (fd_ >= 0) {
        return fail(EEXIST, name_);
    }
    // The mask (or a default access control list) can only take bits away
    // from 0600; fchmod sets exactly 0600 before any other process can reach it.
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
    } else if (!no_unnamed_files(errno)) {
        return fail(errno, std::string());
    } else {
        fd_ = ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            return fail(errno, name_);
        }
        named_ = true;
    }
    if (::fchmod(fd_, 0600) != 0) {
        const int error = errno;
        const bool was_named = named_;
        if (was_named) {
            ::unlinkat(folder_, name_.c_str(), 0);
            named_ = false;
        }
        ::close(fd_);
        fd_ = -1;
        unnamed_ = false;
        return fail(error, was_named ? name_ : std::string());
    }
    return 0;
}

int staged_file::link_as(const std::string& entry)
{
    if (::linkat(fd_, "", folder_, entry.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return errno;
    }
    // Without the capability AT_EMPTY_PATH asks for: through the descriptor's /proc entry.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), folder_, entry.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int staged_file::commit(const std::function<void()>& on_named)
{
    if (fd_ < 0 || committed_) {
        return fail(EBADF, std::string());
    }
    if (unnamed_ && !named_) {
        // Nothing at the target: the file takes its name at once, with no
        // moment under another name.
        struct stat standing {};
        if (::fstatat(folder_, target_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            const int linked = link_as(target_);
            if (linked == 0) {
                committed_ = true;
                return 0;
            }
            if (linked != EEXIST) {
                return fail(linked, target_);
            }
        }
        // A file to replace: rename replaces an entry in one step, link does not.
        const int linked = link_as(name_);
        if (linked != 0) {
            return fail(linked, name_);
        }
        named_ = true;
        if (on_named) {
            on_named();
        }
    }
    const int replaceable = check_replaceable(folder_, target_);
    if (replaceable != 0) {
        return fail(replaceable, target_);
    }
    // rename replaces the entry itself: a link put there meanwhile is not followed.
    if (::renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) {
        return fail(errno, target_);
    }
    named_ = false;
    committed_ = true;
    return 0;
}

}  // namespace new_paths
}  // namespace kelvomar
