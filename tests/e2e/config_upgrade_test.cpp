// The configuration upgrade of the shipped program (option update-config), run
// in the sandbox as the installer runs it: the merged file written over the
// shipped one, the exit status and the program's log.
#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/access_acl.h"
#include "tests/support/in_child.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;

const char kLogFile[] = "/opt/kelvomar/log/kevra_template.log";

struct UpgradeRun {
    const char* name;
    std::string option;   // the option's name as given
    std::string list;     // OLD, NEW and UPD stand for the three files
    bool old_file;        // the old file exists
    bool update_file;     // the update file exists
    int status;
    std::string written;  // the shipped file afterwards
    std::vector<std::string> logged;
};

std::ostream& operator<<(std::ostream& out, const UpgradeRun& c)
{
    return out << c.name;
}

const char kShipped[] = "# kevra_template settings\nwait_seconds 30\ndatastore default\n";

const UpgradeRun kRuns[] = {
    {"AllThreeFiles", "--update-config", "OLD:NEW:UPD", true, true, 0,
     "# Description variables\n# kevra_template settings\n#wait_seconds 30\n#datastore default\n#\n"
     "# Variables value\nwait_seconds 45\ndatastore fast ssd\n",
     {"Info: UpgradeConfig options.configs_list: OLD:NEW:UPD", "Info: The module is installed"}},
    {"ShortOptionWithoutOldAndUpdate", "-u", ":NEW:", false, false, 0,
     "# Description variables\n# kevra_template settings\n#wait_seconds 30\n#datastore default\n#\n"
     "# Variables value\nwait_seconds \ndatastore \n",
     {"Old configuration file doesn't exists. Will use only new configuration file.",
      "Variable 'wait_seconds' is mandatory and has no value. Module cannot be used",
      "Info: The module is installed"}},
    {"TwoPaths", "--update-config", "OLD:NEW", true, false, 1, kShipped,
     {"Incorrect configuration file format"}},
    {"MissingShippedFile", "--update-config", "OLD:NEW.missing:UPD", true, true, 1, kShipped,
     {"New configuration file NEW.missing doesn't exists. Merge configuration files impossible."}},
};

class ProgramConfigUpgrade : public ::testing::TestWithParam<UpgradeRun> {};

TEST_P(ProgramConfigUpgrade, MergesOverTheShippedFile)
{
    KEVRA_REQUIRE_SANDBOX();
    const UpgradeRun& c = GetParam();
    fs::create_directories("/opt/kelvomar/log");
    const std::string dir = kevra_test::scratch_dir("config-upgrade");
    const std::string old_path = dir + "/kevra_template.config.old";
    const std::string new_path = dir + "/kevra_template.config";
    const std::string update_path = dir + "/kevra_template.config.update";
    if (c.old_file)
        kevra_test::write_file(old_path, "datastore slow\nwait_seconds 45\nretired yes\n");
    kevra_test::write_file(new_path, kShipped);
    if (c.update_file)
        kevra_test::write_file(update_path, "datastore fast ssd\n");
    auto fill = [&](std::string text) {
        boost::algorithm::replace_all(text, "OLD", old_path);
        boost::algorithm::replace_all(text, "NEW", new_path);
        boost::algorithm::replace_all(text, "UPD", update_path);
        return text;
    };

    const auto result = kevra_test::run_program({kevra_test::build_path("kevra_template"), c.option, fill(c.list)});

    EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
    EXPECT_EQ(kevra_test::read_file(new_path), c.written);
    const std::string log = kevra_test::read_file(kLogFile);
    for (const std::string& text : c.logged)
        EXPECT_NE(log.find(fill(text)), std::string::npos) << fill(text) << "\nlog:\n" << log;
    EXPECT_EQ(log.find("The module is installed") != std::string::npos, c.status == 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Installer, ProgramConfigUpgrade, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<UpgradeRun>& info) { return info.param.name; });

// Another local user of the host (the sandbox's "intruder").
const uid_t kOtherUser = 4242;

const char kRootOnlyValue[] = "datastore root-only-value\n";

