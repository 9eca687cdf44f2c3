/*
 * Measures a file's size in bytes. get_file_size opens the path without blocking and takes the
 * type and size from the open descriptor: a block device's from its sector count, a regular file's
 * from its status. Any other type, or any failure, prints an error and yields 0. get_symlink_size
 * reads a link's own size with lstat: -1 when the path cannot be examined, 0 when it is no link.
 */
#include "common/file_sizes.h"
#include "common/output_lines.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace hx_utils_common {

int open_to_measure(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it changes
    // nothing for regular files and block devices.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

std::int64_t get_file_size(const std::string& path)
{
    try {
        const int fd = open_to_measure(path);
        if (fd < 0) {
            kelvomar::output::print_error_cause("get_file_size: open input_file: " + path + ": ", errno);
            return 0;
        }
        std::int64_t size = 0;
        struct stat st {};
        // The opened file itself, so that the type and the size belong together.
        if (::fstat(fd, &st) != 0) {
            kelvomar::output::print_error_cause("get_file_size: stat input_file: " + path + ": ", errno);
        } else if (S_ISBLK(st.st_mode)) {
            unsigned long sectors = 0;
            if (::ioctl(fd, BLKGETSIZE, &sectors) == 0) {
                // BLKGETSIZE counts 512-byte sectors, so 2048 sectors give 1048576 bytes.
                size = static_cast<std::int64_t>(sectors) * 512;
            } else {
                kelvomar::output::print_error_cause("get_file_size: BLKGETSIZE: " + path + ": ", errno);
            }
        } else if (S_ISREG(st.st_mode)) {
            size = static_cast<std::int64_t>(st.st_size);
        } else {
            kelvomar::output::print_error_line("get_file_size: wrong input file type" + path);
        }
        ::close(fd);
        return size;
    } catch (const std::exception&) {
        return 0;
    }
}

std::int64_t get_symlink_size(const std::string& path)
{
    try {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            const int error = errno;
            kelvomar::output::print_error_line("get_symlink_size: can't examine " + path + ": " + std::strerror(error));
            // -1 tells a path that could not be examined apart from the 0 given for a non-link.
            return -1;
        }
        if (!S_ISLNK(st.st_mode)) {
            kelvomar::output::print_error_line("get_symlink_size: wrong input file type" + path + " is not a link!");
            return 0;
        }
        // A link's own size is the length of the path it holds.
        return static_cast<std::int64_t>(st.st_size);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace hx_utils_common
