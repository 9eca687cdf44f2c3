#include "common/hx_log_file.h"
#include "common/log_file_open.h"
#include "common/log_file_writer.h"
#include "common/output_failures.h"
#include "common/stream_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>

namespace fs = boost::filesystem;

namespace HxDestination {

namespace {

// What follows "<file name>." in a rotated copy's name; the optional ".<n>"
// tells apart copies rotated within the same second.
const boost::regex& rotation_stamp() {
    static const boost::regex stamp(R"([0-9]+-[0-9]+-[0-9]+H[0-9]+-[0-9]+-[0-9]+(\.[0-9]+)?)",
                                    boost::regex::perl);
    return stamp;
}

std::string rotated_name(const std::string& path, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return path + "." + std::to_string(local.tm_year + 1900) + "-" +
           std::to_string(local.tm_mon + 1) + "-" + std::to_string(local.tm_mday) + "H" +
           std::to_string(local.tm_hour) + "-" + std::to_string(local.tm_min) + "-" +
           std::to_string(local.tm_sec);
}

// Renames `from` to `to` unless `to` exists. Returns 0, EEXIST when taken, or
// another errno value.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // The file system cannot refuse to replace: check first (the process is
    // single-threaded; another process rotating the same file in the same
    // second is the only remaining race).
    boost::system::error_code ec;
    if (fs::symlink_status(to, ec).type() != fs::file_not_found && !ec) {
        return EEXIST;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// 0 when neither `base` nor any "<base>.<n>" exists, else the largest such n plus 1.
unsigned long next_copy_number(const std::string& base) {
    const fs::path base_path(base);
    const std::string prefix = base_path.filename().string() + ".";
    const fs::path dir = base_path.has_parent_path() ? base_path.parent_path() : fs::path(".");
    boost::system::error_code ec;
    bool taken = fs::symlink_status(base_path, ec).type() != fs::file_not_found && !ec;
    unsigned long largest = 0;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos ||
            name.size() - prefix.size() > 9) {
            continue;
        }
        taken = true;
        largest = std::max(largest, std::stoul(name.substr(prefix.size())));
    }
    return taken ? largest + 1 : 0;
}

// The numbers of a rotation stamp in order (year, month, day, hours, minutes,
// seconds, copy number or 0): they sort copies by the time of their rotation.
std::vector<unsigned long> stamp_numbers(const std::string& stamp) {
    std::vector<unsigned long> numbers;
    std::size_t i = 0;
    while (i < stamp.size()) {
        const std::size_t digits = stamp.find_first_of("0123456789", i);
        if (digits == std::string::npos) {
            break;
        }
        std::size_t end = stamp.find_first_not_of("0123456789", digits);
        if (end == std::string::npos) {
            end = stamp.size();
        }
        const std::string number = stamp.substr(digits, std::min<std::size_t>(end - digits, 18));
        numbers.push_back(std::stoul(number));
        i = end;
    }
    numbers.resize(7, 0);
    return numbers;
}

// Makes the file open as `fd` private (mode 0600) when it is the run's own
// (common/log_file_open.h); anything else is left as it is.
void make_private_fd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && own_log_file(info) && (info.st_mode & 07777) != 0600) {
        ::fchmod(fd, 0600);
    }
}

// Gives the log file at `path` up for the run, for what stands at its name;
// its one record follows the record being written. Async-signal-safe.
void give_up_for(const char* path, log_refusal refused) noexcept {
    kelvomar::output::note_log_file_refused(path, refusal_text(refused));
    kelvomar::log_file_writer::give_up_refused();
}

// Removes the oldest rotated copies of the log file at `path` beyond the
// limit. Only the run's own copies count and are removed: a link or another
// user's file that looks like one is neither.
void trim_rotated(const std::string& path) {
    try {
        const fs::path live(path);
        std::vector<fs::path> own;  // oldest first
        for (const auto& copy : FileLogger::get_files_by_mask(live.parent_path(), live.filename().string())) {
            struct stat info {};
            if (::lstat(copy.second.c_str(), &info) == 0 && own_log_file(info)) {
                own.push_back(copy.second);
            }
        }
        for (std::size_t i = 0; i + FileLogger::max_rotate() < own.size(); ++i) {
            boost::system::error_code ec;
            fs::remove(own[i], ec);
        }
    } catch (...) {
        // The file was rotated; failing to trim old copies only keeps more.
    }
}

