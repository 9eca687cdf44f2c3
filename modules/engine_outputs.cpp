// The engine's output files in the operation directory, made by the run first.
#include "modules/engine_outputs.h"

#include "common/new_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kelvomar {
namespace module {

namespace {

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `later` came into being after `made` changed last: a file the
// engine put there while it ran, not one that stood there before the run.
bool made_since(const struct stat& later, const struct stat& made)
{
    return later.st_ctim.tv_sec > made.st_mtim.tv_sec ||
           (later.st_ctim.tv_sec == made.st_mtim.tv_sec && later.st_ctim.tv_nsec >= made.st_mtim.tv_nsec);
}

// A descriptor of what stands at `entry` of `folder` when it is a regular
// file of the run's user with a single link, opened without following a link
// (so that nothing is opened that another user could point elsewhere); -1 otherwise.
int open_own_single_file(int folder, const std::string& entry, struct stat& found)
{
    struct stat standing {};
    if (::fstatat(folder, entry.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(standing.st_mode)) {
        return -1;
    }
    const int fd = ::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &found) != 0 || !same_file(found, standing) || !S_ISREG(found.st_mode) ||
        found.st_uid != ::geteuid() || found.st_nlink != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes the file of the run's user that the engine put in place of the run's
// own file `file` private (mode 0600) through its descriptor; with `remove`,
// also removes that entry of the folder held while it still holds that file.
// No other run of the program makes that name in that folder while this one
// holds it; anything else there, or a file older than the run's, is left as it is.
void take_back(int folder, const std::string& entry, const struct stat& made, bool remove) noexcept
{
    struct stat found {};
    const int fd = open_own_single_file(folder, entry, found);
    if (fd < 0) {
        return;
    }
    if (!made_since(found, made)) {
        ::close(fd);
        return;
    }
    (void)::fchmod(fd, 0600);
    struct stat standing {};
    if (remove && ::fstatat(folder, entry.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 && same_file(standing, found)) {
        (void)::unlinkat(folder, entry.c_str(), 0);
    }
    ::close(fd);
}

std::string standing_text(int folder, const std::string& entry)
{
    const std::string standing = new_paths::what_stands_at(folder, entry);
    return standing.empty() ? std::string("something") : standing;
}

}  // namespace

std::string engine_outputs::make(const std::string& path, untrusted_files::descriptor folder, const std::string& entry)
{
    struct stat made {};
    const int error = new_paths::make_new_file(folder.get(), entry, made);
    if (error == EEXIST) {
        return path + ": " + standing_text(folder.get(), entry) + " already stands there";
    }
    if (error != 0) {
        return new_paths::new_paths_error(path, error);
    }
    files_.push_back(output{path, std::move(folder), entry, made, false, std::string()});
    return std::string();
}

std::string engine_outputs::keep_free(const std::string& path, untrusted_files::descriptor folder,
                                      const std::string& entry)
{
    const std::string standing = new_paths::what_stands_at(folder.get(), entry);
    if (!standing.empty()) {
        return path + ": " + standing + " already stands there";
    }
    files_.push_back(output{path, std::move(folder), entry, {}, true, std::string()});
    return std::string();
}

std::string engine_outputs::current_problem(const output& file) const
{
    if (file.free) {
        const std::string standing = new_paths::what_stands_at(file.folder.get(), file.entry);
        return standing.empty() ? std::string() : file.path + ": " + standing + " stands there, where the run made nothing";
    }
    return new_paths::made_file_problem(file.folder.get(), file.entry, file.path, file.made);
}

void engine_outputs::engine_ended() noexcept
{
    try {
        for (auto& file : files_) {
            file.refused = current_problem(file);
            // The engine's data must not stay readable while the backup is
            // refused and cleaned up.
            if (!file.refused.empty() && !file.free) {
                take_back(file.folder.get(), file.entry, file.made, false);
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
        std::string failure;
        if (!new_paths::remove_made_file(file.folder.get(), file.entry, file.made)) {
            const int error = errno;
            struct stat standing {};
            if (::fstatat(file.folder.get(), file.entry.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(standing, file.made)) {
                // The run's own file, which the system would not let go.
                failure = file.path + " can't be removed: " + std::strerror(error) + "; it is left behind";
            } else {
                // Something in place of the run's file: when the engine put it
                // there, it holds the backup's data.
                take_back(file.folder.get(), file.entry, file.made, true);
            }
        }
        if (removed_) {
            try {
                removed_(file.path, failure);
            } catch (...) {
            }
        }
    }
    files_.clear();
}

void engine_outputs::hand_on() noexcept
{
    files_.clear();
}

}  // namespace module
}  // namespace kelvomar
