// without_unnamed_files PROGRAM [ARGS...]
//
// Runs PROGRAM as on a file system that makes no unnamed files (a FUSE share,
// an older kernel): every open with O_TMPFILE, by it and by what it starts,
// fails with EOPNOTSUPP; everything else is as it was. For the tests of what
// a run does where O_TMPFILE is not to be had. x86_64 only: elsewhere it says
// so and exits 125.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_unnamed_files PROGRAM [ARGS...]\n");
        return 125;
    }
#if defined(__x86_64__)
    // The flag bit that makes an open an O_TMPFILE one (O_TMPFILE is it with O_DIRECTORY).
    const unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 3, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // openat: the flags are the third argument (its low 32 bits first on x86_64).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 3, 2),
        // open: the second.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "without_unnamed_files: the filter can't be set: %s\n", std::strerror(errno));
        return 125;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "without_unnamed_files: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
#else
    std::fprintf(stderr, "without_unnamed_files: only on x86_64\n");
    return 125;
#endif
}
