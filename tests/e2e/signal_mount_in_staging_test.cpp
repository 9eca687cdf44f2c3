// A file system mounted inside a backup's staging directory while its engine
// runs (a tmpfs, or a bind mount of a directory of the same file system): at
// the termination the run still deletes its clone and ends with 17, and its
// clean-up removes its own staged files around the mount point but neither
// enters nor removes what is mounted there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/template_signal_support.h"
#include "tests/support/mount_tools.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;
using lock_signal_test::Role;
using lock_signal_test::wait_until;
using template_signal_test::contains;
using template_signal_test::TemplateSignals;

struct MountKind {
    const char* label;
    bool bind;  // a bind mount of a folder beside the operation directory, else a tmpfs
};

void PrintTo(const MountKind& kind, std::ostream* out) { *out << kind.label; }

class MountInStagingAtTermination : public TemplateSignals, public ::testing::WithParamInterface<MountKind> {};

TEST_P(MountInStagingAtTermination, KeepsWhatIsMountedAndTheRunStillEndsWithoutItsClone)
{
    KEVRA_REQUIRE_SANDBOX();
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--delay", "30"});
    const std::string op = lock_signal_test::scratch_dir("op");
    const std::string staging = op + "/bk1";
    Role run(backup("bk1", op), {});
    // A generous bound: the staging before the engine is slow on a busy machine.
    ASSERT_TRUE(wait_until([&] { return contains(run.out(), "HXFD PID: "); }, 90)) << run.out() << run.err();
    ASSERT_TRUE(fs::is_directory(staging)) << "no staging directory while the engine runs";
    ASSERT_FALSE(fs::is_empty(staging)) << "nothing staged while the engine runs";

    const std::string point = staging + "/mounted";
    const std::string source = lock_signal_test::scratch_dir("elsewhere");
    fs::create_directory(point);
    const bool bind = GetParam().bind;
    ASSERT_EQ(::mount(bind ? source.c_str() : "kevra-test", point.c_str(), bind ? nullptr : "tmpfs",
                      bind ? MS_BIND : 0, nullptr),
              0)
        << std::strerror(errno);
    std::ofstream(point + "/theirs") << "theirs";

    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(60), 17) << run.out() << run.err();
    EXPECT_TRUE(contains(template_signal_test::module_log(), "Module was terminated. PID: " + std::to_string(run.pid())));
    EXPECT_FALSE(contains(listing("templates"), "bk1")) << listing("templates");
    EXPECT_FALSE(contains(listing("images"), "bk1")) << listing("images");

    EXPECT_TRUE(kevra_test::mounted_at(point, bind ? "" : "tmpfs")) << "the mount at " << point << " is gone";
    std::ifstream kept(point + "/theirs");
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "theirs") << "what is mounted at " << point << " was touched";
    std::vector<std::string> left;
    for (fs::directory_iterator it(staging), end; it != end; ++it) {
        left.push_back(it->path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"mounted"}) << "the run's staged files beside the mount point stay";
    ::umount2(point.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountInStagingAtTermination,
                         ::testing::Values(MountKind{"Tmpfs", false}, MountKind{"BindMountOfTheSameFileSystem", true}),
                         [](const ::testing::TestParamInfo<MountKind>& info) { return std::string(info.param.label); });

}  // namespace
