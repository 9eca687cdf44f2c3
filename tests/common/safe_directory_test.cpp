// Directories that no other local user can change: the check of one
// directory's owner and mode, the walk from "/" with its links and missing
// directories, and the run's own private directories.
#include "common/safe_directory.h"

#include "tests/support/access_acl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/filesystem.hpp>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = boost::filesystem;
using namespace kelvomar::safe_directory;

// A uid other than root that owns some test directories and links; every expected message names it
// as "uid 4242".
const uid_t kOther = 4242;

// One row of the table below: the owner and mode go into a hand-built stat, checked under the
// row's rule, and the result must match the row's problem text.
struct ModeCase {
    const char* label;
    uid_t uid;
    mode_t mode;
    directory_rule rule;
    bool acl;             // an access control list beyond the mode bits (the group bits are its mask)
    const char* problem;  // after "/d ", empty when safe
};

const directory_rule kOperation = directory_rule::operation;
const directory_rule kReused = directory_rule::reused;

// Under the operation rule a sticky bit excuses write access by the group or by others, but a root
// owner is still required: 01770 passes, 0775 fails on its group write bit. Under the reused rule
// any access for the group or others fails, sticky or not: 01777 fails as writable, 0701 as
// enterable. With an access control list the group bits act as its mask, so 0775 gets the list's
// message, while a reused 0700 (mask 0) passes. A reused 0777 with a list gets the other-users
// message.
const ModeCase kModeCases[] = {
    {"RootPrivate", 0, 0700, kOperation, false, ""},
    {"RootReadableByAll", 0, 0755, kOperation, false, ""},
    {"StickyWritableByAll", 0, 01777, kOperation, false, ""},
    {"StickyGroupWritable", 0, 01770, kOperation, false, ""},
    {"WritableByAll", 0, 0777, kOperation, false, "is writable by other users and has no sticky bit"},
    {"WritableByOthersOnly", 0, 0703, kOperation, false, "is writable by other users and has no sticky bit"},
    {"GroupWritable", 0, 0775, kOperation, false, "is writable by its group and has no sticky bit"},
    {"AclLettingOthersWrite", 0, 0775, kOperation, true,
     "has an access control list that lets other users write to it and has no sticky bit"},
    {"AclLettingOthersRead", 0, 0755, kOperation, true, ""},
    {"StickyWithAclLettingOthersWrite", 0, 01770, kOperation, true, ""},
    {"OwnedByAnotherUser", kOther, 0700, kOperation, false, "is owned by uid 4242, not by root"},
    {"OwnedByAnotherUserSticky", kOther, 01777, kOperation, false, "is owned by uid 4242, not by root"},
    {"ReusedPrivate", 0, 0700, kReused, false, ""},
    {"ReusedPrivateSticky", 0, 01700, kReused, false, ""},
    {"ReusedWithAclMaskingEveryoneOut", 0, 0700, kReused, true, ""},
    {"ReusedSticky", 0, 01777, kReused, false, "is writable by other users"},
    {"ReusedGroupWritableSticky", 0, 01770, kReused, false, "is writable by its group"},
    {"ReusedReadableByAll", 0, 0755, kReused, false, "can be listed by other users"},
    {"ReusedEnterableByOthers", 0, 0701, kReused, false, "can be entered by other users"},
    {"ReusedReadableByItsGroup", 0, 0750, kReused, false, "can be listed by its group"},
    {"ReusedEnterableByItsGroup", 0, 0710, kReused, false, "can be entered by its group"},
    {"ReusedWithAclForAnotherUser", 0, 0750, kReused, true,
     "has an access control list that gives other users access"},
    {"ReusedWithAclLettingOthersWrite", 0, 0770, kReused, true,
     "has an access control list that gives other users access"},
    {"ReusedWritableByAllWithAcl", 0, 0777, kReused, true, "is writable by other users"},
    {"ReusedOwnedByAnotherUser", kOther, 0700, kReused, false, "is owned by uid 4242, not by root"},
};

// Lets gtest print a case by its label instead of by its bytes.
void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << c.label;
}

class DirectoryModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DirectoryModes, GiveTheirProblem)
{
    const ModeCase& c = GetParam();
    // The status is built by hand from the row, so no directory has to exist at "/d".
    struct stat status {};
    status.st_uid = c.uid;
    status.st_mode = S_IFDIR | c.mode;
    // An empty problem means the directory is safe and the result must be ""; otherwise the path
    // is put in front, e.g. "/d is writable by its group and has no sticky bit".
    const std::string expected = std::string(c.problem).empty() ? std::string() : std::string("/d ") + c.problem;
    // The third argument is 0 in every case.
    EXPECT_EQ(directory_problem("/d", status, 0, c.rule, c.acl), expected);
}

// Each row's label becomes the case's name, e.g.
// Cases/DirectoryModes.GiveTheirProblem/ReusedSticky.
INSTANTIATE_TEST_SUITE_P(Cases, DirectoryModes, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.label; });

// A folder of the test in TMPDIR (root's, below directories that no one else
// can write to); the cases change owners, so they need root.
class SafeDirectoryWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Giving a directory to kOther with chown, or a link with lchown, takes root.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root (owners are changed)";
        }
        // Each % becomes a random hex digit, so runs that share TMPDIR do not collide.
        base_ = fs::temp_directory_path() / fs::unique_path("kevra-safe-dir-%%%%%%%%");
        fs::create_directories(base_);
        ::chmod(base_.c_str(), 0755);
        const std::string tmp = fs::temp_directory_path().string();
        // If TMPDIR itself were unsafe, every expected message below would name it rather than the
        // case's own directory.
        ASSERT_EQ(operation_directory_problem(tmp), "") << "the tests' TMPDIR itself must be safe";
    }
    void TearDown() override
    {
        // base_ stays empty when SetUp skipped before assigning it, and then nothing is removed.
        if (!base_.empty()) {
            fs::remove_all(base_);
        }
    }
    std::string at(const std::string& name) const { return (base_ / name).string(); }
    // The mode is set by chmod after creation, so the umask does not change it; the owner and the
    // group both get uid.
    void directory(const std::string& name, mode_t mode, uid_t uid = 0)
    {
        fs::create_directories(at(name));
        ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
        ASSERT_EQ(::chown(at(name).c_str(), uid, uid), 0);
    }
    static mode_t mode_of(const std::string& path)
    {
        struct stat status {};
        // lstat keeps a symbolic link from being followed; only the permission and special bits
        // are returned, or 0 when the path can't be read.
        return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    fs::path base_;
};

TEST_F(SafeDirectoryWalk, RefusesAnUnsafeDirectoryAnywhereOnThePath)
{
    directory("open", 0777);
    directory("open/op", 0755);
    directory("theirs", 0755, kOther);
    directory("sticky", 01777);
    directory("sticky/op", 0755);
    // The walk names the first unsafe directory on the path, here open above op, not op itself.
    EXPECT_EQ(operation_directory_problem(at("open/op")),
              at("open") + " is writable by other users and has no sticky bit");
    EXPECT_EQ(operation_directory_problem(at("open")), at("open") + " is writable by other users and has no sticky bit");
    EXPECT_EQ(operation_directory_problem(at("theirs")), at("theirs") + " is owned by uid 4242, not by root");
    // A sticky directory writable by all is allowed above the operation directory.
    EXPECT_EQ(operation_directory_problem(at("sticky/op")), "");
    EXPECT_EQ(operation_directory_problem(at("sticky")), "");
    // ".." is taken as the kernel takes it, from the directory reached.
    EXPECT_EQ(operation_directory_problem(at("sticky/op/../../open/op")),
              at("open") + " is writable by other users and has no sticky bit");
    // A missing path is reported as such, not as safe.
    EXPECT_EQ(operation_directory_problem(at("missing")), at("missing") + ": it doesn't exist");
}

