/*
 * Opens the configuration upgrade's input files only after checking that they exist, are reachable
 * and belong to the run's own user, and rewrites a file by building a replacement beside it and
 * renaming it over the original. open_upgrade_input makes the path absolute, opens it through the
 * shared image-source opener, then refuses it unless the effective user owns it and no other user
 * can write it. replace_file_content finds the file's current directory through /proc and checks
 * by device and inode that the name still means the file that was read. It then has
 * create_replacement_file give the new file the original's owner and mode before any content goes
 * in. Every failure after the temporary name exists unlinks it.
 */
#include "modules/config_upgrade_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/write_all.h"
#include "opennebula/image_source_file.h"

namespace kelvomar {
namespace config_upgrade_files {

namespace {

using untrusted_files::descriptor;

std::string system_text(int error)
{
    return std::strerror(error);
}

std::string run_user_text()
{
    // Names the effective user in owner refusals: "root" for uid 0, else for example "uid 1000".
    return ::geteuid() == 0 ? std::string("root") : "uid " + std::to_string(::geteuid());
}

// `path` as an absolute path: relative ones below the working directory.
bool absolute_path(const std::string& path, std::string& absolute, std::string& error)
{
    // An empty path never reaches here, since open_upgrade_input reports it as missing first.
    if (path[0] == '/') {
        absolute = path;
        return true;
    }
    char here[PATH_MAX];
    // When getcwd fails, the path is refused rather than opened relative to an unknown place.
    if (::getcwd(here, sizeof here) == nullptr) {
        error = "the working directory is unknown: " + system_text(errno);
        return false;
    }
    // For example "conf/a.ini" with working directory /root gives "/root/conf/a.ini"; dot
    // components are kept as they are.
    absolute = std::string(here) + "/" + path;
    return true;
}

// Why the file with status `status` is not the run's own input; empty when it is.
std::string owner_problem(const std::string& path, const struct stat& status)
{
    if (status.st_uid != ::geteuid()) {
        return path + " is owned by uid " + std::to_string(status.st_uid) + ", not by " + run_user_text();
    }
    // World write is always refused, and group write is accepted only when the file's group is the
    // run's effective group: mode 0664 with gid 0 passes under root, with gid 50 it is refused.
    if ((status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != ::getegid())) {
        return path + " is writable by other users";
    }
    return std::string();
}

// Drops the access list that a default list of the directory gave the new
// file `fd`; true when it has none now.
bool drop_inherited_acl(int fd)
{
    // With the access list removed through the descriptor, only the mode bits set next govern who
    // may open the file.
    if (::fremovexattr(fd, "system.posix_acl_access") == 0) {
        return true;
    }
    // ENODATA means no access list was there, and ENOTSUP or EOPNOTSUPP mean the filesystem keeps
    // none, so either way the file now has none.
    return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP;
}

}  // namespace

input_state open_upgrade_input(const std::string& path, descriptor& file, struct stat& status, std::string& refusal)
{
    struct stat entry {};
    // Only a path that does not exist, or whose component is not a directory, counts as missing;
    // any other lstat failure goes on to the opener.
    if (path.empty() || (::lstat(path.c_str(), &entry) != 0 && (errno == ENOENT || errno == ENOTDIR))) {
        return input_state::missing;
    }
    std::string absolute;
    std::string why;
    if (!absolute_path(path, absolute, why) ||
        !hx_opennebula_common::open_image_source(absolute, std::string(), false, O_RDONLY, file, status, why)) {
        refusal = path + " can't be used: " + why;
        return input_state::refused;
    }
    why = owner_problem(absolute, status);
    if (!why.empty()) {
        // Closing before refusing means the caller holds an open file only on the opened result.
        file.reset();
        refusal = path + " can't be used: " + why;
        return input_state::refused;
    }
    return input_state::opened;
}

bool create_replacement_file(int directory, const std::string& stem, const struct stat& like, std::string& name,
                             descriptor& file, std::string& error)
{
    descriptor made;
    if (!untrusted_files::create_new_file(directory, stem, name, made, error)) {
        return false;
    }
    // The inherited list is dropped before owner and mode are set, so the mode copied from like is
    // the only grant the file ends up with.
    if (!drop_inherited_acl(made.get())) {
        error = system_text(errno);
    } else if (untrusted_files::set_owner_and_mode(made.get(), like.st_uid, like.st_gid, like.st_mode & 07777,
                                                    error)) {
        // The descriptor moves to the caller only on full success; otherwise made closes it on
        // return.
        file = std::move(made);
        return true;
    }
    ::unlinkat(directory, name.c_str(), 0);
    // Both failing steps end here once the new name has been unlinked, with error holding that
    // step's text.
    return false;
}

bool replace_file_content(const descriptor& file, const struct stat& status, const std::string& text,
                          std::string& error)
{
    // The directory that holds the file now, by the name the kernel keeps for it.
    char target[PATH_MAX];
    // The /proc link gives the path the kernel holds for the open file now, so a rename since
    // opening is followed instead of the path given at open time.
    const std::string link = "/proc/self/fd/" + std::to_string(file.get());
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    // Links that are not absolute paths, such as those of pipes or sockets, and an empty result
    // fail here.
    if (length <= 0 || target[0] != '/') {
        error = "the file's place is unknown";
        return false;
    }
    const std::string real(target, static_cast<std::size_t>(length));
    // "/etc/app.conf" gives slash 4, folder "/etc" and base "app.conf"; "/app.conf" gives slash 0
    // and folder "/".
    const std::string::size_type slash = real.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : real.substr(0, slash);
    const std::string base = real.substr(slash + 1);
    // Every later stat, create, rename and unlink goes relative to this held directory, so a swap
    // of the folder's path afterwards does not redirect them.
    descriptor directory(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) {
        error = folder + ": " + system_text(errno);
        return false;
    }
    // True while the name in that directory still stands for the file read.
    const auto still_there = [&]() {
        struct stat now {};
        // Matching device and inode without following a link means a symlink or another file put
        // at base counts as moved.
        return ::fstatat(directory.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               now.st_dev == status.st_dev && now.st_ino == status.st_ino;
    };
    if (!still_there()) {
        error = real + " was moved or replaced while it was read";
        return false;
    }
    std::string name;
    descriptor replacement;
    // The stem hides the temporary beside the target, for example ".app.conf." followed by the
    // random suffix.
    if (!create_replacement_file(directory.get(), "." + base + ".", status, name, replacement, error)) {
        error = folder + ": " + error;
        return false;
    }
    // write_all returns 0 on success and an errno value otherwise, which is why written itself is
    // turned into text.
    const int written = write_all(replacement.get(), text);
    bool ok = written == 0;
    if (!ok) {
        error = system_text(written);
    } else if (::fsync(replacement.get()) != 0) {
        error = system_text(errno);
        ok = false;
    }
    replacement.reset();
    // A second check just before the rename catches a name swapped during writing, which the
    // rename would otherwise replace.
    if (ok && !still_there()) {
        error = real + " was moved or replaced while it was written";
        ok = false;
    }
    // Renaming within one directory replaces base in one step, so readers of the name see the old
    // or the new content, never a partial file.
    if (ok && ::renameat(directory.get(), name.c_str(), directory.get(), base.c_str()) != 0) {
        error = system_text(errno);
        ok = false;
    }
    // The rename was not done on any failure, so the original stays as it was and only the
    // temporary is removed.
    if (!ok) {
        ::unlinkat(directory.get(), name.c_str(), 0);
    }
    return ok;
}

}  // namespace config_upgrade_files
}  // namespace kelvomar