// True when the log file open as `fd` (for appending) is not empty and does
// not end in a line end: an earlier run was ended in the middle of a record.
// Read through a descriptor of its own, of the same file.
bool ends_inside_a_record(const std::string& path, int fd) {
    struct stat written {};
    if (::fstat(fd, &written) != 0 || !S_ISREG(written.st_mode) || written.st_size == 0) {
        return false;
    }
    const int reader = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reader < 0) {
        return false;
    }
    struct stat read {};
    char last = '\n';
    const bool same = ::fstat(reader, &read) == 0 && read.st_dev == written.st_dev && read.st_ino == written.st_ino;
    const bool cut = same && read.st_size > 0 && ::pread(reader, &last, 1, read.st_size - 1) == 1 && last != '\n';
    ::close(reader);
    return cut;
}

// Moves the log file at `path`, open as `fd` and found to be the run's own,
// to its rotated name for `when`, makes it private through that descriptor
// (never through the name, which another user of a shared log folder may
// have changed meanwhile) and trims the old copies (FileLogger::log_rotate_at).
int rotate_open_log(const std::string& path_, int fd, std::time_t when) {
    const std::string base = rotated_name(path_, when);
    // A copy of the same second gets a number above every copy of that
    // second still present, so that the names keep the order of rotation.
    unsigned long n = next_copy_number(base);
    std::string moved = n == 0 ? base : base + "." + std::to_string(n);
    int result = rename_no_replace(path_, moved);
    for (int attempt = 0; result == EEXIST && attempt < 1000; ++attempt) {
        moved = base + "." + std::to_string(++n);
        result = rename_no_replace(path_, moved);
    }
    if (result != 0) {
        return result;
    }
    make_private_fd(fd);
    trim_rotated(path_);
    return 0;
}

}  // namespace

int open_log_for_append(const char* path) noexcept {
    const log_open opened = open_log(path, true);
    if (opened.refused != log_refusal::none) {
        give_up_for(path, opened.refused);
        errno = EPERM;
        return -1;
    }
    if (opened.fd < 0) {
        errno = opened.error;
    }
    return opened.fd;
}

void FileLogger::set_max_size(unsigned long megabytes) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 1_MB;
    max_size_ = megabytes > limit ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(megabytes) * 1_MB;
}

void FileLogger::set_max_rotate(unsigned long count) { max_rotate_ = count; }

bool FileLogger::is_file_max_size_reached() const {
    boost::system::error_code ec;
    std::uint64_t size = fs::file_size(path_, ec);
    if (ec) {
        size = std::numeric_limits<std::uint64_t>::max();
    }
    return max_size_ < size;
}

int FileLogger::log_rotate() { return log_rotate_at(std::time(nullptr)); }

int FileLogger::log_rotate_at(std::time_t when) {
    const log_open opened = open_log(path_.c_str(), false);
    if (opened.fd < 0) {
        return opened.refused != log_refusal::none ? EPERM : opened.error;
    }
    const int result = rotate_open_log(path_, opened.fd, when);
    ::close(opened.fd);
    return result;
}

std::multimap<std::int64_t, fs::path> FileLogger::get_files_by_mask(const fs::path& directory,
                                                                    const std::string& file_name) {
    std::multimap<std::int64_t, fs::path> found;
    boost::system::error_code ec;
    if (directory.empty() || !fs::is_directory(directory, ec)) {
        return found;
    }
    const std::string prefix = file_name + ".";
    struct Match {
        fs::path path;
        std::int64_t seconds;
        long nanoseconds;
        std::vector<unsigned long> stamp;
    };
    std::vector<Match> matches;
    fs::directory_iterator it(directory, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        if (!boost::regex_match(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                                name.end(), rotation_stamp())) {
            continue;
        }
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;  // not a regular file, or gone since the listing
        }
        matches.push_back({it->path(), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                           info.st_mtim.tv_nsec, stamp_numbers(name.substr(prefix.size()))});
    }
    // Equal times keep their order in the map: put them in the order they were
    // written, then rotated, so that the oldest copies are the ones removed.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.seconds != b.seconds) {
            return a.seconds < b.seconds;
        }
        if (a.nanoseconds != b.nanoseconds) {
            return a.nanoseconds < b.nanoseconds;
        }
        return a.stamp < b.stamp;
    });
    for (const auto& match : matches) {
        found.emplace(match.seconds, match.path);
    }
    return found;
}

