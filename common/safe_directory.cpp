// Directories that no other local user can change: the operation directory
// with every directory above it, and the run's own directories in it.
#include "common/safe_directory.h"

#include "common/new_paths.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace kelvomar {
namespace safe_directory {

namespace {

// More links than this on one walk is a loop (as the kernel's own limit).
const int kMostLinks = 40;

std::string owner_name(uid_t uid)
{
    // Root is named as such, any other user by number, e.g. "uid 1000".
    return uid == 0 ? std::string("root") : "uid " + std::to_string(uid);
}

std::string owned_by_other(const std::string& path, uid_t uid, uid_t owner)
{
    return path + " is owned by " + owner_name(uid) + ", not by " + owner_name(owner);
}

// The components of `path`, empty ones dropped.
std::deque<std::string> components_of(const std::string& path)
{
    // "//a/./b/" gives "a", ".", "b": empty parts from repeated or trailing slashes are dropped,
    // while "." and ".." stay for walk to handle.
    std::deque<std::string> parts;
    std::string::size_type begin = 0;
    // The `<=` lets the part after the last slash be taken; begin passes the size only after that
    // part.
    while (begin <= path.size()) {
        std::string::size_type end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > begin) {
            parts.push_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return parts;
}

std::string joined(const std::string& directory, const std::string& name)
{
    // Keeps a name under the root from starting with "//".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string parent_of(const std::string& directory)
{
    const std::string::size_type slash = directory.rfind('/');
    // The parent of "/a" and of "/" is "/", so ".." at the root stays at the root as the kernel
    // has it.
    return slash == 0 || slash == std::string::npos ? std::string("/") : directory.substr(0, slash);
}

std::string read_link(const std::string& path, int& error)
{
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink does not end the text with a NUL; the count it returns gives the length.
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) {
        error = errno;
        return std::string();
    }
    error = 0;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string examine_error(const std::string& path, int error)
{
    return path + " can't be examined: " + std::strerror(error);
}

std::string default_acl_refusal(const std::string& path)
{
    return path + " has a default access control list that gives other users access to what is made in it";
}

// Walks `path` from "/" as the kernel resolves it, each directory checked
// before what lies in it is looked at; missing directories are made when `make`.
std::string walk(const std::string& path, bool make, bool& created)
{
    // Cleared first so that every early return reports that nothing was made.
    created = false;
    const uid_t owner = ::geteuid();
    std::string start = "/";
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            return "the working directory can't be named: " + std::string(std::strerror(errno));
        }
        start = cwd.data();
    }
    // The working directory (already resolved, no link in it) is walked first.
    std::deque<std::string> rest = components_of(start == "/" ? std::string() : start);
    // A relative path's parts come after those of the working directory, so the whole chain from
    // "/" is checked.
    for (const std::string& part : components_of(path)) {
        rest.push_back(part);
    }
    struct stat status {};
    if (::lstat("/", &status) != 0) {
        return examine_error("/", errno);
    }
    // The root is held to the same rule as every directory below it before anything in it is
    // looked at.
    std::string problem = directory_problem("/", status, owner, directory_rule::operation, has_access_acl("/"));
    if (!problem.empty()) {
        return problem;
    }
    std::string current = "/";
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // `current` holds no link, so its parent is the one already checked.
            current = parent_of(current);
            continue;
        }
        const std::string next = joined(current, part);
        // `last` means that no part follows; once a link's target is spliced in, the target's
        // final part becomes the last one.
        const bool last = rest.empty();
        if (::lstat(next.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                return examine_error(next, errno);
            }
            if (!make) {
                // Without `make` a missing directory is an error, so a check-only walk never
                // creates anything.
                return new_paths::new_paths_error(next, ENOENT);
            }
            // What is made in a directory takes its default list.
            if (default_acl_grants_others(current, owner)) {
                return default_acl_refusal(current);
            }
            const int error = new_paths::make_new_directory(next);
            // EEXIST means another process made the entry between lstat and mkdir; it is then
            // examined like one found there, and `created` stays false.
            if (error != 0 && error != EEXIST) {
                return next + " can't be made: " + std::strerror(error);
            }
            // Reports only the final directory, and only when this call made it.
            created = last && error == 0;
            if (::lstat(next.c_str(), &status) != 0) {
                return examine_error(next, errno);
            }
        }
        if (S_ISLNK(status.st_mode)) {
            // The directory the run works in is never a link; one above it is
            // followed when no one but the run's user can have put it there.
            if (last) {
                return new_paths::new_paths_error(next, ELOOP);
            }
            if (status.st_uid != owner) {
                return next + " is a symbolic link owned by " + owner_name(status.st_uid) + ", not by " +
                       owner_name(owner);
            }
            // The count runs over the whole walk: a 41st link anywhere ends it.
            if (++links > kMostLinks) {
                return next + ": too many levels of symbolic links";
            }
            int error = 0;
            const std::string target = read_link(next, error);
            if (error != 0) {
                return examine_error(next, error);
            }
            if (!target.empty() && target[0] == '/') {
                // An absolute target starts again at "/"; a relative one resolves against
                // `current`, the directory holding the link, and its parts go before those still
                // to walk.
                current = "/";
            }
            const std::deque<std::string> target_parts = components_of(target);
            rest.insert(rest.begin(), target_parts.begin(), target_parts.end());
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            return new_paths::new_paths_error(next, ENOTDIR);
        }
        // Every real directory on the way must belong to the run's user and be writable by no one
        // else unless it has the sticky bit.
        problem = directory_problem(next, status, owner, directory_rule::operation, has_access_acl(next));
        if (!problem.empty()) {
            return problem;
        }
        // Only the final directory's default list matters here: what the run makes goes into it
        // and takes that list.
        if (last && default_acl_grants_others(next, owner)) {
            return default_acl_refusal(next);
        }
        current = next;
    }
    return std::string();
}

}  // namespace

