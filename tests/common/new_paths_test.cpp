// Directories made new and files put in place without following a link.
#include "common/new_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "tests/support/access_acl.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = boost::filesystem;
using namespace kelvomar::new_paths;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string content_of(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opens by path and follows any link, as an ordinary program would, so it serves only to build
// fixtures and to stand for a command writing to a name.
void write(const fs::path& path, const std::string& text)
{
    std::ofstream(path.string(), std::ios::binary) << text;
}

// Each test gets its own directory holding one entry of every kind, and the directory is removed
// afterwards.
class NewPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each % becomes a random hex digit, so runs side by side get distinct directories.
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-new-paths-%%%%%%%%");
        fs::create_directories(dir_ / "host");
        host_file_ = dir_ / "host" / "secret";
        // A file outside the names under test: its unchanged content later shows that no write
        // went through a link or a second name.
        write(host_file_, "host content");
        // What stands at each name: a directory, a file, links to both, a hard link.
        fs::create_directories(dir_ / "dir");
        write(dir_ / "file", "old");
        fs::create_symlink(dir_ / "host", dir_ / "dir-link");
        // The relative target resolves from the link's own directory, so it reaches the same
        // host/secret file.
        fs::create_symlink("host/secret", dir_ / "file-link");
        // The target is never made, so its absence after a test shows the link was not followed.
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
        // The host file then has two links, and a write through "hard" would change it.
        fs::create_hard_link(host_file_, dir_ / "hard");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    // Nothing below `dir_` but what SetUp put there and `extra`.
    std::size_t entries() const
    {
        std::size_t n = 0;
        // Counts only the top-level names of dir_, links included (seven after SetUp); tests
        // compare against a count taken earlier rather than against this number.
        for (fs::directory_iterator it(dir_), end; it != end; ++it) {
            ++n;
        }
        return n;
    }

    fs::path dir_;
    fs::path host_file_;
};

TEST_F(NewPaths, EntryKindsAreThoseOfTheEntryItself)
{
    EXPECT_EQ(entry_at(at("dir")), entry_kind::directory);
    EXPECT_EQ(entry_at(at("dir") + "/"), entry_kind::directory);
    EXPECT_EQ(entry_at(at("file")), entry_kind::regular);
    EXPECT_EQ(entry_at(at("dir-link")), entry_kind::link);
    // A trailing slash would make an ordinary lookup go through the link, yet the link itself is
    // still what is reported.
    EXPECT_EQ(entry_at(at("dir-link") + "/"), entry_kind::link);
    EXPECT_EQ(entry_at(at("dangling")), entry_kind::link);
    EXPECT_EQ(entry_at(at("missing")), entry_kind::missing);
    // A character device is neither a file, nor a directory, nor a link.
    EXPECT_EQ(entry_at("/dev/null"), entry_kind::other);
}

TEST_F(NewPaths, DirectoriesAreMadeNewOrUsedOnlyWhenReal)
{
    // Expected return codes of the three calls on an existing name (0 for success), and whether
    // use_or_make_directory reports having made one.
    struct Case {
        const char* name;
        int make_new;      // make_new_directory
        int real;          // check_real_directory
        int use_or_make;   // use_or_make_directory
        bool created;
    };
    // An existing directory is refused only by make_new_directory; a link, even one to a directory
    // or to nothing, gives ELOOP instead of being followed.
    const Case cases[] = {
        {"dir", EEXIST, 0, 0, false},
        {"file", EEXIST, ENOTDIR, ENOTDIR, false},
        {"dir-link", EEXIST, ELOOP, ELOOP, false},
        {"dangling", EEXIST, ELOOP, ELOOP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_new_directory(at(c.name)), c.make_new);
        EXPECT_EQ(check_real_directory(at(c.name)), c.real);
        // Starts true so that an expected false shows the call itself cleared it.
        bool created = true;
        EXPECT_EQ(use_or_make_directory(at(c.name), true, created), c.use_or_make);
        EXPECT_EQ(created, c.created);
    }
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_TRUE(fs::is_empty(dir_ / "dir"));

    bool created = false;
    // With true, the missing a and b are made on the way; with false below, the missing x makes
    // the call fail with ENOENT.
    EXPECT_EQ(use_or_make_directory(at("a/b/c"), true, created), 0);
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
    EXPECT_EQ(use_or_make_directory(at("x/y"), false, created), ENOENT);
    EXPECT_EQ(make_new_directory(at("new")), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "new"));
}

