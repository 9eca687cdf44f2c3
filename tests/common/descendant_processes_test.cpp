// The processes below a process, found through /proc and ended, on a real tree
// of forked processes: root A with child B (whose child is C) and child D,
// which ignores SIGTERM.
#include "common/descendant_processes.h"
#include "common/proc_stat_text.h"
#include "tests/support/pinned_process.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

using hx_utils_common::descendant_process;
using hx_utils_common::end_descendants;
using hx_utils_common::find_descendants;

struct report {
    char who;
    pid_t pid;
};

[[noreturn]] void wait_for_ever(int fd, char who, bool ignores_term)
{
    ::signal(SIGTERM, ignores_term ? SIG_IGN : SIG_DFL);
    const report line{who, ::getpid()};
    if (::write(fd, &line, sizeof line) != static_cast<ssize_t>(sizeof line)) {
        ::_exit(1);
    }
    for (;;) {
        ::pause();
    }
}

// The state letter of a process, or '?' when it is gone.
char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = text.str();
    hx_utils_common::proc_stat_fields fields;
    return hx_utils_common::parse_proc_stat(line.data(), line.size(), fields) ? fields.state : '?';
}

bool alive(pid_t pid)
{
    const char state = state_of(pid);
    return state != '?' && state != 'Z' && state != 'X';
}

class ProcessTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        root_ = ::fork();
        ASSERT_GE(root_, 0);
        if (root_ == 0) {
            ::close(fds[0]);
            if (::fork() == 0) {
                if (::fork() == 0) {
                    wait_for_ever(fds[1], 'C', false);
                }
                wait_for_ever(fds[1], 'B', false);
            }
            if (::fork() == 0) {
                wait_for_ever(fds[1], 'D', true);
            }
            ::signal(SIGTERM, SIG_DFL);
            for (;;) {
                ::pause();
            }
        }
        ::close(fds[1]);
        for (int i = 0; i < 3; ++i) {
            report line{};
            ASSERT_EQ(::read(fds[0], &line, sizeof line), static_cast<ssize_t>(sizeof line));
            pids_[line.who] = line.pid;
        }
        ::close(fds[0]);
        // Nothing is signalled yet and no parent collects its child: each id is
        // still its process's. C is B's child, B and D the root's.
        pins_['B'] = kevra_test::pin_child(root_, pids_['B']);
        pins_['D'] = kevra_test::pin_child(root_, pids_['D']);
        pins_['C'] = kevra_test::pin_child(pids_['B'], pids_['C']);
        for (const auto& entry : pins_) {
            ASSERT_TRUE(entry.second.pinned()) << entry.first;
        }
    }

    void TearDown() override
    {
        for (const auto& entry : pins_) {
            entry.second.signal(SIGKILL);
        }
        if (root_ > 0) {
            ::kill(root_, SIGKILL);
            ::waitpid(root_, nullptr, 0);
        }
    }

    pid_t root_ = -1;
    std::map<char, pid_t> pids_;
    std::map<char, kevra_test::PinnedProcess> pins_;
};

TEST_F(ProcessTree, FindsEveryGenerationBelowTheRootAndNothingElse)
{
    descendant_process found[16];
    const std::size_t count = find_descendants(root_, found, 16);
    ASSERT_EQ(count, 3u);
    std::map<pid_t, descendant_process> by_pid;
    for (std::size_t i = 0; i < count; ++i) {
        by_pid[found[i].pid] = found[i];
    }
    ASSERT_EQ(by_pid.count(pids_['B']) + by_pid.count(pids_['C']) + by_pid.count(pids_['D']), 3u);
    EXPECT_EQ(by_pid[pids_['B']].parent, root_);
    EXPECT_EQ(by_pid[pids_['B']].depth, 1);
    EXPECT_EQ(by_pid[pids_['D']].depth, 1);
    EXPECT_EQ(by_pid[pids_['C']].parent, pids_['B']);
    EXPECT_EQ(by_pid[pids_['C']].depth, 2);
    // A parent is listed before its child.
    const auto position = [&](pid_t pid) {
        return std::find_if(found, found + count, [&](const descendant_process& p) { return p.pid == pid; }) - found;
    };
    EXPECT_LT(position(pids_['B']), position(pids_['C']));

    // The listing stops at its capacity.
    EXPECT_EQ(find_descendants(root_, found, 1), 1u);
    // A process without children has none; one that does not exist neither.
    EXPECT_EQ(find_descendants(pids_['C'], found, 16), 0u);
    EXPECT_EQ(find_descendants(-5, found, 16), 0u);
}

