/*
 * Passes each FUSE request through to the same path below the backing folder, which it reaches,
 * with the StallGate, through the Mounted that fuse_main was given as private data. Each request
 * that changes something calls gate() before doing any work, and returns the gate's answer in
 * place of the work when it is not 0. The control file has no backing file: an open of it gets
 * kControlHandle as its handle, a read of it returns the gate's status and a write of it is parsed
 * as a command, and neither is ever gated, so a test can still release a stall that is holding
 * other requests. Whatever a request creates is given to the caller's user and group.
 */
#include "tests/support/stall_fs/passthrough.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace stall_fs {

namespace {

// The file handle of the control file (no descriptor of the backing folder has it).
constexpr uint64_t kControlHandle = std::numeric_limits<uint64_t>::max();

// Valid only while libfuse is serving a request or init, because fuse_get_context() describes the
// current request.
Mounted& mounted() { return *static_cast<Mounted*>(fuse_get_context()->private_data); }

// FUSE paths start with '/', and backing has no trailing '/', so backing "/s/x" and path "/a/b"
// give "/s/x/a/b".
std::string backing(const char* path) { return mounted().backing + path; }

bool is_control(const char* path) { return std::strcmp(path, kControlPath) == 0; }

// Must run straight after the failing call, before anything else can change errno; FUSE expects
// the negative errno.
int failed() { return -errno; }

// Holds a changing request while a stall is on: 0 to go on, else the answer.
int gate()
{
    // The first check asks libfuse whether the kernel interrupted this request; the second asks
    // whether the session has exited, so a held request is answered with EIO rather than holding
    // up the daemon's end.
    return mounted().gate.hold([] { return fuse_interrupted() != 0; },
                               [] { return fuse_session_exited(fuse_get_session(fuse_get_context()->fuse)) != 0; });
}

// Gives what the calling process made to its user and group, as a local file system would.
void own(const std::string& path)
{
    // lchown, so that a new symlink itself gets the caller's ids rather than its target getting
    // them.
    const fuse_context* caller = fuse_get_context();
    if (::lchown(path.c_str(), caller->uid, caller->gid) != 0) {
        // A caller that is not root made it; the daemon's own user keeps it.
    }
}

void* init(fuse_conn_info*, fuse_config* config)
{
    // Every read and write is one request to this process, never absorbed by
    // the page cache: a stalled write holds its caller, and a reader does not
    // wait for a page that a held write locked.
    config->direct_io = 1;
    // With use_ino, the inode numbers from lstat and readdir reach callers unchanged.
    config->use_ino = 1;
    // Zero timeouts let the kernel cache no attributes or names, so a change made straight in the
    // backing folder shows at once.
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    // libfuse makes this value the private_data of later requests, so returning it keeps mounted()
    // working.
    return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, fuse_file_info*)
{
    if (is_control(path)) {
        // The zeroed fields give the control file uid 0, gid 0, size 0 and zero times.
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        return 0;
    }
    return ::lstat(backing(path).c_str(), st) == 0 ? 0 : failed();
}

int readlink(const char* path, char* buffer, size_t size)
{
    // readlink does not write a terminator, so one byte is kept free for it; a longer target is
    // cut short.
    const ssize_t n = ::readlink(backing(path).c_str(), buffer, size - 1);
    if (n < 0) {
        return failed();
    }
    buffer[n] = '\0';
    return 0;
}

// The control file is not listed, since only the backing folder's entries are.
int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    DIR* dir = ::opendir(backing(path).c_str());
    if (dir == nullptr) {
        return failed();
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        // Offset 0 makes libfuse keep the whole listing and serve later offsets itself; a nonzero
        // return means its buffer is full.
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
            break;
        }
    }
    ::closedir(dir);
    return 0;
}

int mknod(const char* path, mode_t mode, dev_t device)
{
    // The gate comes before the work, so a request answered with EINTR or EIO has left the backing
    // folder unchanged.
    if (const int answer = gate()) {
        return answer;
    }
    const std::string target = backing(path);
    const int result = S_ISFIFO(mode) ? ::mkfifo(target.c_str(), mode) : ::mknod(target.c_str(), mode, device);
    if (result != 0) {
        return failed();
    }
    own(target);
    return 0;
}

int mkdir(const char* path, mode_t mode)
{
    if (const int answer = gate()) {
        return answer;
    }
    const std::string target = backing(path);
    if (::mkdir(target.c_str(), mode) != 0) {
        return failed();
    }
    own(target);
    return 0;
}

int unlink(const char* path)
{
    if (const int answer = gate()) {
        return answer;
    }
    return ::unlink(backing(path).c_str()) == 0 ? 0 : failed();
}

int rmdir(const char* path)
{
    if (const int answer = gate()) {
        return answer;
    }
    return ::rmdir(backing(path).c_str()) == 0 ? 0 : failed();
}

int symlink(const char* target, const char* path)
{
    if (const int answer = gate()) {
        return answer;
    }
    const std::string link = backing(path);
    if (::symlink(target, link.c_str()) != 0) {
        return failed();
    }
    own(link);
    return 0;
}

int rename(const char* from, const char* to, unsigned int flags)
{
    if (const int answer = gate()) {
        return answer;
    }
    // The caller's flags (such as RENAME_NOREPLACE) are passed on as they are.
    return ::renameat2(AT_FDCWD, backing(from).c_str(), AT_FDCWD, backing(to).c_str(), flags) == 0 ? 0 : failed();
}

