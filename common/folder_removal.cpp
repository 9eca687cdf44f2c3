// Removing a folder's entry, and what a directory holds, through descriptors,
// depth first, on the folder's own file system.
#include "common/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/folder_removal_place.h"
#include "common/termination_loop_point.h"

namespace kelvomar {
namespace folder_removal {

namespace {

// How many of the deepest directories on the way down stay open; one above
// them is opened again through ".." when the walk comes back to it.
constexpr std::size_t kOpenLevels = 8;

std::string failure(const std::string& shown, const char* what, const std::string& reason)
{
    return shown + " can't be " + what + ": " + reason;
}

std::string failure(const std::string& shown, const char* what, int error)
{
    return failure(shown, what, std::strerror(error));
}

const char kMoved[] = "it was moved away while it was being emptied";

// One directory on the way down. Its names, each ended by '\0', are kept in
// the walk's one text of names still to remove, after those of the directory
// above it.
struct level {
    place where;
    int fd = -1;                    // -1 once let go (not among the deepest)
    bool owned = true;              // false for the folder the walk was given
    std::size_t name_at = 0;        // its own name among the names of the level above
    std::size_t names_begin = 0;    // where its names start
    std::size_t next = 0;           // its next name
    std::size_t shown_length = 0;   // how much of the walk's path names it
    bool keeps = false;             // something below it stays (a mount point)
};

class walk {
public:
    walk(int folder, const std::string& shown, const entry_hook& before_entry)
        : folder_(folder), shown_top_(shown), before_entry_(before_entry)
    {
    }
    ~walk()
    {
        for (const level& each : levels_) {
            if (each.owned && each.fd >= 0) {
                ::close(each.fd);
            }
        }
    }
    walk(const walk&) = delete;
    walk& operator=(const walk&) = delete;

    bool remove(const std::string& name, std::string& error);

private:
    bool remove_next(std::string& error);
    bool enter(std::size_t name_at, std::string& error);
    bool leave(std::string& error);
    bool list(level& at, int& error);
    void keep();

