// The identity of a folder's entry that a reused inode number does not repeat.
#include "common/entry_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <mutex>
#include <sstream>
#include <vector>

namespace kelvomar {

namespace {

const char kMadeWord[] = "made";
const char kNothing[] = "-";
// The longest file handle kept (MAX_HANDLE_SZ).
constexpr unsigned kHandleBytes = 128;

// A boot id as the kernel writes it; anything else is not taken for one.
bool boot_id_text(const std::string& text)
{
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (const char c : text) {
        const bool letter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!letter) {
            return false;
        }
    }
    return true;
}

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
        char buffer[80] = {};
        const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
        ::close(fd);
        std::string text;
        for (ssize_t i = 0; i < got && buffer[i] != '\n'; ++i) {
            text.push_back(buffer[i]);
        }
        if (boot_id_text(text)) {
            id = text;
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

std::string handle_text(int type, const unsigned char* bytes, unsigned size)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text = std::to_string(type) + ":";
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0xf]);
    }
    return text;
}

// The file handle of the entry, where its file system gives one of its own;
// empty otherwise. A FUSE server numbers its nodes anew once the kernel has
// let them go, so its handles do not name an entry for long: none is taken.
std::string handle_of(int folder, const std::string& name)
{
    struct statfs where {};
    if (::fstatfs(folder, &where) != 0 || where.f_type == FUSE_SUPER_MAGIC) {
        return std::string();
    }
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + kHandleBytes] = {};
    file_handle* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = kHandleBytes;
    int mount_id = 0;
    if (::name_to_handle_at(folder, name.c_str(), handle, &mount_id, 0) != 0 || handle->handle_bytes == 0 ||
        handle->handle_bytes > kHandleBytes || handle->handle_type < 0) {
        return std::string();
    }
    return handle_text(handle->handle_type, handle->f_handle, handle->handle_bytes);
}

// A decimal number of at most `limit`, all digits.
bool number(const std::string& text, std::uint64_t limit, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

// "<seconds>.<nanoseconds>" (seconds may be negative) into `found`.
bool parse_birth(const std::string& text, entry_identity& found)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) {
        return false;
    }
    const bool negative = !text.empty() && text[0] == '-';
    std::uint64_t seconds = 0;
    std::uint64_t nanoseconds = 0;
    if (!number(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)),
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), seconds) ||
        !number(text.substr(dot + 1), 999999999u, nanoseconds)) {
        return false;
    }
    found.has_birth = true;
    found.birth_seconds = negative ? -static_cast<std::int64_t>(seconds) : static_cast<std::int64_t>(seconds);
    found.birth_nanoseconds = static_cast<std::uint32_t>(nanoseconds);
    return true;
}

// "<type>:<hex bytes>" into `found`, written again as handle_text does.
bool parse_handle(const std::string& text, entry_identity& found)
{
    const std::size_t colon = text.find(':');
    std::uint64_t type = 0;
    if (colon == std::string::npos || !number(text.substr(0, colon), std::numeric_limits<int>::max(), type)) {
        return false;
    }
    const std::string hex = text.substr(colon + 1);
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * kHandleBytes) {
        return false;
    }
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes.push_back(static_cast<unsigned char>(value));
    }
    found.handle = handle_text(static_cast<int>(type), bytes.data(), static_cast<unsigned>(bytes.size()));
    return true;
}

bool birth_after(const entry_identity& entry, const timespec& time)
{
    return entry.birth_seconds > time.tv_sec ||
           (entry.birth_seconds == time.tv_sec && entry.birth_nanoseconds > time.tv_nsec);
}

}  // namespace

bool entry_identity::same_entry(const entry_identity& now) const
{
    if (none() || device != now.device || inode != now.inode) {
        return false;
    }
    if (has_birth && now.has_birth &&
        (birth_seconds != now.birth_seconds || birth_nanoseconds != now.birth_nanoseconds)) {
        return false;
    }
    if (has_generation && now.has_generation && generation != now.generation) {
        return false;
    }
    return handle.empty() || now.handle.empty() || handle == now.handle;
}

