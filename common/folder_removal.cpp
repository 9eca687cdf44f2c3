// Removing a folder's entry, and what a directory holds, through descriptors.
#include "common/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/termination_loop_point.h"

namespace kelvomar {
namespace folder_removal {

namespace {

std::string failure(const std::string& shown, const char* what, int error)
{
    return shown + " can't be " + what + ": " + std::strerror(error);
}

// The names in the open directory `directory` (not "." and ".."), read
// through a descriptor of its own so that `directory` stays usable.
bool names_in(int directory, std::vector<std::string>& names, int& error)
{
    const int reader = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        errno = 0;
    }
    error = errno;
    ::closedir(listing);
    return error == 0;
}

bool empty_directory(int directory, const std::string& shown, std::string& error);

// Removes `name` of `folder`, what a directory holds first.
bool remove_one(int folder, const std::string& name, const std::string& shown, std::string& error)
{
    termination::loop_point();
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = failure(shown, "examined", errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        const int directory = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0) {
            error = failure(shown, "opened", errno);
            return false;
        }
        const bool emptied = empty_directory(directory, shown, error);
        ::close(directory);
        if (!emptied) {
            return false;
        }
    }
    if (::unlinkat(folder, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        error = failure(shown, "removed", errno);
        return false;
    }
    return true;
}

bool empty_directory(int directory, const std::string& shown, std::string& error)
{
    std::vector<std::string> names;
    int listed = 0;
    if (!names_in(directory, names, listed)) {
        error = failure(shown, "listed", listed);
        return false;
    }
    for (const std::string& name : names) {
        if (!remove_one(directory, name, shown + "/" + name, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool remove_entry(int folder, const std::string& name, const std::string& shown, std::string& error)
{
    return remove_one(folder, name, shown, error);
}

}  // namespace folder_removal
}  // namespace kelvomar