    int folder_;
    const std::string& shown_top_;
    const entry_hook& before_entry_;
    place tree_;            // the folder, whose mount the walk stays on
    std::string shown_;     // the path of the entry at hand: grows and shrinks with the walk
    std::string pending_;   // names still to remove, level by level
    std::vector<level> levels_;
    std::string kept_;      // the first mount point left
    std::size_t kept_more_ = 0;
};

bool walk::remove(const std::string& name, std::string& error)
{
    int failed = 0;
    if (!place_of(folder_, "", tree_, failed)) {
        error = failure(shown_top_, "examined", failed);
        return false;
    }
    level top;
    top.where = tree_;
    top.fd = folder_;
    top.owned = false;
    pending_.assign(name).push_back('\0');
    levels_.push_back(top);
    for (;;) {
        const level& at = levels_.back();
        if (at.next < pending_.size()) {
            if (!remove_next(error)) {
                return false;
            }
        } else if (levels_.size() == 1) {
            break;
        } else if (!leave(error)) {
            return false;
        }
    }
    if (kept_.empty()) {
        return true;
    }
    error = failure(kept_, "removed", "it is a mount point; it, what is mounted there and the directories above it are "
                                      "left as they are");
    if (kept_more_ > 0) {
        error += " (as are " + std::to_string(kept_more_) + " more mount points inside)";
    }
    return false;
}

// Removes the next name of the deepest level: anything but a directory at
// once, a directory by entering it.
bool walk::remove_next(std::string& error)
{
    level& at = levels_.back();
    const std::size_t name_at = at.next;
    const char* name = pending_.c_str() + name_at;
    at.next += std::strlen(name) + 1;
    if (levels_.size() == 1) {
        shown_ = shown_top_;
    } else {
        shown_.resize(at.shown_length);
        shown_.push_back('/');
        shown_.append(name);
    }
    if (before_entry_) {
        before_entry_(shown_);
    }
    termination::loop_point();

    place found;
    int failed = 0;
    if (!place_of(at.fd, name, found, failed)) {
        if (failed == ENOENT) {
            return true;
        }
        error = failure(shown_, "examined", failed);
        return false;
    }
    if (!found.on_mount_of(tree_)) {
        keep();
        return true;
    }
    if (S_ISDIR(found.mode)) {
        return enter(name_at, error);
    }
    if (::unlinkat(at.fd, name, 0) != 0 && errno != ENOENT) {
        error = failure(shown_, "removed", errno);
        return false;
    }
    return true;
}

// Opens the directory named at `name_at` of the deepest level and lists it as
// the new deepest level; the descriptor of the level kOpenLevels above goes.
bool walk::enter(std::size_t name_at, std::string& error)
{
    const level& at = levels_.back();
    const int fd = open_directory(at.fd, pending_.c_str() + name_at);
    if (fd < 0) {
        const int failed = errno;
        if (failed == ENOENT) {
            return true;
        }
        if (failed == EXDEV) {
            keep();
            return true;
        }
        error = failure(shown_, "opened", failed);
        return false;
    }
    level inner;
    inner.fd = fd;
    int failed = 0;
    if (!place_of(fd, "", inner.where, failed)) {
        ::close(fd);
        error = failure(shown_, "examined", failed);
        return false;
    }
    if (!inner.where.on_mount_of(tree_)) {
        ::close(fd);
        keep();
        return true;
    }
    inner.name_at = name_at;
    inner.names_begin = pending_.size();
    inner.next = inner.names_begin;
    inner.shown_length = shown_.size();
    levels_.push_back(inner);
    if (!list(levels_.back(), failed)) {
        error = failure(shown_, "listed", failed);
        return false;
    }
    if (levels_.size() > kOpenLevels + 1) {
        level& above = levels_[levels_.size() - 1 - kOpenLevels];
        if (above.owned && above.fd >= 0) {
            ::close(above.fd);
            above.fd = -1;
        }
    }
    return true;
}

// The deepest level has no names left: it goes from the level above (which
// is opened again through ".." when it was let go, and only when that is the
// directory recorded), unless something below it stays.
bool walk::leave(std::string& error)
{
    level& inner = levels_.back();
    level& outer = levels_[levels_.size() - 2];
    shown_.resize(inner.shown_length);
    if (outer.fd < 0) {
        const int fd = open_directory(inner.fd, "..");
        place up;
        int failed = 0;
        if (fd < 0 || !place_of(fd, "", up, failed) || !up.same_as(outer.where)) {
            if (fd >= 0) {
                ::close(fd);
            }
            error = failure(shown_, "removed", kMoved);
            return false;
        }
        outer.fd = fd;
    }
    ::close(inner.fd);
    inner.fd = -1;
    const place emptied = inner.where;
    const bool keeps = inner.keeps;
    const std::size_t name_at = inner.name_at;
    pending_.resize(inner.names_begin);
    levels_.pop_back();
    level& at = levels_.back();
    if (keeps) {
        at.keeps = true;
        return true;
    }
    // The name still names the directory that was emptied: one moved away
    // meanwhile stays where it went, and what came in its place stays too.
    const char* name = pending_.c_str() + name_at;
    place now;
    int failed = 0;
    if (!place_of(at.fd, name, now, failed)) {
        error = failed == ENOENT ? failure(shown_, "removed", kMoved) : failure(shown_, "examined", failed);
        return false;
    }
    if (!now.same_as(emptied)) {
        error = failure(shown_, "removed", kMoved);
        return false;
    }
    if (::unlinkat(at.fd, name, AT_REMOVEDIR) != 0) {
        error = failure(shown_, "removed", errno);
        return false;
    }
    return true;
}

// Appends the names in `at` (not "." and "..") to the names still to remove,
// read through a descriptor of its own so that `at.fd` stays usable.
bool walk::list(level& at, int& error)
{
    const int reader = ::openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (reader < 0) {
        error = errno;
        return false;
    }
    DIR* listing = ::fdopendir(reader);
    if (listing == nullptr) {
        error = errno;
        ::close(reader);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        termination::loop_point();
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            pending_.append(name);
            pending_.push_back('\0');
        }
        errno = 0;
    }
    error = errno;
    ::closedir(listing);
    return error == 0;
}

// The entry at hand is a mount point: it stays, and so does every level above it.
void walk::keep()
{
    levels_.back().keeps = true;
    if (kept_.empty()) {
        kept_ = shown_;
    } else {
        ++kept_more_;
    }
}

}  // namespace

bool remove_entry(int folder, const std::string& name, const std::string& shown, std::string& error)
{
    return remove_entry(folder, name, shown, error, entry_hook());
}

bool remove_entry(int folder, const std::string& name, const std::string& shown, std::string& error,
                  const entry_hook& before_entry)
{
    walk removal(folder, shown, before_entry);
    return removal.remove(name, error);
}

}  // namespace folder_removal
}  // namespace kelvomar
