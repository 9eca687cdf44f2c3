// The operation directory moved away under a live backup and a new one made
// at its name: a second backup under the same archive name in the new folder
// completes with its files, and the first, when it goes on in the folder it
// started in, leaves every file the second reported as it is, whether it then
// fails or completes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/same_name_support.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::state_of;

// How long the first run waits at its clone: the second runs meanwhile, on a
// machine several times slower than a developer's too.
constexpr int kHoldSeconds = 45;

struct SignedKind {
    const char* name;
    std::vector<std::string> options;   // after "-1 -b <tpl> -d <D> -n A"
    std::vector<std::string> reported;  // the files a backup reports in D
};

void PrintTo(const SignedKind& k, std::ostream* out)
{
    *out << k.name;
}

class MovedFolder : public kevra_e2e::WebAndDbBackupTest, public ::testing::WithParamInterface<SignedKind> {
protected:
    std::vector<std::string> command(const std::string& tpl) const
    {
        std::vector<std::string> argv = {kevra_test::build_path("kevra_template"), "-1", "-b", tpl, "-d", op_dir_,
                                         "-n", "A"};
        argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
        return argv;
    }
};

TEST_P(MovedFolder, TheFirstRunLeavesTheFilesOfTheSecondAsTheyAre)
{
    const auto started = std::chrono::steady_clock::now();
    same_name::hold_next_clone(platform_, kHoldSeconds);
    lock_signal_test::Role first(command("web"), {});
    ASSERT_TRUE(same_name::clone_called(platform_, 60)) << first.out() << log();
    fs::rename(op_dir_, op_dir_ + ".old");
    ASSERT_EQ(::mkdir(op_dir_.c_str(), 0700), 0) << op_dir_;

    const auto second = kevra_test::run_program(command("db"));

    // The clone's wait began after `started`: it has not ended yet.
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kHoldSeconds))
        << "the second run outlasted the first's wait at its clone: this machine is slower than the test allows";
    ASSERT_EQ(second.exit_status, 0) << second.out << log();
    std::map<std::string, std::string> reported;
    for (const std::string& name : GetParam().reported) {
        const std::string path = op_dir_ + "/" + name;
        EXPECT_TRUE(contains(second.out, ":" + path + "\n")) << "not reported: " << path << "\n" << second.out;
        EXPECT_TRUE(fs::is_regular_file(path) && fs::file_size(path) > 0) << path;
        reported[path] = state_of(path);
    }

    EXPECT_NE(first.wait(kHoldSeconds + 120), -1) << "the first run never ended\n" << log();
    for (const auto& file : reported) {
        EXPECT_TRUE(state_of(file.first) == file.second)
            << "the first run " << (fs::exists(file.first) ? "changed " : "removed ") << file.first
            << ", which the second reported";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MovedFolder,
    ::testing::Values(SignedKind{"ServerModeSigned", {"-m", "srv1", "-T", "T1", "--dgst"}, {"A.snap", "A.signature"}},
                      SignedKind{"AutonomousSigned", {"--autonomous", "--dgst"},
                                 {"A.hxfd", "A.snap", "A.hxfd.signature"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