TEST_F(NewPaths, OnlyAMissingNameOrARegularFileOfOneLinkIsReplaceable)
{
    EXPECT_EQ(check_replaceable(at("missing")), 0);
    EXPECT_EQ(check_replaceable(at("file")), 0);
    EXPECT_EQ(check_replaceable(at("file-link")), ELOOP);
    EXPECT_EQ(check_replaceable(at("dangling")), ELOOP);
    // "hard" shares the host file's inode, whose link count is two.
    EXPECT_EQ(check_replaceable(at("hard")), EMLINK);
    EXPECT_EQ(check_replaceable(at("dir")), EISDIR);
    // A device is neither a file nor missing, so the answer is EEXIST.
    EXPECT_EQ(check_replaceable("/dev/null"), EEXIST);
}

TEST_F(NewPaths, ReplacingWritesANewFileAndNeverThroughALink)
{
    // Replacing "file" keeps this count and "fresh" adds one, so before + 1 at the end shows that
    // no scratch file is left, even by the refused calls.
    const std::size_t before = entries();
    EXPECT_EQ(replace_file(at("file"), "new"), 0);
    EXPECT_EQ(content_of(dir_ / "file"), "new");
    EXPECT_EQ(replace_file(at("fresh"), "made"), 0);
    EXPECT_EQ(content_of(dir_ / "fresh"), "made");

    for (const char* name : {"file-link", "dangling", "hard", "dir-link"}) {
        SCOPED_TRACE(name);
        // Only a nonzero result is required here, not which code.
        EXPECT_NE(replace_file(at(name), "planted"), 0);
    }
    EXPECT_EQ(content_of(host_file_), "host content");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "file-link"));
    // The count is still two, so "hard" was neither removed nor replaced by a new file.
    EXPECT_EQ(fs::hard_link_count(host_file_), 2u);
    EXPECT_EQ(entries(), before + 1) << "no file of the run's own is left beside the targets";
}

TEST_F(NewPaths, ANewFileIsWrittenThroughItsDescriptorAndTakesTheNameOnCommit)
{
    {
        new_file file(at("snap"));
        ASSERT_EQ(file.error(), 0);
        // The descriptor path lets another process, here a shell redirect, write into the file
        // while it still has no name.
        const std::string command = "printf packed > " + file.descriptor_path();
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_FALSE(fs::exists(dir_ / "snap"));
        EXPECT_EQ(file.commit(), 0);
    }
    EXPECT_EQ(content_of(dir_ / "snap"), "packed");

    const std::size_t before = entries();
    {
        new_file abandoned(at("other"));
        ASSERT_EQ(abandoned.error(), 0);
        EXPECT_EQ(abandoned.write("never committed"), 0);
        // While alive, the uncommitted file takes one entry in the directory; leaving the scope
        // without a commit removes it.
        EXPECT_EQ(entries(), before + 1);
    }
    EXPECT_EQ(entries(), before) << "an abandoned file is removed";
    EXPECT_FALSE(fs::exists(dir_ / "other"));

    // A link put under the name after the file was made is refused at commit.
    {
        new_file late(at("late"));
        ASSERT_EQ(late.write("data"), 0);
        fs::create_symlink(host_file_, dir_ / "late");
        // The entry count after this block is before + 1, the planted link alone, so the refused
        // file was removed too.
        EXPECT_EQ(late.commit(), ELOOP);
    }
    EXPECT_EQ(content_of(host_file_), "host content");
    EXPECT_EQ(entries(), before + 1);
}

