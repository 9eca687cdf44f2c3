// The identity of a folder's entry that a reused inode number does not repeat.
#include "common/entry_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace kelvomar {

namespace {

const char kMadeWord[] = "made";

// The kernel's id of this boot, read once; empty when it can't be read.
const std::string& boot_id()
{
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] {
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        char buffer[64] = {};
        const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
        ::close(fd);
        for (ssize_t i = 0; i < got && buffer[i] != '\n'; ++i) {
            id.push_back(buffer[i]);
        }
    });
    return id;
}

// The generation of a regular file or directory (ext4, btrfs, xfs give it);
// false where the file system does not. Opening neither follows a link nor
// blocks, and a special file is never opened.
bool generation_of(int folder, const std::string& name, mode_t mode, std::uint32_t& generation)
{
    if (!S_ISREG(mode) && !S_ISDIR(mode)) {
        return false;
    }
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int value = 0;
    const bool got = ::ioctl(fd, FS_IOC_GETVERSION, &value) == 0;
    ::close(fd);
    generation = static_cast<std::uint32_t>(value);
    return got;
}

}  // namespace

bool entry_identity::same_as(const entry_identity& other) const
{
    if (none() || boot.empty() || (!has_birth && !has_generation)) {
        return false;
    }
    return device == other.device && inode == other.inode && has_birth == other.has_birth &&
           birth_seconds == other.birth_seconds && birth_nanoseconds == other.birth_nanoseconds &&
           has_generation == other.has_generation && generation == other.generation && boot == other.boot;
}

std::string entry_identity::record() const
{
    std::ostringstream line;
    line << kMadeWord << " " << device << " " << inode << " ";
    if (has_birth) {
        line << birth_seconds << "." << birth_nanoseconds;
    } else {
        line << "-";
    }
    line << " ";
    if (has_generation) {
        line << generation;
    } else {
        line << "-";
    }
    line << " " << (boot.empty() ? std::string("-") : boot) << "\n";
    return line.str();
}

entry_identity identify_entry(int folder, const std::string& name)
{
    entry_identity found;
    struct statx status {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME,
                &status) != 0) {
        return found;
    }
    found.device = (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
    found.inode = status.stx_ino;
    if ((status.stx_mask & STATX_BTIME) != 0) {
        found.has_birth = true;
        found.birth_seconds = status.stx_btime.tv_sec;
        found.birth_nanoseconds = status.stx_btime.tv_nsec;
    }
    found.has_generation = generation_of(folder, name, status.stx_mode, found.generation);
    found.boot = boot_id();
    return found;
}

entry_identity parse_identity(const std::string& text)
{
    std::istringstream line(text);
    std::string word;
    std::string birth;
    std::string generation;
    entry_identity found;
    if (!(line >> word >> found.device >> found.inode >> birth >> generation >> found.boot) || word != kMadeWord) {
        return entry_identity();
    }
    if (birth != "-") {
        long long seconds = 0;
        unsigned nanoseconds = 0;
        char dot = 0;
        std::istringstream parts(birth);
        if (!(parts >> seconds >> dot >> nanoseconds) || dot != '.' || nanoseconds >= 1000000000u) {
            return entry_identity();
        }
        found.has_birth = true;
        found.birth_seconds = seconds;
        found.birth_nanoseconds = nanoseconds;
    }
    if (generation != "-") {
        unsigned long value = 0;
        std::istringstream parts(generation);
        if (!(parts >> value) || value > 0xffffffffUL) {
            return entry_identity();
        }
        found.has_generation = true;
        found.generation = static_cast<std::uint32_t>(value);
    }
    if (found.boot == "-") {
        found.boot.clear();
    }
    return found;
}

}  // namespace kelvomar
