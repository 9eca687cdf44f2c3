// stall_fs BACKING MOUNTPOINT [--longest SECONDS]
//
// A FUSE file system for the tests: MOUNTPOINT shows the backing folder, and
// its control file MOUNTPOINT/.stall-control stops and resumes the answers to
// every request that changes something (a write, an open for writing, a
// create, a rename, ...). Write to the control file:
//   ignore   hold those requests, whatever interrupts their callers
//   eintr    hold them, but answer an interrupted one with EINTR
//   release  answer them all again (the held ones go on)
// Reading it gives "<mode> held <now> total <so far>". The daemon stays in
// the foreground, ends (and unmounts) on SIGTERM, SIGINT or SIGHUP or when
// its parent ends, and never holds a request longer than --longest seconds
// (default 900): then it fails with EIO.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/stall_fs/passthrough.h"

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--longest") == 0)) {
        std::fprintf(stderr, "usage: stall_fs BACKING MOUNTPOINT [--longest SECONDS]\n");
        return 2;
    }
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        return 1;  // the parent is gone already
    }
    char backing[PATH_MAX];
    if (::realpath(argv[1], backing) == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const long longest = argc == 5 ? std::atol(argv[4]) : 900;
    // Modes are the callers' own: what they asked, less their own mask (applied by the kernel).
    ::umask(0);
    static stall_fs::Mounted mounted{backing, stall_fs::StallGate(std::chrono::seconds(longest))};
    std::string options = "allow_other,default_permissions,fsname=stall_fs,subtype=stall_fs";
    std::vector<char*> args{argv[0], const_cast<char*>("-f"), argv[2], const_cast<char*>("-o"), &options[0]};
    return fuse_main(static_cast<int>(args.size()), args.data(), &stall_fs::passthrough_operations(), &mounted);
}
