// The leftovers of an earlier run at one of the run's own names.
#include "common/own_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A path whose parent can't be taken is refused here, so nothing is ever found to be a
    // leftover at it.
    const std::string holder = new_paths::parent_of(path);
    if (holder.empty()) {
        return path + " is not an absolute path";
    }
    // The walk from "/" judges every directory down to the holder by the operation rule first; the
    // holder's own mode is then held to the stricter rule below.
    std::string problem = safe_directory::operation_directory_problem(holder);
    if (!problem.empty()) {
        return problem;
    }
    struct stat status {};
    if (::lstat(holder.c_str(), &status) != 0) {
        return holder + " can't be examined: " + std::strerror(errno);
    }
    const bool acl = safe_directory::has_access_acl(holder) && (status.st_mode & S_IWGRP) != 0;
    // Any write bit of group or others refuses the holder even with the sticky bit: mode 1777, as
    // on /tmp, gives "can be written to by other users".
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || acl) {
        return holder + " can be written to by other users";
    }
    return std::string();
}

std::string file_problem(const std::string& path, const std::string& reached, const struct stat& status, kind what)
{
    // A link, a device, a file of another user or one with a second hard link is not what the run
    // makes, so it is reported by what stands at `reached`.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
        const std::string standing = new_paths::what_stands_at(reached);
        return path + ": " + (standing.empty() ? std::string("nothing") : standing) + " stands there";
    }
    // Only empty_file asks for size 0: at such a name a file with data is a finished result, not a
    // leftover.
    if (what == kind::empty_file && status.st_size != 0) {
        return path + ": a file that is not empty stands there";
    }
    return std::string();
}

// `text` with every `from` in it spelled `to`.
std::string spelled(std::string text, const std::string& from, const std::string& to)
{
    // An empty `from` would match at every position and never end the loop; `from` equal to `to`
    // would change nothing.
    if (from == to || from.empty()) {
        return text;
    }
    // The search goes on just past the inserted `to`, so a `to` that holds `from` is not replaced
    // again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string leftover_problem(const std::string& path, const std::string& reached, kind what)
{
    struct stat status {};
    // lstat judges a link at the name itself, never what it points to.
    if (::lstat(reached.c_str(), &status) != 0) {
        // A missing entry is a problem too, so the result is empty only for an entry that passed
        // every check.
        return path + (errno == ENOENT ? std::string(": nothing stands there")
                                       : std::string(" can't be examined: ") + std::strerror(errno));
    }
    if (what == kind::directory) {
        if (!S_ISDIR(status.st_mode)) {
            return path + ": " + new_paths::what_stands_at(reached) + " stands there";
        }
        std::string problem = safe_directory::private_directory_problem(reached);
        if (!problem.empty()) {
            // The private-directory check names `reached` ("/proc/self/fd/5/x ..."); the text is
            // given back with `path` ("/d/x ...") in its place.
            return spelled(problem, reached, path);
        }
    } else {
        std::string problem = file_problem(path, reached, status, what);
        if (!problem.empty()) {
            return problem;
        }
    }
    // The holder is judged only once the entry itself passed, and by `path`, not by `reached`.
    return holder_problem(path);
}

}  // namespace own_leftovers
}  // namespace kelvomar