TEST_F(SafeDirectoryWalk, FollowsOnlyRootsLinksAboveTheDirectory)
{
    directory("real/op", 0755);
    directory("open", 0777);
    // The test runs as root, so this link is root's and may be followed above the checked
    // directory.
    fs::create_symlink(at("real"), at("root-link"));
    fs::create_symlink("open", at("link-to-open"));
    fs::create_symlink(at("real"), at("their-link"));
    // lchown changes the owner of the link itself; real stays root's.
    ASSERT_EQ(::lchown(at("their-link").c_str(), kOther, kOther), 0);
    fs::create_symlink("real/op", at("op-link"));

    EXPECT_EQ(operation_directory_problem(at("root-link/op")), "");
    // The target is checked as well: a link of root's to a directory others can write to.
    EXPECT_EQ(operation_directory_problem(at("link-to-open")), at("link-to-open") + ": a symbolic link stands there");
    // With "/." the link is no longer the last name, so it is followed and its target open is
    // checked and refused.
    EXPECT_EQ(operation_directory_problem(at("link-to-open/.")),
              at("open") + " is writable by other users and has no sticky bit");
    // A link owned by another user is refused even though its target real is fine.
    EXPECT_EQ(operation_directory_problem(at("their-link/op")),
              at("their-link") + " is a symbolic link owned by uid 4242, not by root");
    // As the last name, even a root-owned link to a safe directory is refused.
    EXPECT_EQ(operation_directory_problem(at("op-link")), at("op-link") + ": a symbolic link stands there");
    fs::create_symlink("loop", at("loop"));
    // A link to itself only has to give some problem; the text is not fixed here.
    EXPECT_NE(operation_directory_problem(at("loop/x")), "");
}

TEST_F(SafeDirectoryWalk, MakesMissingDirectoriesPrivateOnlyBelowSafeOnes)
{
    directory("sticky", 01777);
    directory("open", 0777);
    // With the umask cleared, the 0700 modes checked below come from the code and not from the
    // process's mask.
    const mode_t mask = ::umask(0);
    bool created = false;
    EXPECT_EQ(make_operation_directory(at("sticky/a/op"), created), "");
    EXPECT_TRUE(created);
    EXPECT_EQ(mode_of(at("sticky/a")), 0700u);
    EXPECT_EQ(mode_of(at("sticky/a/op")), 0700u);
    // The second call finds the directories already there and reports that it made none.
    EXPECT_EQ(make_operation_directory(at("sticky/a/op"), created), "");
    EXPECT_FALSE(created);

    // open fails the check before anything is made, so open/op never appears.
    EXPECT_EQ(make_operation_directory(at("open/op"), created),
              at("open") + " is writable by other users and has no sticky bit");
    EXPECT_FALSE(created);
    EXPECT_FALSE(fs::exists(at("open/op"))) << "nothing is made below an unsafe directory";
    ::umask(mask);
}

TEST_F(SafeDirectoryWalk, ReusesOnlyPrivateDirectoriesOfRootsAndLeavesOthersAsTheyAre)
{
    directory("mine", 0700);
    directory("listable", 0755);
    directory("theirs", 0700, kOther);
    directory("shared", 01777);
    std::ofstream(at("theirs/kept")) << "their file\n";
    fs::create_symlink(at("mine"), at("link"));
    const mode_t mask = ::umask(0);
    // Starting at true shows that the call sets created to false for a directory it reuses.
    bool created = true;
    EXPECT_EQ(use_or_make_private_directory(at("mine"), created), "");
    EXPECT_FALSE(created);
    EXPECT_EQ(use_or_make_private_directory(at("theirs"), created), at("theirs") + " is owned by uid 4242, not by root");
    EXPECT_EQ(use_or_make_private_directory(at("shared"), created), at("shared") + " is writable by other users");
    EXPECT_EQ(use_or_make_private_directory(at("listable"), created), at("listable") + " can be listed by other users");
    // A refused directory keeps its mode; it is not tightened to 0700.
    EXPECT_EQ(mode_of(at("listable")), 0755u) << "a refused directory is left as it is";
    EXPECT_EQ(use_or_make_private_directory(at("link"), created), at("link") + ": a symbolic link stands there");
    EXPECT_EQ(use_or_make_private_directory(at("new"), created), "");
    EXPECT_TRUE(created);
    EXPECT_EQ(mode_of(at("new")), 0700u);
    ::umask(mask);
    // The refusal of theirs leaves both the directory and its file untouched.
    EXPECT_TRUE(fs::exists(at("theirs/kept")));
    EXPECT_EQ(mode_of(at("theirs")), 0700u);
}

