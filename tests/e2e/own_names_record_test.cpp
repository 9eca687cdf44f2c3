// The name locks of a run and what they record, in the sandbox (the lock
// directory is the real one): a name is the folder's identity and the entry's
// name, whatever spelling; what a process that ended without its clean-up
// recorded is taken back while it is still that entry, and nothing else is;
// a record of the earlier form (device and inode) only within its boot and
// while the entry was born by the time it was written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <ctime>
#include <functional>
#include <ostream>
#include <string>

#include "modules/module_resource_lock.h"
#include "modules/own_names.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;
using kelvomar::module::own_names;
using kelvomar::own_leftovers::kind;

const char kProgram[] = "own_names_record_test";

class OwnNamesRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        KEVRA_REQUIRE_SANDBOX();
        folder_ = kevra_test::scratch_dir("own-names");
        fs::remove_all(folder_);
        ASSERT_TRUE(fs::create_directory(folder_));
        ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
        name_ = folder_ + "/bk1";
    }

    // Runs `work` in a child process that then ends at once, as a run killed
    // by SIGKILL does: no destructor runs, its lock files stay.
    static void in_a_run_that_dies(const std::function<void(own_names&)>& work)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            own_names names;
            work(names);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    static void make_file(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }

    std::string folder_;
    std::string name_;
};

// Whatever spelling of the folder: one name, held once.
TEST_F(OwnNamesRecord, EverySpellingOfTheFolderIsOneName)
{
    own_names names;
    ASSERT_EQ(names.hold(kProgram, "/" + name_), own_names::outcome::held);
    EXPECT_TRUE(names.holds(name_));
    EXPECT_TRUE(names.holds(folder_ + "/./bk1"));
    EXPECT_TRUE(names.holds(folder_ + "/../" + fs::path(folder_).filename().string() + "/bk1"));
    EXPECT_FALSE(names.holds(folder_ + "/bk2"));
    EXPECT_EQ(names.hold(kProgram, name_ + "/"), own_names::outcome::held);
}

// A file the dead run recorded is taken back; once the run that took it back
// ends, nothing is recorded any more.
TEST_F(OwnNamesRecord, WhatADeadRunRecordedIsTakenBack)
{
    in_a_run_that_dies([this](own_names& names) {
        if (names.hold(kProgram, name_) == own_names::outcome::held) {
            make_file(name_);
            names.made(name_);
        }
    });
    ASSERT_TRUE(fs::exists(name_));
    {
        own_names names;
        ASSERT_EQ(names.hold(kProgram, "//" + name_), own_names::outcome::held);
        EXPECT_EQ(names.leftover_problem(name_, kind::file), "");
        EXPECT_TRUE(names.take_back("the file", name_, kind::file));
        EXPECT_FALSE(fs::exists(name_));
        make_file(name_);
    }
    own_names later;
    ASSERT_EQ(later.hold(kProgram, name_), own_names::outcome::held);
    EXPECT_FALSE(later.take_back("the file", name_, kind::file));
    EXPECT_TRUE(fs::exists(name_));
}

// A run that holds the name but neither takes back nor replaces what a dead
// run recorded leaves the record for the next run.
TEST_F(OwnNamesRecord, ARecordOutlivesARunThatLeftItsEntryAlone)
{
    in_a_run_that_dies([this](own_names& names) {
        if (names.hold(kProgram, name_) == own_names::outcome::held) {
            make_file(name_);
            names.made(name_);
        }
    });
    {
        own_names names;
        ASSERT_EQ(names.hold(kProgram, name_), own_names::outcome::held);
    }
    own_names later;
    ASSERT_EQ(later.hold(kProgram, name_), own_names::outcome::held);
    EXPECT_TRUE(later.take_back("the file", name_, kind::file));
    EXPECT_FALSE(fs::exists(name_));
}

// What the dead run made and then handed on, what it never recorded, and an
// entry that replaced the recorded one, stay.
TEST_F(OwnNamesRecord, NothingElseIsTakenBack)
{
    const std::string handed = folder_ + "/handed";
    const std::string unrecorded = folder_ + "/unrecorded";
    const std::string replaced = folder_ + "/replaced";
    in_a_run_that_dies([&](own_names& names) {
        for (const std::string& path : {handed, unrecorded, replaced}) {
            if (names.hold(kProgram, path) != own_names::outcome::held) {
                ::_exit(1);
            }
            make_file(path);
        }
        names.made(handed);
        names.gone(handed);
        names.made(replaced);
    });
    const std::string keep = folder_ + "/keep";
    make_file(keep);
    fs::rename(replaced, keep + ".old");
    fs::rename(keep, replaced);

    own_names names;
    for (const std::string& path : {handed, unrecorded, replaced}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(names.hold(kProgram, path), own_names::outcome::held);
        EXPECT_NE(names.leftover_problem(path, kind::file), "");
        EXPECT_FALSE(names.take_back("the file", path, kind::file));
        EXPECT_TRUE(fs::exists(path));
    }
}