std::string directory_problem(const std::string& path, const struct stat& status, uid_t owner,
                              directory_rule rule, bool has_acl)
{
    // Ownership comes first, so a directory of another user is refused whatever its mode.
    if (status.st_uid != owner) {
        return owned_by_other(path, status.st_uid, owner);
    }
    const mode_t mode = status.st_mode;
    // With an access control list the group bits are its mask: what it grants
    // named users and groups at most, the file's group among them.
    const bool acl = has_acl && (mode & S_IRWXG) != 0;
    // The operation rule lets a sticky directory be shared (mode 1777): others may add entries
    // there but not remove or rename the run's own.
    if (rule == directory_rule::operation) {
        if ((mode & (S_IWGRP | S_IWOTH)) == 0 || (mode & S_ISVTX) != 0) {
            return std::string();
        }
        if ((mode & S_IWOTH) != 0) {
            return path + " is writable by other users and has no sticky bit";
        }
        if (acl) {
            return path + " has an access control list that lets other users write to it and has no sticky bit";
        }
        return path + " is writable by its group and has no sticky bit";
    }
    // The reused rule allows no access by group or others at all: 0700 passes, while 0750 gives
    // "can be listed by its group".
    if ((mode & S_IWOTH) != 0) {
        return path + " is writable by other users";
    }
    if (acl) {
        return path + " has an access control list that gives other users access";
    }
    if ((mode & S_IWGRP) != 0) {
        return path + " is writable by its group";
    }
    if ((mode & S_IROTH) != 0) {
        return path + " can be listed by other users";
    }
    if ((mode & S_IXOTH) != 0) {
        return path + " can be entered by other users";
    }
    if ((mode & S_IRGRP) != 0) {
        return path + " can be listed by its group";
    }
    if ((mode & S_IXGRP) != 0) {
        return path + " can be entered by its group";
    }
    return std::string();
}

