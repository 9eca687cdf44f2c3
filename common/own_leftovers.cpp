// The leftovers of an earlier run at one of the run's own names.
#include "common/own_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <cstring>

#include "common/new_paths.h"
#include "common/safe_directory.h"

namespace kelvomar {
namespace own_leftovers {

namespace {

// Why the directory holding `path` lets another user put something at the
// name or change what stands there; empty when it does not.
std::string holder_problem(const std::string& path)
{
    const std::string holder = new_paths::parent_of(path);
    if (holder.empty()) {
        return path + " is not an absolute path";
    }
    std::string problem = safe_directory::operation_directory_problem(holder);
    if (!problem.empty()) {
        return problem;
    }
    struct stat status {};
    if (::lstat(holder.c_str(), &status) != 0) {
        return holder + " can't be examined: " + std::strerror(errno);
    }
    const bool acl = safe_directory::has_access_acl(holder) && (status.st_mode & S_IWGRP) != 0;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || acl) {
        return holder + " can be written to by other users";
    }
    return std::string();
}

std::string file_problem(const std::string& path, const struct stat& status, kind what)
{
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
        return path + ": " + new_paths::what_stands_at(path) + " stands there";
    }
    if (what == kind::empty_file && status.st_size != 0) {
        return path + ": a file that is not empty stands there";
    }
    return std::string();
}

// Unlinks the file at `path` while it is still the one found (`status`).
bool unlink_file(const std::string& path, const struct stat& status, std::string& problem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = path + " can't be opened: " + std::strerror(errno);
        return false;
    }
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == status.st_dev && opened.st_ino == status.st_ino;
    ::close(fd);
    if (!same) {
        problem = path + ": the entry changed while it was examined";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        problem = path + " can't be removed: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::string leftover_problem(const std::string& path, kind what)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return path + (errno == ENOENT ? std::string(": nothing stands there")
                                       : std::string(" can't be examined: ") + std::strerror(errno));
    }
    if (what == kind::directory) {
        if (!S_ISDIR(status.st_mode)) {
            return path + ": " + new_paths::what_stands_at(path) + " stands there";
        }
        std::string problem = safe_directory::private_directory_problem(path);
        if (!problem.empty()) {
            return problem;
        }
    } else {
        std::string problem = file_problem(path, status, what);
        if (!problem.empty()) {
            return problem;
        }
    }
    return holder_problem(path);
}

bool remove_leftover(const std::string& path, kind what, std::string& problem)
{
    problem = leftover_problem(path, what);
    if (!problem.empty()) {
        return false;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        problem = path + " can't be examined: " + std::strerror(errno);
        return false;
    }
    if (what != kind::directory) {
        return unlink_file(path, status, problem);
    }
    // A private directory of the run's user in a directory no other user can
    // write to: nobody else can reach into it meanwhile.
    boost::system::error_code error;
    boost::filesystem::remove_all(path, error);
    if (error) {
        problem = path + " can't be removed: " + error.message();
        return false;
    }
    return true;
}

}  // namespace own_leftovers
}  // namespace kelvomar