// The three files of an upgrade in a folder of their own.
struct UpgradeFolder {
    std::string dir;
    std::string old_path;
    std::string new_path;
    std::string update_path;

    explicit UpgradeFolder(const std::string& name)
        : dir(kevra_test::scratch_dir(name)), old_path(dir + "/kevra_template.config.old"),
          new_path(dir + "/kevra_template.config"), update_path(dir + "/kevra_template.config.update")
    {
        ::chmod(dir.c_str(), 0755);
        kevra_test::write_file(old_path, "datastore slow\nwait_seconds 45\n");
        kevra_test::write_file(new_path, kShipped);
        kevra_test::write_file(update_path, "datastore fast ssd\n");
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    kevra_test::ProgramResult upgrade() const
    {
        return kevra_test::run_program({kevra_test::build_path("kevra_template"), "--update-config",
                                        old_path + ":" + new_path + ":" + update_path});
    }
};

struct RefusedInput {
    const char* name;
    // Changes the folder's files; returns the path that the refusal names.
    std::function<std::string(UpgradeFolder&)> lay_out;
    std::string refusal;  // the record, PATH standing for the path returned
};

std::ostream& operator<<(std::ostream& out, const RefusedInput& c)
{
    return out << c.name;
}

// A root-only file beside the folder's files, as a link would name it.
std::string root_only_file(const UpgradeFolder& f)
{
    const std::string secret = f.dir + "/root-only";
    kevra_test::write_file(secret, kRootOnlyValue);
    ::chmod(secret.c_str(), 0600);
    return secret;
}

const RefusedInput kRefusedInputs[] = {
    {"OldFileOfAnotherUser",
     [](UpgradeFolder& f) {
         kevra_test::write_file(f.old_path, kRootOnlyValue);
         ::chown(f.old_path.c_str(), kOtherUser, kOtherUser);
         return f.old_path;
     },
     "Old configuration file PATH can't be used: PATH is owned by uid 4242, not by root"},
    {"UpdateFileOfAnotherUser",
     [](UpgradeFolder& f) {
         kevra_test::write_file(f.update_path, kRootOnlyValue);
         ::chown(f.update_path.c_str(), kOtherUser, kOtherUser);
         return f.update_path;
     },
     "Update configuration file PATH can't be used: PATH is owned by uid 4242, not by root"},
    {"UpdateThroughAnotherUsersLink",
     [](UpgradeFolder& f) {
         ::unlink(f.update_path.c_str());
         ::symlink(root_only_file(f).c_str(), f.update_path.c_str());
         ::lchown(f.update_path.c_str(), kOtherUser, kOtherUser);
         return f.update_path;
     },
     "Update configuration file PATH can't be used: PATH is a symbolic link that another user can change"},
    {"OldThroughRootsLinkInAFolderTheyWrite",
     [](UpgradeFolder& f) {
         const std::string open = f.dir + "/open";
         ::mkdir(open.c_str(), 0777);
         ::chmod(open.c_str(), 0777);
         const std::string link = open + "/kevra_template.config.old";
         ::symlink(root_only_file(f).c_str(), link.c_str());
         f.old_path = link;
         return link;
     },
     "Old configuration file PATH can't be used: PATH is a symbolic link that another user can change"},
    {"ShippedFileOfAnotherUser",
     [](UpgradeFolder& f) {
         ::chown(f.new_path.c_str(), kOtherUser, kOtherUser);
         return f.new_path;
     },
     "New configuration file PATH can't be used: PATH is owned by uid 4242, not by root"},
};

class RefusedUpgradeInput : public ::testing::TestWithParam<RefusedInput> {};

// An input that is not root's own, or is reached through a link another user
// can change: the upgrade fails with a record naming it, before anything is
// written; no value of it, nor of the root-only file it names, is used.
TEST_P(RefusedUpgradeInput, FailsAndWritesNothing)
{
    KEVRA_REQUIRE_SANDBOX();
    const RefusedInput& c = GetParam();
    fs::create_directories("/opt/kelvomar/log");
    UpgradeFolder folder(std::string("config-upgrade-refused-") + c.name);
    const std::string given = c.lay_out(folder);
    const std::string shipped = kevra_test::read_file(folder.new_path);
    const std::vector<std::string> before = folder.names();

    const auto result = folder.upgrade();

    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    EXPECT_EQ(kevra_test::read_file(folder.new_path), shipped);
    EXPECT_EQ(folder.names(), before);
    std::string record = c.refusal;
    boost::algorithm::replace_all(record, "PATH", given);
    const std::string log = kevra_test::read_file(kLogFile);
    EXPECT_NE(log.find("Error: " + record + ". The configuration upgrade writes nothing."), std::string::npos)
        << record << "\nlog:\n" << log;
    EXPECT_EQ(log.find("The module is installed"), std::string::npos) << log;
    EXPECT_EQ(log.find("root-only-value"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Installer, RefusedUpgradeInput, ::testing::ValuesIn(kRefusedInputs),
                         [](const ::testing::TestParamInfo<RefusedInput>& info) { return info.param.name; });

const char kMerged[] =
    "# Description variables\n# kevra_template settings\n#wait_seconds 30\n#datastore default\n#\n"
    "# Variables value\nwait_seconds 45\ndatastore fast ssd\n";

// Whether the other user can open `path` for reading or for writing.
bool other_user_opens(const std::string& path, int access)
{
    return kevra_test::exit_status_in_child(30, [&]() {
               if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                   ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
                   return 2;
               return ::open(path.c_str(), access | O_CLOEXEC) >= 0 ? 0 : 1;
           }) == 0;
}

mode_t mode_of(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The shipped configuration installed as root's link to the packaged file:
// the packaged file gets the result with its own mode, the link stays.
TEST(ProgramConfigUpgradeFiles, ShippedConfigurationAsRootsLink)
{
    KEVRA_REQUIRE_SANDBOX();
    fs::create_directories("/opt/kelvomar/log");
    UpgradeFolder folder("config-upgrade-root-link");
    const std::string package = folder.dir + "/package";
    fs::create_directories(package);
    const std::string packaged = package + "/kevra_template.config";
    fs::rename(folder.new_path, packaged);
    ::chmod(packaged.c_str(), 0640);
    ASSERT_EQ(::symlink("package/kevra_template.config", folder.new_path.c_str()), 0);

    const auto result = folder.upgrade();

    EXPECT_EQ(result.exit_status, 0) << result.out << result.err << kevra_test::read_file(kLogFile);
    EXPECT_TRUE(fs::is_symlink(folder.new_path));
    EXPECT_EQ(kevra_test::read_file(packaged), kMerged);
    EXPECT_EQ(mode_of(packaged), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(package), fs::directory_iterator()), 1);
}

// Under umask 000, in a folder whose default access list grants the other
// user everything: the result has the shipped file's mode and no list, so
// the other user can neither read nor write it.
TEST(ProgramConfigUpgradeFiles, ResultKeepsTheShippedModeUnderUmask000AndADefaultList)
{
    KEVRA_REQUIRE_SANDBOX();
    fs::create_directories("/opt/kelvomar/log");
    const UpgradeFolder folder("config-upgrade-umask");
    ::chmod(folder.new_path.c_str(), 0640);
    ASSERT_TRUE(kevra_test::give_default_acl_entry(folder.dir, kOtherUser, 7));
    const mode_t mask = ::umask(0);
    const auto result = folder.upgrade();
    ::umask(mask);

    EXPECT_EQ(result.exit_status, 0) << result.out << result.err << kevra_test::read_file(kLogFile);
    EXPECT_EQ(kevra_test::read_file(folder.new_path), kMerged);
    EXPECT_EQ(mode_of(folder.new_path), 0640u);
    EXPECT_LE(::getxattr(folder.new_path.c_str(), "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_FALSE(other_user_opens(folder.new_path, O_RDONLY));
    EXPECT_FALSE(other_user_opens(folder.new_path, O_WRONLY));
    EXPECT_EQ(folder.names().size(), 3u);
}

}  // namespace
