// Free-space and sparse-file tests.

#include "common/hx_utils_common.h"
#include "common/output_lines.h"
#include "common/file_sizes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

namespace hx_utils_common {

namespace {

// Bytes available to unprivileged users on the file system of `path`; false with
// the perror line when it cannot be asked.
bool available_bytes(const std::string& path, unsigned long long& available)
{
    // The count of blocks free to unprivileged users (f_bavail) is multiplied by the block size:
    // for example, 1000 blocks of 4096 bytes give 4,096,000 bytes.
    struct statfs info;
    if (::statfs(path.c_str(), &info) != 0) {
        kelvomar::output::print_error_cause("Can't call statfs for: " + path, errno);
        return false;
    }
    // Both factors are widened before the product is taken, so it is computed in 64 bits.
    available = static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_bsize);
    return true;
}

}  // namespace

bool check_free_space(const std::string& path, const unsigned long long& bytes)
{
    try {
        unsigned long long available = 0;
        if (!available_bytes(path, available))
            return false;
        // With `bytes` 0 this is true whenever statfs succeeds.
        return available >= bytes;
    } catch (const std::exception& e) {
        kelvomar::output::print_error_line(std::string("hx_utils_common::check_free_space: ") + e.what());
        return false;
    }
}

bool check_free_space(const std::string& target, const std::string& source)
{
    try {
        unsigned long long available = 0;
        if (!available_bytes(target, available))
            return false;
        const int fd = open_to_measure(source);
        if (fd < 0) {
            kelvomar::output::print_error_cause("Can't open: " + source, errno);
            return false;
        }
        // The source's length is the offset of its end, read from the open descriptor.
        const off_t length = ::lseek(fd, 0, SEEK_END);
        if (length < 0) {
            // errno is saved first, because close may overwrite it before the error line is
            // written.
            const int error = errno;
            ::close(fd);
            kelvomar::output::print_error_cause("Can't lseek: " + source, error);
            return false;
        }
        ::close(fd);
        // `length` is known to be non-negative here, so the cast keeps its value.
        return available >= static_cast<unsigned long long>(length);
    } catch (const std::exception& e) {
        kelvomar::output::print_error_line(std::string("hx_utils_common::check_free_space: ") + e.what());
        return false;
    }
}

bool is_sparse_file(const std::string& path, bool& sparse, std::string& error)
{
    try {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            error = std::strerror(errno);
            return false;
        }
        // st_blocks counts 512-byte units whatever the file system's block size. A size of 10000
        // with 8 blocks gives 4096 < 10000, so the file is sparse; a size of 100 with 8 blocks is
        // not.
        const long long allocated = static_cast<long long>(info.st_blocks) * 512;
        sparse = allocated < static_cast<long long>(info.st_size);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace hx_utils_common
