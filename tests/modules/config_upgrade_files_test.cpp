// The configuration upgrade's files: which inputs it reads, and the file that
// replaces the shipped one, whatever the umask or a default access list say.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <iterator>
#include <string>

#include "modules/config_upgrade_files.h"
#include "tests/support/access_acl.h"
#include "tests/support/path_files.h"

namespace {

namespace fs = boost::filesystem;
using kelvomar::config_upgrade_files::create_replacement_file;
using kelvomar::config_upgrade_files::input_state;
using kelvomar::config_upgrade_files::open_upgrade_input;
using kelvomar::config_upgrade_files::replace_file_content;
using kelvomar::untrusted_files::descriptor;

// Used as the non-root owner in the root-only cases and as the user the default access list grants
// rights to; the refusal text "owned by uid 54321" in kInputs must match this value.
const uid_t kOtherUser = 54321;

// Gives each test its own folder under the temp directory. It is set to 0755 after creation so its
// mode does not depend on the umask; an others-writable folder would change how links in it are
// judged, as RootsLinkInAFolderOthersCanWrite shows.
class UpgradeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-upgrade-files-%%%%%%%%");
        fs::create_directories(dir_);
        ::chmod(dir_.c_str(), 0755);
    }
    void TearDown() override
    {
        ::umask(mask_);
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    // Runs at construction, before SetUp. It sets umask 022 so the helpers' files get known modes,
    // and it keeps the previous mask for TearDown.
    mode_t mask_ = ::umask(022);
};

struct InputCase {
    const char* name;
    // Cases that chown or lchown to kOtherUser need root and are skipped otherwise.
    bool needs_root;
    // Lays out the folder; returns the path handed to the upgrade.
    std::function<std::string(const fs::path&)> lay_out;
    input_state expected;
    // Checked only when expected is refused; empty for the other cases.
    const char* refusal;  // part of the refusal's text
};

std::ostream& operator<<(std::ostream& out, const InputCase& c)
{
    return out << c.name;
}

// chmod comes after the write because the mode the file is created with is cut by the umask. Under
// 022 a requested 0646 would come out 0644, and WritableByOthers would not be tested.
std::string file(const fs::path& dir, const std::string& name, mode_t mode = 0644)
{
    const std::string at = (dir / name).string();
    kevra_test::write_file(at, "name value\n");
    ::chmod(at.c_str(), mode);
    return at;
}

// mkdir's mode is also masked. Under umask 022, 01777 becomes 01755, so chmod sets the exact bits,
// sticky bit included.
std::string folder(const fs::path& dir, const std::string& name, mode_t mode)
{
    const std::string at = (dir / name).string();
    ::mkdir(at.c_str(), mode);
    ::chmod(at.c_str(), mode);
    return at;
}

// lchown changes the owner of the link itself, not of its target. The default owner 0 makes a link
// of root's.
std::string link(const std::string& target, const std::string& at, uid_t owner = 0)
{
    ::symlink(target.c_str(), at.c_str());
    ::lchown(at.c_str(), owner, owner);
    return at;
}

