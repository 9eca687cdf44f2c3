/*
 * Starts the stall_fs daemon over a new backing folder below the sandbox scratch folder, waits
 * until its mount answers, and then drives stalls by writing words to the control file, reading
 * the control file's status line for holds() and state(). The constructor stops at the first
 * missing prerequisite and records the reason in unavailable_. The destructor releases any stall,
 * ends the daemon and detaches a fuse mount that is left behind.
 */
#include "tests/support/stall_fs_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/mount_tools.h"
#include "tests/support/run_program.h"

namespace kevra_test {

namespace {

const char kControl[] = "/.stall-control";

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

StallFsFolder::StallFsFolder(std::string folder, bool answer_interrupts)
    : folder_(std::move(folder)), answer_interrupts_(answer_interrupts)
{
    const std::string scratch = sandbox_scratch();
    const std::string program = build_path("tests/stall_fs");
    if (scratch.empty()) {
        unavailable_ = "not inside the sandbox, where the mount stays private";
        return;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        unavailable_ = program + " is not built (libfuse3-dev was missing when the build was configured: scripts/setup)";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        unavailable_ = "no /dev/fuse: this machine (or container) gives no FUSE";
        return;
    }
    std::string backing = scratch + "/stall-fs-XXXXXX";
    // mkdtemp makes the folder 0700; 0755 lets other users reach the files that allow_other
    // exposes.
    if (::mkdtemp(&backing[0]) == nullptr || ::chmod(backing.c_str(), 0755) != 0) {
        unavailable_ = "no backing folder below " + scratch;
        return;
    }
    daemon_errors_ = backing + ".log";
    daemon_ = start_helper({program, backing, folder_}, -1, daemon_errors_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!mounted() && std::chrono::steady_clock::now() < until) {
        if (daemon_ < 0 || reaped_within(daemon_, 0.02)) {
            // With daemon_ at -1, mounted() and the destructor no longer treat the daemon as
            // running.
            daemon_ = -1;
            break;
        }
    }
    if (!mounted()) {
        // The daemon's log explains why it did not mount.
        unavailable_ = "stall_fs did not mount at " + folder_ + ": " + read_all(daemon_errors_);
    }
}

StallFsFolder::~StallFsFolder()
{
    if (daemon_ > 0) {
        // Releases first, so held requests finish their work instead of waiting for the daemon's
        // end.
        command("release");
        ::kill(daemon_, SIGTERM);
        if (!reaped_within(daemon_, 60)) {
            ::kill(daemon_, SIGKILL);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    if (mounted_at(folder_, "fuse")) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    }
}

Stall StallFsFolder::stall()
{
    if (!command(answer_interrupts_ ? "eintr" : "ignore")) {
        ADD_FAILURE() << "stall_fs at " << folder_ << " took no stall: " << state() << read_all(daemon_errors_);
        return Stall();
    }
    // The lambda captures this, so the folder must outlive the returned Stall.
    return Stall([this] { EXPECT_TRUE(command("release")) << "stall_fs at " << folder_ << " was not released"; });
}

bool StallFsFolder::holds(pid_t) const
{
    const std::string status = state();
    const std::size_t at = status.find(" held ");
    // For "ignore held 1 total 3", " held " is at 6 and atol reads "1 total 3" as 1, so the result
    // is true; the pid is not consulted.
    return at != std::string::npos && std::atol(status.c_str() + at + 6) > 0;
}

std::string StallFsFolder::state() const { return read_all(folder_ + kControl); }

bool StallFsFolder::command(const std::string& word) const
{
    // The control file's writes are always answered, stall or not.
    const int fd = ::open((folder_ + kControl).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool taken = ::write(fd, word.data(), word.size()) == static_cast<ssize_t>(word.size());
    ::close(fd);
    return taken;
}

bool StallFsFolder::mounted() const
{
    struct stat st {};
    // Needs a running daemon, a mount of type fuse.stall_fs (the subtype set in its options), and
    // a control file that answers stat.
    return daemon_ > 0 && mounted_at(folder_, "fuse.stall_fs") && ::stat((folder_ + kControl).c_str(), &st) == 0;
}

}  // namespace kevra_test