// Files made in a directory whose default access control list names another
// user, under an empty umask: the list takes the umask's place, yet every
// file is the run's alone (its group bits, the list's mask, stay empty).
TEST_F(NewPaths, FilesAreMadePrivateWhateverTheUmaskOrADefaultList)
{
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    // A false result skips the test and reports errno's text.
    if (!kevra_test::give_default_acl_entry(shared.string(), 4242, 6)) {
        GTEST_SKIP() << "the file system keeps no access control lists: " << std::strerror(errno);
    }
    // With no umask, only the mode the calls choose keeps the group and other bits off; the old
    // mask is put back after the four creations.
    const mode_t mask = ::umask(0);
    {
        new_file kept((shared / "committed").string());
        EXPECT_EQ(kept.write("data"), 0);
        EXPECT_EQ(kept.commit(), 0);
    }
    const int replaced = replace_file((shared / "replaced").string(), "data");
    struct stat made {};
    // made receives the status of the file created, for later identity checks.
    const int empty = make_new_file((shared / "empty").string(), made);
    const int written = write_new_file((shared / "written").string(), "data", made);
    ::umask(mask);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(written, 0);
    for (const char* name : {"committed", "replaced", "empty", "written"}) {
        struct stat status {};
        // lstat is used so that a link at the name would be examined itself.
        ASSERT_EQ(::lstat((shared / name).c_str(), &status), 0) << name;
        // The mode must be exactly 0600, with no setuid, setgid or sticky bit.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }
    EXPECT_EQ(content_of(shared / "written"), "data");
}

TEST_F(NewPaths, ErrorTextsNameThePath)
{
    EXPECT_EQ(new_paths_error("/d/x", ELOOP), "/d/x: a symbolic link stands there");
    EXPECT_EQ(new_paths_error("/d/x", ENOTDIR), "/d/x: it is not a directory");
    EXPECT_EQ(new_paths_error("/d/x", EMLINK), "/d/x: a file with more than one link stands there");
    // A code without a text of its own falls back to the system's message for that code.
    EXPECT_EQ(new_paths_error("/d/x", EACCES), "/d/x: Permission denied");
}

}  // namespace

namespace {

// A file made new at a name: nothing that stands there is used, the file is
// exactly 0600 whatever the mask, and it counts as the run's only while it is
// that same private file.
TEST_F(NewPaths, AFileMadeAtItsNameUsesNothingThatStandsThere)
{
    // With a mask of 0, the 0600 checked below can only come from the call, not from the mask.
    const mode_t mask = ::umask(0);
    struct stat made {};
    for (const char* name : {"dir", "file", "dir-link", "file-link", "dangling", "hard"}) {
        // Every kind of existing entry, a dangling link included, is refused.
        EXPECT_EQ(make_new_file(at(name), made), EEXIST) << name;
    }
    EXPECT_EQ(what_stands_at(at("dangling")), "a symbolic link");
    EXPECT_EQ(what_stands_at(at("hard")), "a file with more than one link");
    EXPECT_EQ(what_stands_at(at("dir")), "a directory");
    // An empty text means nothing stands there.
    EXPECT_EQ(what_stands_at(at("missing")), "");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(content_of(host_file_), "host content");

    ASSERT_EQ(make_new_file(at("out"), made), 0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::lstat(at("out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(made_file_problem(at("out"), made), "");
    // Written into by path, as a command does: still the same file.
    write(dir_ / "out", "written");
    // The check does not hinge on size or content, both of which just changed.
    EXPECT_EQ(made_file_problem(at("out"), made), "");

    ASSERT_EQ(::chmod(at("out").c_str(), 0644), 0);
    // The mode change alone is reported, with both modes given in octal.
    EXPECT_EQ(made_file_problem(at("out"), made), at("out") + " is no longer private: it has mode 0644, not 0600");
    fs::rename(dir_ / "out", dir_ / "moved");
    fs::create_symlink(host_file_, dir_ / "out");
    EXPECT_EQ(made_file_problem(at("out"), made),
              at("out") + " is no longer the file the run made there: a symbolic link stands there");
    // A link now stands at "out", so nothing is removed there.
    EXPECT_FALSE(remove_made_file(at("out"), made)) << "what stands there now is not the file made";
    EXPECT_TRUE(fs::is_symlink(dir_ / "out"));
    // The renamed file still matches made: the identity goes with the file, not with the name.
    EXPECT_TRUE(remove_made_file(at("moved"), made));
    EXPECT_FALSE(fs::exists(dir_ / "moved"));
    EXPECT_EQ(content_of(host_file_), "host content");
}

}  // namespace