// A directory a dead run recorded goes with what it holds; one it did not
// record (a chain folder kept on purpose) stays.
TEST_F(OwnNamesRecord, ARecordedDirectoryGoesAnUnrecordedOneStays)
{
    const std::string kept = folder_ + "/42.rest";
    in_a_run_that_dies([&](own_names& names) {
        if (names.hold(kProgram, name_) != own_names::outcome::held ||
            names.hold(kProgram, kept) != own_names::outcome::held) {
            ::_exit(1);
        }
        for (const std::string& path : {name_, kept}) {
            ::mkdir(path.c_str(), 0700);
            kevra_test::write_file(path + "/member", "data");
        }
        names.made(name_);
    });
    own_names names;
    ASSERT_EQ(names.hold_all(kProgram, {kept, name_}), own_names::outcome::held);
    EXPECT_TRUE(names.take_back("the directory", name_, kind::directory));
    EXPECT_FALSE(fs::exists(name_));
    EXPECT_FALSE(names.take_back("the directory", kept, kind::directory));
    EXPECT_TRUE(fs::exists(kept + "/member"));
}

// When a run of the earlier version wrote its record "made <st_dev> <inode>"
// of the file it made: a moment after the file was born, before this boot
// began, or a second before the file was born (the file at the name is then
// another one, made at that inode number after the record).
enum class EarlierRecord { AfterTheBirth, BeforeTheBoot, BeforeTheBirth };

struct EarlierCase {
    const char* name;
    EarlierRecord written;
    bool taken_back;
};

void PrintTo(const EarlierCase& c, std::ostream* out)
{
    *out << c.name;
}

class OwnNamesRecordOfTheEarlierForm : public OwnNamesRecord, public ::testing::WithParamInterface<EarlierCase> {};

TEST_P(OwnNamesRecordOfTheEarlierForm, IsTakenBackOnlyWithinItsBootAndForAnEntryBornBeforeIt)
{
    make_file(name_);
    struct statx made {};
    ASSERT_EQ(::statx(AT_FDCWD, name_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &made), 0);
    ASSERT_NE(made.stx_mask & STATX_BTIME, 0u) << "the scratch folder's file system keeps no birth time";
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::lstat(name_.c_str(), &file), 0);
    ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
    // The lock file of the name, as the dead run left it: made by a run that
    // dies holding the name, its record then written in the earlier form.
    in_a_run_that_dies([this](own_names& names) {
        if (names.hold(kProgram, name_) != own_names::outcome::held) {
            ::_exit(1);
        }
    });
    const std::string key = std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/bk1";
    const std::string lock = kelvomar::module::resource_lock_file_handler::make_lock_file_path(
                                 kelvomar::module::resource_lock_file_handler::make_lock_file_name(
                                     std::string(kProgram) + ":name", key))
                                 .string();
    ASSERT_TRUE(fs::is_regular_file(lock)) << lock;
    kevra_test::write_file(lock, "made " + std::to_string(file.st_dev) + " " + std::to_string(file.st_ino) + "\n");
    timespec times[2] = {{0, UTIME_OMIT}, {made.stx_btime.tv_sec, made.stx_btime.tv_nsec}};
    switch (GetParam().written) {
    case EarlierRecord::AfterTheBirth:
        times[1].tv_sec += 1;
        break;
    case EarlierRecord::BeforeTheBoot:
        times[1] = {1, 0};
        break;
    case EarlierRecord::BeforeTheBirth:
        times[1].tv_sec -= 1;
        break;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);

    own_names names;
    ASSERT_EQ(names.hold(kProgram, name_), own_names::outcome::held);
    EXPECT_EQ(names.take_back("the file", name_, kind::file), GetParam().taken_back);
    EXPECT_EQ(fs::exists(name_), !GetParam().taken_back);
}

INSTANTIATE_TEST_SUITE_P(Written, OwnNamesRecordOfTheEarlierForm,
                         ::testing::Values(EarlierCase{"AfterTheEntryWasBorn", EarlierRecord::AfterTheBirth, true},
                                           EarlierCase{"BeforeThisBoot", EarlierRecord::BeforeTheBoot, false},
                                           EarlierCase{"BeforeTheEntryWasBorn", EarlierRecord::BeforeTheBirth, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