const InputCase kInputs[] = {
    {"RootsFile", false, [](const fs::path& d) { return file(d, "a.conf"); }, input_state::opened, ""},
    {"RootOnlyFile", false, [](const fs::path& d) { return file(d, "a.conf", 0600); }, input_state::opened, ""},
    {"Missing", false, [](const fs::path& d) { return (d / "none.conf").string(); }, input_state::missing, ""},
    {"MissingFolderOnTheWay", false, [](const fs::path& d) { return (d / "none/a.conf").string(); },
     input_state::missing, ""},
    {"EmptyPath", false, [](const fs::path&) { return std::string(); }, input_state::missing, ""},
    {"RelativePath", false,
     [](const fs::path& d) {
         file(d, "a.conf");
         return fs::relative(d / "a.conf", fs::current_path()).string();
     },
     input_state::opened, ""},
    {"AnotherUsersFile", true,
     [](const fs::path& d) {
         const std::string at = file(d, "a.conf");
         ::chown(at.c_str(), kOtherUser, kOtherUser);
         return at;
     },
     input_state::refused, "is owned by uid 54321, not by root"},
    {"WritableByOthers", false, [](const fs::path& d) { return file(d, "a.conf", 0646); }, input_state::refused,
     "is writable by other users"},
    {"AnotherUsersLinkToRootsFile", true,
     [](const fs::path& d) { return link(file(d, "secret", 0600), (d / "a.conf").string(), kOtherUser); },
     input_state::refused, "is a symbolic link that another user can change"},
    {"AnotherUsersLinkAbove", true,
     [](const fs::path& d) {
         file(folder(d, "real", 0755), "a.conf");
         return link(d.string() + "/real", (d / "shared").string(), kOtherUser) + "/a.conf";
     },
     input_state::refused, "is a symbolic link that another user can change"},
    {"RootsLinkInAFolderOthersCanWrite", true,
     [](const fs::path& d) {
         const std::string target = file(d, "a.conf");
         return link(target, folder(d, "open", 0777) + "/a.conf");
     },
     input_state::refused, "is a symbolic link that another user can change"},
    {"RootsLinkInAStickyFolder", true,
     [](const fs::path& d) {
         const std::string target = file(d, "a.conf");
         return link(target, folder(d, "sticky", 01777) + "/a.conf");
     },
     input_state::opened, ""},
    {"RootsLink", true, [](const fs::path& d) { return link(file(d, "real.conf"), (d / "a.conf").string()); },
     input_state::opened, ""},
    {"RootsLinkAbove", true,
     [](const fs::path& d) {
         file(folder(d, "real", 0755), "a.conf");
         // The target "real" is relative, so it resolves against the link's own folder.
         return link("real", (d / "shipped").string()) + "/a.conf";
     },
     input_state::opened, ""},
    {"Fifo", false,
     [](const fs::path& d) {
         ::mkfifo((d / "a.conf").c_str(), 0600);
         return (d / "a.conf").string();
     },
     input_state::refused, "is a FIFO, not a regular file"},
    {"HardLinkedFile", false,
     [](const fs::path& d) {
         // The second name gives the file a link count of 2, which is enough to refuse it.
         const std::string at = file(d, "a.conf");
         ::link(at.c_str(), (d / "b.conf").c_str());
         return at;
     },
     input_state::refused, "is a file with more than one link"},
};

class UpgradeInputs : public UpgradeFiles, public ::testing::WithParamInterface<InputCase> {};

