// One name, many spellings: a name a run makes is an entry of a folder, not a
// text. Two live backups of two templates under one archive name, the second
// given another spelling of the same operation directory ("//d", a link of
// root's above it, a bind mount of it, /proc/self/cwd, "link/../d"): the
// second is refused as busy and changes nothing, and the first completes
// with its files. The same for a configuration-only second run, and for a
// replica application of the base record of a live restore chain.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/lock_signal_support.h"
#include "tests/e2e/restore_e2e_support.h"

namespace {

namespace fs = boost::filesystem;
using kevra_e2e::contains;
using kevra_e2e::state_of;

// Another spelling of one folder.
enum class Spelling { DoubleSlash, RootLinkAbove, BindMount, ProcSelfCwd, DotDotThroughALink };

// Gives other spellings of the folder `real` (an entry of a root-only folder
// of the sandbox) and undoes what it made for them.
class Spellings {
public:
    ~Spellings()
    {
        for (const std::string& mount : mounts_) {
            ::umount2(mount.c_str(), MNT_DETACH);
        }
        if (!cwd_.empty()) {
            (void)::chdir(cwd_.c_str());
        }
    }

    // `real` spelled as `spelling`; for ProcSelfCwd the test's own working
    // directory (which the program inherits) becomes the folder above it.
    std::string of(const std::string& real, Spelling spelling)
    {
        const fs::path path(real);
        const std::string above = path.parent_path().string();
        const std::string name = path.filename().string();
        switch (spelling) {
        case Spelling::DoubleSlash:
            return "/" + real;
        case Spelling::RootLinkAbove: {
            const std::string link = above + "/names-link-above";
            fs::remove(link);
            fs::create_symlink(above, link);
            return link + "/" + name;
        }
        case Spelling::BindMount: {
            const std::string target = kevra_test::scratch_dir("names-bind");
            EXPECT_EQ(::mount(real.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
            mounts_.push_back(target);
            return target;
        }
        case Spelling::ProcSelfCwd:
            cwd_ = fs::current_path().string();
            EXPECT_EQ(::chdir(above.c_str()), 0);
            return "/proc/self/cwd/" + name;
        case Spelling::DotDotThroughALink: {
            // <above>/names-deep/down leads to <above>/names-side: "/.." of it
            // is <above> itself, though the text reads <above>/names-deep.
            const std::string side = kevra_test::scratch_dir("names-side");
            const std::string deep = above + "/names-deep";
            fs::create_directories(deep);
            fs::remove(deep + "/down");
            fs::create_symlink(side, deep + "/down");
            return deep + "/down/../" + name;
        }
        }
        return real;
    }

private:
    std::vector<std::string> mounts_;
    std::string cwd_;
};

struct SpellingCase {
    const char* label;
    Spelling spelling;
    bool configuration_only;  // the second run backs up the configuration only
};

void PrintTo(const SpellingCase& c, std::ostream* out)
{
    *out << c.label;
}

class TwoBackupsOfOneName : public kevra_e2e::WebAndDbBackupTest,
                            public ::testing::WithParamInterface<SpellingCase> {
protected:
    // A full backup of `tpl` under archive bk1 in `directory`, server mode with a signature.
    std::vector<std::string> command(const std::string& tpl, const std::string& directory) const
    {
        return {kevra_test::build_path("kevra_template"), "-1", "-b", tpl, "-d", directory, "-n", "bk1", "-m",
                kServer, "-T", kTask, "--dgst"};
    }
};

TEST_P(TwoBackupsOfOneName, TheSecondIsBusyAndTheFirstCompletes)
{
    const SpellingCase& c = GetParam();
    Spellings spellings;
    const std::string other = spellings.of(op_dir_, c.spelling);
    std::vector<std::string> second = command("db", other);
    if (c.configuration_only) {
        second.push_back("-e");
        second.push_back("backup_only_config:yes");
    }

    const std::string out = expect_second_busy(command("web", op_dir_), second);

    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
    EXPECT_TRUE(contains(out, "MAIN ARCHIVE SIGN FILENAME:" + op_dir_ + "/bk1.signature")) << out;
    EXPECT_GT(fs::file_size(op_dir_ + "/bk1.signature"), 0u);
    EXPECT_GT(fs::file_size(op_dir_ + "/bk1.snap"), 0u);
    EXPECT_EQ(platform_names("templates"), (std::vector<std::string>{"db", "web"}));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, TwoBackupsOfOneName,
    ::testing::Values(SpellingCase{"DoubleSlash", Spelling::DoubleSlash, false},
                      SpellingCase{"RootLinkAbove", Spelling::RootLinkAbove, false},
                      SpellingCase{"BindMount", Spelling::BindMount, false},
                      SpellingCase{"ProcSelfCwd", Spelling::ProcSelfCwd, false},
                      SpellingCase{"DotDotThroughALink", Spelling::DotDotThroughALink, false},
                      SpellingCase{"DoubleSlashConfigurationOnly", Spelling::DoubleSlash, true},
                      SpellingCase{"RootLinkAboveConfigurationOnly", Spelling::RootLinkAbove, true},
                      SpellingCase{"BindMountConfigurationOnly", Spelling::BindMount, true},
                      SpellingCase{"ProcSelfCwdConfigurationOnly", Spelling::ProcSelfCwd, true},
                      SpellingCase{"DotDotThroughALinkConfigurationOnly", Spelling::DotDotThroughALink, true}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.label); });

class LiveRestoreChain : public kevra_e2e::TemplateRestoreTest,
                         public ::testing::WithParamInterface<SpellingCase> {};

// A restore of a later archive (record 43) into the kept directory of record
// 42 holds it while its engine runs; a replica application of record 42 given
// another spelling of the operation directory is refused as busy before its
// engine starts, and the directory keeps what the chain put there.
TEST_P(LiveRestoreChain, AReplicaOfItsBaseRecordThroughAnotherSpellingIsBusy)
{
    declare_four_image_template();
    back_up("web");
    const auto base = restore("last:false");
    ASSERT_EQ(base.exit_status, 0) << base.out << log();
    const std::string chain = restore_dir_ + "/" + kRecord + ".rest";
    ASSERT_TRUE(fs::is_directory(chain));
    const std::string kept = state_of(chain + "/template.xml");

    platform_.fixture({"fault", "hxfd", "restore", "--times", "1", "--delay", "20"});
    std::vector<std::string> argv = restore_arguments("last:false", "43", {"-i", kRecord});
    argv.insert(argv.begin(), kevra_test::build_path("kevra_template"));
    const std::size_t engine_before = engine_calls();
    lock_signal_test::Role later(argv, {});
    ASSERT_TRUE(lock_signal_test::wait_until([&] { return engine_calls() > engine_before; }, 90)) << log();

    Spellings spellings;
    std::vector<std::string> replica = apply_replica_arguments("new_name:copy");
    for (std::size_t i = 0; i + 1 < replica.size(); ++i) {
        if (replica[i] == "-d") {
            replica[i + 1] = spellings.of(restore_dir_, GetParam().spelling);
        }
    }
    const auto applied = run_module(replica);

    EXPECT_EQ(applied.exit_status, 7) << applied.out << log();
    EXPECT_TRUE(contains(log(), "\" is busy by another process!")) << log();
    EXPECT_FALSE(contains(log(), "that an earlier run left behind")) << log();
    EXPECT_EQ(engine_calls(), engine_before + 1) << "only the restore's engine ran";
    EXPECT_EQ(later.wait(90), 0) << later.out() << log();
    EXPECT_EQ(state_of(chain + "/template.xml"), kept);
}

INSTANTIATE_TEST_SUITE_P(Spellings, LiveRestoreChain,
                         ::testing::Values(SpellingCase{"DoubleSlash", Spelling::DoubleSlash, false},
                                           SpellingCase{"BindMount", Spelling::BindMount, false},
                                           SpellingCase{"DotDotThroughALink", Spelling::DotDotThroughALink, false}),
                         [](const ::testing::TestParamInfo<SpellingCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