int FileLogger::change_file_access_mod() { return 0; }

namespace {

// What one append on the log file's thread came to.
struct append_outcome {
    int result = 0;        // as write_log_impl returns it
    int failure = 0;       // the errno of a failed open or write, else 0
    bool is_new = false;   // the record began a new file
    bool refused = false;  // the log file was given up for what stands at its name
};

// The log files of this process that have had their first record of the
// run (the log file's thread only).
std::set<std::string>& opened_before() {
    static std::set<std::string>* paths = new std::set<std::string>;
    return *paths;
}

// Rotates the log file at `path` when it is over the limit, then appends
// `text` (write_log_impl). Only the run's own file at the log's name is
// written, moved or changed (common/log_file_open.h); anything else there
// gives the log file up. The first record of the run in a file that stands
// there already makes it private, and starts on a line of its own when the
// file ends inside a cut record.
append_outcome append_record(const std::string& path, const std::string& text) {
    append_outcome outcome;
    log_open opened = open_log(path.c_str(), true);
    if (opened.fd >= 0 && !opened.made &&
        FileLogger::max_size() < static_cast<std::uint64_t>(opened.status.st_size)) {
        outcome.result = rotate_open_log(path, opened.fd, std::time(nullptr));
        // When the file cannot be moved, keep appending to it rather than
        // losing this record and every later one.
        if (outcome.result == 0) {
            ::close(opened.fd);
            opened = open_log(path.c_str(), true);
        }
    }
    if (opened.refused != log_refusal::none) {
        give_up_for(path.c_str(), opened.refused);
        outcome.refused = true;
        outcome.result = 1;
        return outcome;
    }
    if (opened.fd < 0) {
        outcome.failure = opened.error;
        outcome.result = 1;
        return outcome;
    }
    outcome.is_new = opened.made;
    const int fd = opened.fd;
    // One write(2) for the whole record where the kernel allows it: appended
    // at once, no part of it waits in a buffer while another writer (a
    // signal handler's record) appends to the same file.
    std::string record;
    const std::string* written = &text;
    if (opened_before().insert(path).second) {
        make_private_fd(fd);
        if (ends_inside_a_record(path, fd)) {
            record = "\n" + text;
            written = &record;
        }
    }
    int write_error = kelvomar::stream_write::write(fd, written->data(), written->size());
    if (::close(fd) != 0 && write_error == 0) {
        write_error = errno;
    }
    if (write_error != 0) {
        outcome.failure = write_error;
        outcome.result = 1;
    }
    return outcome;
}

}  // namespace

int FileLogger::write_log_impl(const std::string& text) {
    // The append runs on the log file's thread (common/log_file_writer.h): a
    // log folder on a stalled file system holds up that thread, and this one
    // only until a termination's bound, after which the log file is given up.
    auto outcome = std::make_shared<append_outcome>();
    const int ran = kelvomar::log_file_writer::run([outcome, path = path_, text] {
        *outcome = append_record(path, text);
        return 0;
    });
    if (ran != 0) {
        // Given up for what stands at its name: that has its own record.
        if (!kelvomar::log_file_writer::refused()) {
            kelvomar::output::note_failed_log_file_write(path_, ran);
        }
        return 1;
    }
    if (outcome->refused) {
        return 1;
    }
    if (outcome->failure != 0) {
        kelvomar::output::note_failed_log_file_write(path_, outcome->failure);
        return 1;
    }
    if (outcome->is_new) {
        const int hook = change_file_access_mod();
        if (hook != 0) {
            return hook;
        }
    }
    return outcome->result;
}

std::unique_ptr<HxLogger> File(const std::string& path) {
    return std::make_unique<FileLogger>(path);
}

}  // namespace HxDestination