TEST_P(UpgradeInputs, ReadsOnlyRootsOwnFiles)
{
    const InputCase& c = GetParam();
    if (c.needs_root && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root (owners are changed)";
    }
    const std::string given = c.lay_out(dir_);
    descriptor opened;
    struct stat status {};
    std::string refusal;
    // The refusal is streamed only to show why a mismatch happened. open_upgrade_input fills
    // opened, status and refusal by reference.
    EXPECT_EQ(open_upgrade_input(given, opened, status, refusal), c.expected) << refusal;
    // A valid descriptor means the input was opened; the missing and refused outcomes must leave
    // none.
    EXPECT_EQ(opened.valid(), c.expected == input_state::opened);
    if (c.expected == input_state::refused) {
        // rfind(prefix, 0) == 0 is a starts-with test: every refusal begins with the given path
        // and "can't be used: ".
        EXPECT_EQ(refusal.rfind(given + " can't be used: ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
    if (c.expected == input_state::opened) {
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // Compares against geteuid rather than 0, so the cases that need no root also pass when
        // run as an ordinary user.
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, UpgradeInputs, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// True when `fd` carries an access list beyond its mode bits.
bool has_acl(int fd)
{
    // With size 0, fgetxattr returns the attribute's length. When there is no attribute it returns
    // -1, which counts here as having no list.
    return ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0;
}

// Under umask 000, in a folder whose default list grants another user
// everything, the replacement gets exactly the mode of the file it replaces
// and no list: the other user gains nothing, not even the read the list's
// mask would give after a change of mode.
TEST_F(UpgradeFiles, ReplacementHasTheReplacedFilesModeWhateverTheUmaskAndDefaultList)
{
    ::umask(0);
    // Adds a default entry giving kOtherUser rwx (7) on dir_. Files created in dir_ would inherit
    // it unless create_replacement_file removes it.
    if (!kevra_test::give_default_acl_entry(dir_.string(), kOtherUser, 7)) {
        GTEST_SKIP() << "the file system keeps no access lists";
    }
    for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0644}, mode_t{0400}}) {
        // Only uid, gid and mode of like are filled. They describe the file being replaced, and
        // the new file is expected to copy them.
        struct stat like {};
        like.st_uid = ::geteuid();
        like.st_gid = ::getegid();
        like.st_mode = S_IFREG | mode;
        // An O_PATH descriptor is enough to serve as the folder that the *at calls resolve names
        // against.
        descriptor folder_fd(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string name;
        descriptor made;
        std::string error;
        ASSERT_TRUE(create_replacement_file(folder_fd.get(), ".a.conf.", like, name, made, error)) << error;
        EXPECT_EQ(name.rfind(".a.conf.", 0), 0u) << name;
        struct stat status {};
        ASSERT_EQ(::fstat(made.get(), &status), 0);
        // Masking with 07777 drops the file-type bits. For example, S_IFREG|0640 compares as 0640.
        EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(status.st_uid, like.st_uid);
        EXPECT_EQ(status.st_gid, like.st_gid);
        EXPECT_FALSE(has_acl(made.get()));
        ::unlinkat(folder_fd.get(), name.c_str(), 0);
    }
}

// A link planted at a name never receives the replacement: only a new name is used.
TEST_F(UpgradeFiles, ReplacementIsAlwaysANewFile)
{
    struct stat like {};
    like.st_uid = ::geteuid();
    like.st_gid = ::getegid();
    like.st_mode = S_IFREG | 0644;
    descriptor folder_fd(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string first;
    std::string second;
    descriptor a;
    descriptor b;
    std::string error;
    ASSERT_TRUE(create_replacement_file(folder_fd.get(), "x.", like, first, a, error)) << error;
    // The same prefix twice must give two different names and two different inodes. Neither call
    // may reuse or truncate an existing entry.
    ASSERT_TRUE(create_replacement_file(folder_fd.get(), "x.", like, second, b, error)) << error;
    EXPECT_NE(first, second);
    struct stat sa {};
    struct stat sb {};
    ASSERT_EQ(::fstat(a.get(), &sa), 0);
    ASSERT_EQ(::fstat(b.get(), &sb), 0);
    EXPECT_NE(sa.st_ino, sb.st_ino);
    EXPECT_EQ(sa.st_size, 0);
}

// The shipped file reached through a link: the link stays, the file it names
// gets the new text with its mode, and nothing else is left in either folder.
TEST_F(UpgradeFiles, ReplacesTheFileALinkNamesAndKeepsItsMode)
{
    ::umask(0);
    const std::string real = file(dir_, "real.conf", 0640);
    const std::string shipped = path("shipped.conf");
    // The link's target is relative, so the file it names is resolved inside dir_.
    ASSERT_EQ(::symlink("real.conf", shipped.c_str()), 0);
    descriptor opened;
    struct stat status {};
    std::string refusal;
    ASSERT_EQ(open_upgrade_input(shipped, opened, status, refusal), input_state::opened) << refusal;
    std::string error;
    ASSERT_TRUE(replace_file_content(opened, status, "merged 1\n", error)) << error;
    EXPECT_EQ(kevra_test::read_file(real), "merged 1\n");
    struct stat link_status {};
    ASSERT_EQ(::lstat(shipped.c_str(), &link_status), 0);
    EXPECT_TRUE(S_ISLNK(link_status.st_mode));
    struct stat now {};
    ASSERT_EQ(::stat(real.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    // Only the link and real.conf remain, so the write through the descriptor left no temporary
    // name behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A shipped file replaced between its read and the write is not overwritten.
TEST_F(UpgradeFiles, RefusesAFileReplacedMeanwhile)
{
    const std::string shipped = file(dir_, "shipped.conf");
    descriptor opened;
    struct stat status {};
    std::string refusal;
    ASSERT_EQ(open_upgrade_input(shipped, opened, status, refusal), input_state::opened) << refusal;
    const std::string planted = file(dir_, "planted.conf");
    // The rename puts another file, with a different inode, at the shipped name after it was
    // opened.
    ASSERT_EQ(::rename(planted.c_str(), shipped.c_str()), 0);
    std::string error;
    EXPECT_FALSE(replace_file_content(opened, status, "merged 1\n", error));
    EXPECT_NE(error.find("was moved or replaced"), std::string::npos) << error;
    // planted.conf holds the same text as the original, so this check shows only that "merged 1"
    // was never written.
    EXPECT_EQ(kevra_test::read_file(shipped), "name value\n");
    // A single entry means the planted file now stands at the shipped name and no temporary file
    // was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
