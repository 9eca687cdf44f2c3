/*
 * Makes an ext4 file system in a file below the sandbox's scratch folder and mounts it at the
 * folder through a loop device, each system tool bounded by kToolLimits. stall() starts a watcher
 * shell that unfreezes the folder once its input pipe closes, then freezes the folder with
 * fsfreeze. thaw() undoes both, and the destructor thaws before it unmounts. holds() reads each
 * thread's state from /proc.
 */
#include "tests/support/loop_ext4_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/mount_tools.h"
#include "tests/support/run_program.h"

namespace kevra_test {

namespace {

// 64 << 20 is 67,108,864 bytes, 64 MiB; ftruncate gives the file that length.
constexpr off_t kImageSize = 64L << 20;

// A bound for each tool: none of them should take more than seconds.
const ProgramLimits kToolLimits{120};

std::string described(const ProgramResult& result)
{
    return "exit " + std::to_string(result.exit_status) + ": " + result.err + result.out;
}

// The scheduler state letter of thread `tid`, '?' once it is gone.
char thread_state(const std::string& stat_path)
{
    std::ifstream in(stat_path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // The command name in parentheses may itself hold ')' or spaces, so the last ')' is found: in
    // "12 (a) b) D 1" the state two characters after it is 'D'. An unreadable file gives '?'.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

LoopExt4Folder::LoopExt4Folder(std::string folder) : folder_(std::move(folder))
{
    const std::string scratch = sandbox_scratch();
    if (scratch.empty()) {
        unavailable_ = "not inside the sandbox, where the mount stays private";
        return;
    }
    if (::access("/dev/loop-control", F_OK) != 0) {
        unavailable_ = "no /dev/loop-control: this machine (or container) gives no loop device";
        return;
    }
    for (const char* tool : {"mkfs.ext4", "mount", "umount", "fsfreeze"}) {
        if (system_tool(tool).empty()) {
            unavailable_ = std::string("no ") + tool + " (scripts/setup installs e2fsprogs and util-linux)";
            return;
        }
    }
    std::string image = scratch + "/ext4-log-XXXXXX";
    const int fd = ::mkstemp(&image[0]);
    if (fd < 0 || ::ftruncate(fd, kImageSize) != 0) {
        unavailable_ = "no image file below " + scratch;
        return;
    }
    ::close(fd);
    const ProgramResult made = run_program({system_tool("mkfs.ext4"), "-q", "-F", image}, kToolLimits);
    if (made.exit_status != 0) {
        unavailable_ = "mkfs.ext4 failed: " + described(made);
        return;
    }
    // Tests side by side may take loop devices at the same moment: a few tries.
    for (int attempt = 0; attempt < 5 && !mounted_; ++attempt) {
        if (attempt > 0) {
            // The waits grow: 300, 600, 900 and 1200 ms before the second to fifth tries.
            std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
        }
        const ProgramResult mount =
            run_program({system_tool("mount"), "-t", "ext4", "-o", "loop,noatime", image, folder_}, kToolLimits);
        // A zero exit is not enough: /proc/self/mountinfo must also show ext4 at the folder.
        mounted_ = mount.exit_status == 0 && mounted_at(folder_, "ext4");
        if (!mounted_) {
            unavailable_ = "mounting an ext4 image through a loop device failed: " + described(mount);
        }
    }
    if (mounted_) {
        // A reason left by an earlier failed try is dropped once one succeeds.
        unavailable_.clear();
        ::chmod(folder_.c_str(), 0755);
    }
}

LoopExt4Folder::~LoopExt4Folder()
{
    thaw();
    if (mounted_) {
        const ProgramResult umount = run_program({system_tool("umount"), folder_}, kToolLimits);
        if (umount.exit_status != 0) {
            // Something still holds it: it goes once nothing does.
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
}

Stall LoopExt4Folder::stall()
{
    // A second freeze while one is held is refused with an empty Stall.
    if (!mounted_ || frozen_) {
        ADD_FAILURE() << "the folder " << folder_ << " cannot be frozen: " << (frozen_ ? "it is" : unavailable_);
        return Stall();
    }
    // The watcher waits for the end of its input: when this process ends,
    // however, the pipe's last writer goes and the watcher thaws the folder.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) == 0) {
        // The shell reads its input, the pipe's read end, until every write end is closed, then
        // becomes fsfreeze --unfreeze; $0 is the tool's path and $1 the folder. The write end is
        // O_CLOEXEC, so no program this process starts keeps it open.
        watcher_ = start_helper({"/bin/sh", "-c", "cat >/dev/null; exec \"$0\" --unfreeze \"$1\" 2>/dev/null",
                                 system_tool("fsfreeze"), folder_},
                                pipe[0], sandbox_scratch() + "/freeze-watcher.log");
        ::close(pipe[0]);
        watcher_pipe_ = pipe[1];
    }
    EXPECT_GT(watcher_, 0) << "no watcher to thaw " << folder_ << " should this test end early";
    // The watcher is started before the freeze, so there is never a frozen folder with nothing to
    // thaw it.
    const ProgramResult freeze = run_program({system_tool("fsfreeze"), "--freeze", folder_}, kToolLimits);
    frozen_ = freeze.exit_status == 0;
    if (!frozen_) {
        ADD_FAILURE() << "fsfreeze --freeze " << folder_ << ": " << described(freeze);
        thaw();
        return Stall();
    }
    // The Stall holds this object by pointer, so it must end before the object does.
    return Stall([this] { thaw(); });
}

void LoopExt4Folder::thaw()
{
    if (frozen_) {
        const ProgramResult unfreeze = run_program({system_tool("fsfreeze"), "--unfreeze", folder_}, kToolLimits);
        EXPECT_EQ(unfreeze.exit_status, 0) << "fsfreeze --unfreeze " << folder_ << ": " << described(unfreeze);
        frozen_ = false;
    }
    // Closing the write end lets the watcher go on to its own unfreeze, which then finds the
    // folder thawed; its errors go to /dev/null.
    if (watcher_pipe_ >= 0) {
        ::close(watcher_pipe_);
        watcher_pipe_ = -1;
    }
    if (watcher_ > 0) {
        // Up to a minute for the watcher to end; past that it is killed and still reaped.
        if (!reaped_within(watcher_, 60)) {
            ::kill(watcher_, SIGKILL);
            ::waitpid(watcher_, nullptr, 0);
        }
        watcher_ = -1;
    }
}

bool LoopExt4Folder::holds(pid_t pid) const
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool held = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && thread_state(tasks + "/" + entry->d_name + "/stat") == 'D') {
            held = true;
        }
    }
    ::closedir(dir);
    // Threads in state D count only while this folder is frozen.
    return frozen_ && held;
}

std::string LoopExt4Folder::state() const
{
    return folder_ + (frozen_ ? " frozen" : " not frozen");
}

}  // namespace kevra_test