int link(const char* from, const char* to)
{
    if (const int answer = gate()) {
        return answer;
    }
    return ::link(backing(from).c_str(), backing(to).c_str()) == 0 ? 0 : failed();
}

int chmod(const char* path, mode_t mode, fuse_file_info*)
{
    // Refused before the gate, so this never waits on a stall.
    if (is_control(path)) {
        return -EPERM;
    }
    if (const int answer = gate()) {
        return answer;
    }
    return ::chmod(backing(path).c_str(), mode) == 0 ? 0 : failed();
}

int chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*)
{
    if (is_control(path)) {
        return -EPERM;
    }
    if (const int answer = gate()) {
        return answer;
    }
    return ::lchown(backing(path).c_str(), uid, gid) == 0 ? 0 : failed();
}

int truncate(const char* path, off_t size, fuse_file_info* file)
{
    if (is_control(path)) {
        // Answered before the gate, so the command write that follows it is not held.
        return 0;  // a shell's "> .stall-control" truncates first
    }
    if (const int answer = gate()) {
        return answer;
    }
    // A handle is given when the caller truncates through an open file; its fh is then the backing
    // descriptor.
    const int result = file != nullptr ? ::ftruncate(static_cast<int>(file->fh), size)
                                       : ::truncate(backing(path).c_str(), size);
    return result == 0 ? 0 : failed();
}

int utimens(const char* path, const struct timespec times[2], fuse_file_info*)
{
    if (is_control(path)) {
        return 0;
    }
    if (const int answer = gate()) {
        return answer;
    }
    return ::utimensat(AT_FDCWD, backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : failed();
}

// Counts any access mode but read-only, and a read-only open with O_TRUNC, because that empties
// the file.
bool for_writing(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0; }

int open(const char* path, fuse_file_info* file)
{
    if (is_control(path)) {
        // Not gated, so the control file can be opened during a stall.
        file->fh = kControlHandle;
        return 0;
    }
    if (for_writing(file->flags)) {
        if (const int answer = gate()) {
            return answer;
        }
    }
    const int fd = ::open(backing(path).c_str(), file->flags & ~O_NOFOLLOW);
    if (fd < 0) {
        return failed();
    }
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int create(const char* path, mode_t mode, fuse_file_info* file)
{
    if (is_control(path)) {
        // The control file already exists, so it is never created anew.
        return -EEXIST;
    }
    if (const int answer = gate()) {
        return answer;
    }
    const std::string target = backing(path);
    const int fd = ::open(target.c_str(), file->flags, mode);
    if (fd < 0) {
        return failed();
    }
    own(target);
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    if (file->fh == kControlHandle || is_control(path)) {
        const std::string status = mounted().gate.status();
        if (offset >= static_cast<off_t>(status.size())) {
            return 0;
        }
        // A fresh status is built for each read. With "ignore held 1 total 3\n" (22 bytes), a read
        // at offset 0 returns 22 bytes and a read at offset 22 returns 0, the end of the file.
        const size_t n = std::min(size, status.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, status.data() + offset, n);
        return static_cast<int>(n);
    }
    const ssize_t n = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? failed() : static_cast<int>(n);
}

int write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    if (file->fh == kControlHandle || is_control(path)) {
        // Each write is taken as one whole command, whatever its offset, so a word split over two
        // writes is rejected; success reports every byte as written.
        return mounted().gate.command(std::string(buffer, size)) ? static_cast<int>(size) : -EINVAL;
    }
    if (const int answer = gate()) {
        return answer;
    }
    // An append writes at the end whatever the offset the kernel sent.
    const ssize_t n = (file->flags & O_APPEND) != 0 ? ::write(static_cast<int>(file->fh), buffer, size)
                                                     : ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? failed() : static_cast<int>(n);
}

int statfs(const char* path, struct statvfs* st) { return ::statvfs(backing(path).c_str(), st) == 0 ? 0 : failed(); }

int release(const char*, fuse_file_info* file)
{
    // The control file's handle is not a descriptor, so there is nothing to close.
    if (file->fh != kControlHandle) {
        ::close(static_cast<int>(file->fh));
    }
    return 0;
}

int fsync(const char*, int data_only, fuse_file_info* file)
{
    if (file->fh == kControlHandle) {
        return 0;
    }
    if (const int answer = gate()) {
        return answer;
    }
    const int fd = static_cast<int>(file->fh);
    // data_only selects fdatasync over fsync.
    return (data_only != 0 ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : failed();
}

fuse_operations make_operations()
{
    // Members left unset stay null, so libfuse handles those operations itself.
    fuse_operations ops {};
    ops.init = init;
    ops.getattr = getattr;
    ops.readlink = readlink;
    ops.readdir = readdir;
    ops.mknod = mknod;
    ops.mkdir = mkdir;
    ops.unlink = unlink;
    ops.rmdir = rmdir;
    ops.symlink = symlink;
    ops.rename = rename;
    ops.link = link;
    ops.chmod = chmod;
    ops.chown = chown;
    ops.truncate = truncate;
    ops.utimens = utimens;
    ops.open = open;
    ops.create = create;
    ops.read = read;
    ops.write = write;
    ops.statfs = statfs;
    ops.release = release;
    ops.fsync = fsync;
    return ops;
}

}  // namespace

const fuse_operations& passthrough_operations()
{
    // Built once, on the first call, and thread-safe as a static local.
    static const fuse_operations ops = make_operations();
    return ops;
}

}  // namespace stall_fs