TEST_F(ProcessTree, EndsAllBelowTheRootAndKillsWhatIgnoresTheRequest)
{
    end_descendants(root_, 200);
    for (const auto& entry : pins_) {
        EXPECT_TRUE(entry.second.ended()) << entry.first << " still runs";
    }
    EXPECT_TRUE(alive(root_)) << "the root itself is never signalled";
    // What has ended (B and D wait for the root as zombies) is not listed again.
    descendant_process found[16];
    EXPECT_EQ(find_descendants(root_, found, 16), 0u);
    // Nothing left below: a second call returns at once.
    end_descendants(root_, 200);
    EXPECT_TRUE(alive(root_));
}

// A process whose first thread has ended while another runs (the program
// lone_worker, started as this test's child L, with its child G) shows a
// zombie's state letter, yet lives: it has not ended, it is listed and walked
// below, and it is ended with its child. Ended, and not collected yet, it has
// ended, with its process file descriptor and without one.
class FirstThreadGone : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string program = kevra_test::build_path("tests/lone_worker");
        const std::string file = "/dev/fd/" + std::to_string(fds[1]);
        leader_ = ::fork();
        ASSERT_GE(leader_, 0);
        if (leader_ == 0) {
            ::close(fds[0]);
            ::execl(program.c_str(), "lone_worker", file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char line[64] = {};
        const ssize_t n = ::read(fds[0], line, sizeof line - 1);
        ::close(fds[0]);
        ASSERT_GT(n, 0) << program << " did not start";
        int child = 0;
        int parent = 0;
        ASSERT_EQ(std::sscanf(line, "%d child of %d", &child, &parent), 2) << line;
        ASSERT_EQ(parent, leader_);
        child_ = child;
        child_pin_ = kevra_test::pin_child(leader_, child_);
        ASSERT_TRUE(child_pin_.pinned());
        leader_pin_ = static_cast<int>(::syscall(SYS_pidfd_open, leader_, 0));
        ASSERT_GE(leader_pin_, 0);
        // Its first thread ends right after the line: its state letter turns Z.
        for (int i = 0; i < 3000 && state_of(leader_) != 'Z'; ++i) {
            struct timespec pause {0, 10000000};
            ::nanosleep(&pause, nullptr);
        }
        ASSERT_EQ(state_of(leader_), 'Z') << "the first thread of " << leader_ << " did not end";
    }

    void TearDown() override
    {
        child_pin_.signal(SIGKILL);
        if (leader_ > 0) {
            ::kill(leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
        if (leader_pin_ >= 0) {
            ::close(leader_pin_);
        }
    }

    pid_t leader_ = -1;
    pid_t child_ = -1;
    int leader_pin_ = -1;
    kevra_test::PinnedProcess child_pin_;
};

TEST_F(FirstThreadGone, LivesUntilItsLastThreadEndsAndIsEndedWithItsChild)
{
    EXPECT_FALSE(hx_utils_common::has_ended(leader_, leader_pin_));
    EXPECT_FALSE(hx_utils_common::has_ended(leader_, -1));

    descendant_process found[16];
    const std::size_t count = find_descendants(::getpid(), found, 16);
    std::map<pid_t, descendant_process> by_pid;
    for (std::size_t i = 0; i < count; ++i) {
        by_pid[found[i].pid] = found[i];
    }
    ASSERT_EQ(by_pid.count(leader_), 1u) << "the process without its first thread is not listed";
    ASSERT_EQ(by_pid.count(child_), 1u) << "its child is not listed";
    EXPECT_EQ(by_pid[child_].parent, leader_);
    EXPECT_EQ(by_pid[child_].depth, 2);

    end_descendants(::getpid(), 200);
    EXPECT_TRUE(child_pin_.ended()) << "its child still runs";
    // Not collected yet: a zombie with no thread left.
    EXPECT_TRUE(hx_utils_common::has_ended(leader_, leader_pin_)) << "it still runs";
    EXPECT_TRUE(hx_utils_common::has_ended(leader_, -1));
    EXPECT_EQ(state_of(leader_), 'Z');
    EXPECT_EQ(find_descendants(::getpid(), found, 16), 0u);
}

}  // namespace
