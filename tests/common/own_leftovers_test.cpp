// What counts as an earlier run's leftover at one of the run's names, and its
// removal through the folder held: only a regular file of root's with one
// link (an empty one where the kind asks for it) or a private directory of
// root's, in a directory no other user can write to; a directory goes with
// what it holds, and a link in it goes as a link.
#include "common/own_leftovers.h"
#include "common/folder_removal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

namespace {

namespace fs = boost::filesystem;
using kelvomar::own_leftovers::kind;
using kelvomar::own_leftovers::leftover_problem;

// Creates or truncates the file at the path.
void write(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// One situation at the run's name, together with what leftover_problem must answer for it.
struct LeftoverCase {
    const char* label;
    mode_t holder_mode;  // of the directory that holds the name, root's
    kind what;
    // Puts something at the name; scratch receives whatever must lie outside the holder.
    std::function<void(const std::string& path, const std::string& scratch)> plant;
    // Appended to the holder's path for the two sticky-directory cases, and to the name's path
    // otherwise.
    const char* problem;  // after "<path>" or "<holder>"; empty for a leftover
};

// Lets the test framework print a case by its label.
void PrintTo(const LeftoverCase& c, std::ostream* out)
{
    *out << c.label;
}

const auto kEmptyFile = [](const std::string& path, const std::string&) { write(path, ""); };
const auto kFullFile = [](const std::string& path, const std::string&) { write(path, "data"); };
// A private directory holding a file, a subdirectory and a link out to scratch/outside; the test
// checks that outside survives the directory's removal.
const auto kPrivateDirectory = [](const std::string& path, const std::string& scratch) {
    fs::create_directory(path);
    ::chmod(path.c_str(), 0700);
    write(path + "/member", "data");
    fs::create_directory(path + "/inner");
    write(scratch + "/outside", "kept");
    fs::create_symlink(scratch + "/outside", path + "/inner/link");
};

// The holder's mode is set after planting; 01777 and 01770 both let other users write into the
// holder, with the sticky bit set or not, and both are refused.
const LeftoverCase kCases[] = {
    {"EmptyFile", 0755, kind::empty_file, kEmptyFile, ""},
    {"FileWithData", 0755, kind::file, kFullFile, ""},
    {"FileWithDataWhereOnlyAnEmptyOneIsLeft", 0755, kind::empty_file, kFullFile,
     ": a file that is not empty stands there"},
    {"PrivateDirectory", 0700, kind::directory, kPrivateDirectory, ""},
    {"DirectoryOthersMayEnter", 0755, kind::directory,
     [](const std::string& path, const std::string&) {
         // Mode 0755 lets other users list the directory, which a leftover directory must not
         // allow.
         fs::create_directory(path);
         ::chmod(path.c_str(), 0755);
     },
     " can be listed by other users"},
    {"FileWhereADirectoryIsMade", 0755, kind::directory, kEmptyFile, ": a file stands there"},
    {"DirectoryWhereAFileIsMade", 0755, kind::file, kPrivateDirectory, ": a directory stands there"},
    {"AnotherUsersFile", 0755, kind::empty_file,
     [](const std::string& path, const std::string&) {
         // The file is written by root and then handed to uid 4242, which the expected text names.
         write(path, "");
         ::chown(path.c_str(), 4242, 4242);
     },
     ": a file of uid 4242 stands there"},
    {"FileWithASecondName", 0755, kind::file,
     [](const std::string& path, const std::string& scratch) {
         // The second name in scratch gives the file a link count of two.
         write(scratch + "/second", "");
         ::link((scratch + "/second").c_str(), path.c_str());
     },
     ": a file with more than one link stands there"},
    {"LinkToAFile", 0755, kind::file,
     [](const std::string& path, const std::string& scratch) {
         // The target exists, so the link is live, yet it is still refused.
         write(scratch + "/target", "");
         fs::create_symlink(scratch + "/target", path);
     },
     ": a symbolic link stands there"},
    {"InAStickyDirectory", 01777, kind::empty_file, kEmptyFile, " can be written to by other users"},
    {"InAStickyDirectoryOfTheGroup", 01770, kind::directory, kPrivateDirectory,
     " can be written to by other users"},
    {"NothingThere", 0755, kind::file, [](const std::string&, const std::string&) {}, ": nothing stands there"},
};

class OwnLeftovers : public ::testing::TestWithParam<LeftoverCase> {
protected:
    void SetUp() override
    {
        // Both the root-owned entries and the chown to another uid need root.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the run's own files are root's: needs root";
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string scratch = std::string(tmp != nullptr ? tmp : "/tmp") + "/own-leftovers.XXXXXX";
        // mkdtemp fills in the X's in place, hence the writable buffer.
        ASSERT_NE(::mkdtemp(&scratch[0]), nullptr);
        scratch_ = scratch;
        holder_ = scratch_ + "/holder";
        fs::create_directory(holder_);
        path_ = holder_ + "/task_7.archive.sign";
    }
    void TearDown() override
    {
        // scratch_ is empty when SetUp skipped before making the directory, so there is nothing to
        // remove.
        if (!scratch_.empty()) {
            ::chmod(holder_.c_str(), 0700);
            fs::remove_all(scratch_);
        }
    }

    std::string scratch_, holder_, path_;
};

TEST_P(OwnLeftovers, OnlyTheRunsOwnEntryIsTakenBack)
{
    const LeftoverCase& c = GetParam();
    // The entry is planted while the holder still has the mode it was made with, and only then
    // does the holder get the case's mode.
    c.plant(path_, scratch_);
    ASSERT_EQ(::chmod(holder_.c_str(), c.holder_mode), 0);
    // Only the sticky-directory cases have this text, and they name the holder rather than the
    // entry.
    const bool in_holder = std::string(c.problem) == " can be written to by other users";
    // For LinkToAFile this is path_ followed by ": a symbolic link stands there"; an empty problem
    // means a leftover to remove.
    const std::string problem = c.problem[0] == '\0' ? "" : (in_holder ? holder_ : path_) + c.problem;
    // symlink_status sees a link itself; for NothingThere, nothing stood.
    const bool stood = fs::exists(fs::symlink_status(path_));
    const bool outside = fs::exists(scratch_ + "/outside");

    // Examined through a descriptor of the folder, named by the path.
    const int folder = ::open(holder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string entry = fs::path(path_).filename().string();
    // The lookup goes through the open descriptor, so the entry examined is the one in the folder
    // held; path_ is used only for the text.
    const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + entry;
    EXPECT_EQ(leftover_problem(path_, reached, c.what), problem);
    if (problem.empty()) {
        std::string why;
        EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder, entry, path_, why)) << why;
    }
    ::close(folder);
    // The name stays only where something stood and was refused; a removed leftover and
    // NothingThere both leave nothing.
    EXPECT_EQ(fs::exists(fs::symlink_status(path_)), stood && !problem.empty());
    EXPECT_EQ(fs::exists(scratch_ + "/outside"), outside) << "a link in a removed directory goes as a link";
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnLeftovers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.label; });

}  // namespace