std::string entry_identity::record() const
{
    // The fields of the earlier form come first, in its order, so that it
    // reads the marks it knows from a record of this one.
    std::ostringstream line;
    line << kMadeWord << " " << device << " " << inode << " ";
    if (has_birth) {
        line << birth_seconds << "." << birth_nanoseconds;
    } else {
        line << kNothing;
    }
    line << " ";
    if (has_generation) {
        line << generation;
    } else {
        line << kNothing;
    }
    line << " " << (boot.empty() ? std::string(kNothing) : boot);
    line << " " << (handle.empty() ? std::string(kNothing) : handle) << "\n";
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
    if (!found.has_birth && !found.has_generation) {
        found.handle = handle_of(folder, name);
    }
    found.boot = boot_id();
    return found;
}

entry_identity parse_identity(const std::string& text)
{
    std::istringstream line(text);
    std::vector<std::string> words;
    for (std::string word; line >> word;) {
        words.push_back(word);
    }
    entry_identity found;
    std::uint64_t device = 0;
    if (words.size() < 3 || words[0] != kMadeWord || !number(words[1], UINT64_MAX, device) ||
        !number(words[2], UINT64_MAX, found.inode)) {
        return entry_identity();
    }
    if (words.size() == 3) {
        // The earlier form: the device as stat gives it, nothing more.
        const dev_t given = static_cast<dev_t>(device);
        found.device = (static_cast<std::uint64_t>(major(given)) << 32) | minor(given);
        return found.none() ? entry_identity() : found;
    }
    found.device = device;
    if (words.size() != 6 && words.size() != 7) {
        return entry_identity();
    }
    if (words[3] != kNothing && !parse_birth(words[3], found)) {
        return entry_identity();
    }
    if (words[4] != kNothing) {
        std::uint64_t generation = 0;
        if (!number(words[4], 0xffffffffu, generation)) {
            return entry_identity();
        }
        found.has_generation = true;
        found.generation = static_cast<std::uint32_t>(generation);
    }
    if (words[5] != kNothing) {
        if (!boot_id_text(words[5])) {
            return entry_identity();
        }
        found.boot = words[5];
    }
    if (words.size() == 7 && words[6] != kNothing && !parse_handle(words[6], found)) {
        return entry_identity();
    }
    return found.none() ? entry_identity() : found;
}

bool in_this_boot(const timespec& written)
{
    timespec real {};
    timespec since_boot {};
    if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
        return false;
    }
    // The boot began at real - since_boot (by the clock as it is set now).
    std::int64_t seconds = static_cast<std::int64_t>(real.tv_sec) - since_boot.tv_sec;
    long nanoseconds = real.tv_nsec - since_boot.tv_nsec;
    if (nanoseconds < 0) {
        nanoseconds += 1000000000L;
        --seconds;
    }
    return written.tv_sec > seconds || (written.tv_sec == seconds && written.tv_nsec >= nanoseconds);
}

bool left_as_recorded(const entry_identity& recorded, const entry_identity& now, const timespec* written)
{
    if (recorded.none() || now.none() || recorded.device != now.device || recorded.inode != now.inode) {
        return false;
    }
    // Device numbers are not kept across boots: only a record of this boot counts.
    if (!recorded.boot.empty() && !now.boot.empty()) {
        if (recorded.boot != now.boot) {
            return false;
        }
    } else if (written == nullptr || !in_this_boot(*written)) {
        return false;
    }
    if (recorded.has_birth && (!now.has_birth || recorded.birth_seconds != now.birth_seconds ||
                               recorded.birth_nanoseconds != now.birth_nanoseconds)) {
        return false;
    }
    if (recorded.has_generation && (!now.has_generation || recorded.generation != now.generation)) {
        return false;
    }
    if (!recorded.handle.empty() && recorded.handle != now.handle) {
        return false;
    }
    if (!recorded.tells_reuse_apart() && now.has_birth) {
        // A record without marks: what was born after it was written is
        // another entry at a reused inode number.
        return written != nullptr && !birth_after(now, *written);
    }
    return true;
}

}  // namespace kelvomar