// A failing query (no list, or no support for the attribute) counts as no list.
bool has_access_acl(const std::string& path)
{
    // The list is kept only when it says more than the mode bits.
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

bool default_acl_grants_others(const std::string& path, uid_t owner)
{
    const char name[] = "system.posix_acl_default";
    // The l-form reads a link's own attribute, never its target's.
    const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
    if (size <= 0) {
        return false;
    }
    std::vector<unsigned char> value(static_cast<std::size_t>(size));
    const ssize_t read = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (read < 0) {
        // A list that no longer fits the size just read also makes this read fail, and is refused.
        return true;  // changed meanwhile: not known to be harmless
    }
    value.resize(static_cast<std::size_t>(read));
    // A 4-byte version, then entries of tag (2 bytes), permissions (2) and
    // id (4), every field little-endian.
    const auto number = [&value](std::size_t at, int bytes) {
        // Bytes are taken from the highest first, so the two bytes 04 00 give 4.
        std::uint32_t n = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            n = (n << 8) | value[at + static_cast<std::size_t>(i)];
        }
        return n;
    };
    const std::uint32_t kUser = 0x02;
    const std::uint32_t kGroupOwner = 0x04;
    const std::uint32_t kGroup = 0x08;
    const std::uint32_t kMask = 0x10;
    const std::uint32_t kOther = 0x20;
    // With no mask entry the named entries count in full; the mask is found in a first pass
    // because it may stand after the entries it limits.
    std::uint32_t mask = 7;
    for (std::size_t at = 4; at + 8 <= value.size(); at += 8) {
        if (number(at, 2) == kMask) {
            mask = number(at + 2, 2);
        }
    }
    for (std::size_t at = 4; at + 8 <= value.size(); at += 8) {
        const std::uint32_t tag = number(at, 2);
        const std::uint32_t perm = number(at + 2, 2) & 7;
        // A named-user entry for the run's own user gives no one else access; the owner's own
        // entry is never counted.
        const bool other_user = tag == kUser && number(at + 4, 4) != static_cast<std::uint32_t>(owner);
        // Named users, named groups and the owning group count only through the mask, the entry
        // for others on any bit: a group entry rwx under mask 0 grants nothing.
        if (((other_user || tag == kGroupOwner || tag == kGroup) && (perm & mask) != 0) ||
            (tag == kOther && perm != 0)) {
            return true;
        }
    }
    return false;
}

std::string operation_directory_problem(const std::string& path)
{
    bool created = false;
    // A check-only walk; whether anything was made is of no use here.
    return walk(path, false, created);
}

std::string make_operation_directory(const std::string& path, bool& created)
{
    return walk(path, true, created);
}

std::string entry_owner_problem(const std::string& path)
{
    struct stat status {};
    const uid_t owner = ::geteuid();
    // An entry that can't be examined, a missing one included, gives no problem here; only an
    // entry of another user is refused.
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid == owner) {
        return std::string();
    }
    return owned_by_other(path, status.st_uid, owner);
}

std::string private_directory_problem(const std::string& path)
{
    // A link or anything but a directory is refused before its mode is judged.
    const int real = new_paths::check_real_directory(path);
    if (real != 0) {
        return new_paths::new_paths_error(path, real);
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return examine_error(path, errno);
    }
    const std::string problem =
        directory_problem(path, status, ::geteuid(), directory_rule::reused, has_access_acl(path));
    // The default list is read only when the mode passed, so the first problem found is the one
    // reported.
    if (problem.empty() && default_acl_grants_others(path, ::geteuid())) {
        return default_acl_refusal(path);
    }
    return problem;
}

std::string use_or_make_private_directory(const std::string& path, bool& created)
{
    created = false;
    // An existing entry of any kind is judged, never replaced; only a missing name is made.
    if (new_paths::entry_at(path) != new_paths::entry_kind::missing) {
        return private_directory_problem(path);
    }
    const int error = new_paths::make_new_directory(path);
    // Unlike the walk, an EEXIST from a directory made meanwhile by someone else is reported, not
    // taken.
    if (error != 0) {
        return new_paths::new_paths_error(path, error);
    }
    created = true;
    return std::string();
}

std::string operation_directory_advice()
{
    return "the operation directory and every directory above it must be owned by root and writable by no other "
           "user, unless it has the sticky bit";
}

std::string operation_directory_advice(const std::string& path)
{
    // Advice for a link given as the directory comes before the access-list advice and the general
    // rule.
    if (new_paths::entry_at(path) == new_paths::entry_kind::link) {
        return "give the operation directory by its real path, not through a symbolic link";
    }
    if (default_acl_grants_others(path, ::geteuid())) {
        return "remove the default access control list of the operation directory (or its entries for other "
               "users and groups): what the run and its archive engine make there would be open to them";
    }
    return operation_directory_advice();
}

std::string private_directory_advice()
{
    return "a directory the run reuses must be owned by root and give no other user any access (mode 0700); it is "
           "left as it is";
}

}  // namespace safe_directory
}  // namespace kelvomar
