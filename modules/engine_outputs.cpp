// The engine's output files in the operation directory, made by the run first.
#include "modules/engine_outputs.h"

#include "common/leftovers.h"
#include "common/new_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvomar {
namespace module {

namespace {

std::string leftover_key(const std::string& path)
{
    return "engine file " + path;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of what stands at `path` when it is a regular file of the run's
// user with a single link, opened without following a link (so that nothing
// is opened that another user could point elsewhere); -1 otherwise.
int open_own_single_file(const std::string& path, struct stat& found)
{
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &found) != 0 || !same_file(found, entry) || !S_ISREG(found.st_mode) ||
        found.st_uid != ::geteuid() || found.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes the file of the run's user at `path` private (mode 0600) through its
// descriptor; with `remove`, also removes that name while it still holds that
// file. The operation directory is checked safe: no other user can replace an
// entry of root's there (a sticky directory keeps them from it), so what was
// checked is what goes. Anything else at `path` is left as it is.
void take_back(const std::string& path, bool remove) noexcept
{
    struct stat found {};
    const int fd = open_own_single_file(path, found);
    if (fd < 0) {
        return;
    }
    (void)::fchmod(fd, 0600);
    struct stat entry {};
    if (remove && ::lstat(path.c_str(), &entry) == 0 && same_file(entry, found)) {
        (void)::unlink(path.c_str());
    }
    ::close(fd);
}

}  // namespace

std::string engine_outputs::make(const std::string& path)
{
    struct stat made {};
    const int error = new_paths::make_new_file(path, made);
    if (error == EEXIST) {
        const std::string standing = new_paths::what_stands_at(path);
        return path + ": " + (standing.empty() ? std::string("something") : standing) + " already stands there";
    }
    if (error != 0) {
        return new_paths::new_paths_error(path, error);
    }
    files_.push_back(output{path, made, false, std::string()});
    leftovers::note(leftover_key(path), "the file " + path);
    return std::string();
}

std::string engine_outputs::keep_free(const std::string& path)
{
    const std::string standing = new_paths::what_stands_at(path);
    if (!standing.empty()) {
        return path + ": " + standing + " already stands there";
    }
    files_.push_back(output{path, {}, true, std::string()});
    return std::string();
}

std::string engine_outputs::current_problem(const output& file) const
{
    if (file.free) {
        const std::string standing = new_paths::what_stands_at(file.path);
        return standing.empty() ? std::string() : file.path + ": " + standing + " stands there, where the run made nothing";
    }
    return new_paths::made_file_problem(file.path, file.made);
}

void engine_outputs::engine_ended() noexcept
{
    try {
        for (auto& file : files_) {
            file.refused = current_problem(file);
            // The engine's data must not stay readable while the backup is
            // refused and cleaned up.
            if (!file.refused.empty() && !file.free) {
                take_back(file.path, false);
            }
        }
    } catch (...) {
        // Out of memory for a text: close_backup looks again.
    }
}

std::string engine_outputs::problem(const std::string& path) const
{
    for (const auto& file : files_) {
        if (file.path == path) {
            return file.refused.empty() ? current_problem(file) : file.refused;
        }
    }
    return std::string();
}

void engine_outputs::remove_all() noexcept
{
    for (const auto& file : files_) {
        if (file.free) {
            continue;
        }
        if (!new_paths::remove_made_file(file.path, file.made)) {
            // Something in place of the run's file: when the engine put it
            // there, it holds the backup's data.
            take_back(file.path, true);
        }
        leftovers::forget(leftover_key(file.path));
    }
    files_.clear();
}

void engine_outputs::hand_on() noexcept
{
    for (const auto& file : files_) {
        if (!file.free) {
            leftovers::forget(leftover_key(file.path));
        }
    }
    files_.clear();
}

}  // namespace module
}  // namespace kelvomar