TEST_F(SafeDirectoryWalk, NamesAnAccessControlListForAnotherUser)
{
    directory("op", 0700);
    directory("reused", 0700);
    // Either call failing means ACLs aren't supported here, so the case is skipped and errno is
    // shown.
    if (!kevra_test::give_acl_entry(at("op"), kOther, 7) || !kevra_test::give_acl_entry(at("reused"), kOther, 5)) {
        GTEST_SKIP() << "the file system keeps no access control lists: " << std::strerror(errno);
    }
    EXPECT_TRUE(has_access_acl(at("op")));
    EXPECT_FALSE(has_access_acl(base_.string()));
    // The entry with bits 7 raises the mask, and with it the group bits, from 0 to 7.
    EXPECT_EQ(mode_of(at("op")), 0770u) << "the group bits show the list's mask";
    EXPECT_EQ(operation_directory_problem(at("op")),
              at("op") + " has an access control list that lets other users write to it and has no sticky bit");
    bool created = true;
    EXPECT_EQ(use_or_make_private_directory(at("reused"), created),
              at("reused") + " has an access control list that gives other users access");
    EXPECT_FALSE(created);
    // With the mask taken away the list grants nothing: private again.
    ASSERT_EQ(::chmod(at("reused").c_str(), 0700), 0);
    // The list is still there, but with mask 0 it grants nothing, so the directory is private
    // again.
    EXPECT_TRUE(has_access_acl(at("reused")));
    EXPECT_EQ(use_or_make_private_directory(at("reused"), created), "");
}

// A default list for another user would give them what the run and its
// engine make in the directory, whatever its mode: the operation directory,
// a directory a missing one is made in and a reused one are refused, naming
// it. One that grants nothing, or one higher up, changes nothing.
TEST_F(SafeDirectoryWalk, NamesADefaultAccessControlListForAnotherUser)
{
    directory("op", 0755);
    directory("sticky", 01777);
    directory("reused", 0700);
    directory("harmless", 0755);
    directory("above", 0755);
    directory("above/op", 0755);
    if (!kevra_test::give_default_acl_entry(at("op"), kOther, 7) ||
        !kevra_test::give_default_acl_entry(at("sticky"), kOther, 4) ||
        !kevra_test::give_default_acl_entry(at("reused"), kOther, 6) ||
        !kevra_test::give_default_acl_entry(at("harmless"), kOther, 0) ||
        !kevra_test::give_default_acl_entry(at("above"), kOther, 7)) {
        GTEST_SKIP() << "the file system keeps no access control lists: " << std::strerror(errno);
    }
    const std::string refused = " has a default access control list that gives other users access to what is made in it";
    // A default list alone does not count as an access list.
    EXPECT_FALSE(has_access_acl(at("op"))) << "only a default list";
    EXPECT_EQ(operation_directory_problem(at("op")), at("op") + refused);
    // The sticky bit that excuses writability does not excuse a default list.
    EXPECT_EQ(operation_directory_problem(at("sticky")), at("sticky") + refused);
    EXPECT_NE(operation_directory_advice(at("op")).find("remove the default access control list"), std::string::npos)
        << operation_directory_advice(at("op"));
    bool created = true;
    // The missing new and deeper would be made in op, so op's default list refuses them before
    // anything is created.
    EXPECT_EQ(make_operation_directory(at("op/new/deeper"), created), at("op") + refused);
    EXPECT_FALSE(created);
    EXPECT_FALSE(fs::exists(at("op/new"))) << "nothing is made in it";
    EXPECT_EQ(use_or_make_private_directory(at("reused"), created), at("reused") + refused);
    EXPECT_FALSE(created);

    // A default entry with no permissions gives nothing away and is accepted.
    EXPECT_EQ(operation_directory_problem(at("harmless")), "");
    EXPECT_EQ(use_or_make_private_directory(at("harmless/mine"), created), "");
    // The default list on above does not matter for above/op, which existed before the list was
    // added.
    EXPECT_EQ(operation_directory_problem(at("above/op")), "");
    // Without a default list on the directory itself, the advice is the general one.
    EXPECT_EQ(operation_directory_advice(at("above/op")), operation_directory_advice());
}

TEST_F(SafeDirectoryWalk, AdvisesTheRealPathForAnOperationDirectoryGivenAsALink)
{
    directory("real", 0755);
    fs::create_symlink(at("real"), at("link"));
    EXPECT_EQ(operation_directory_problem(at("link")), at("link") + ": a symbolic link stands there");
    EXPECT_EQ(operation_directory_advice(at("link")),
              "give the operation directory by its real path, not through a symbolic link");
    // A trailing slash gives the same advice as the link's bare path.
    EXPECT_EQ(operation_directory_advice(at("link") + "/"), operation_directory_advice(at("link")));
    // A directory given by its real path gets the general advice, not the symbolic-link one.
    EXPECT_EQ(operation_directory_advice(at("real")), operation_directory_advice());
}

}  // namespace
