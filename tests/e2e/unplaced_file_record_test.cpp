// A staged file that replaces a file stands under a name of its own for a
// moment, between its link and its rename. A process that dies right there,
// after it recorded that name in its lock (the real lock directory, in the
// sandbox), leaves the file to the next holder of the name, who takes it back;
// the file it was to replace stands as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "common/staged_file.h"
#include "common/untrusted_files.h"
#include "modules/own_names.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/sandbox_guard.h"

namespace {

namespace fs = boost::filesystem;
using kelvomar::module::own_names;
using kelvomar::own_leftovers::kind;

const char kProgram[] = "unplaced_file_record_test";

TEST(UnplacedFileRecord, ADeathBetweenLinkAndRenameLeavesAFileTheNextHolderTakesBack)
{
    KEVRA_REQUIRE_SANDBOX();
    const std::string folder = kevra_test::scratch_dir("unplaced");
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    kevra_test::write_file(folder + "/snap", "the snapshot before");
    ASSERT_EQ(::chmod((folder + "/snap").c_str(), 0600), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As a run does: the name is held before anything stands there and
        // recorded once the file stands under it; then the process dies.
        own_names names;
        kelvomar::untrusted_files::descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        kelvomar::new_paths::staged_file file(opened.get(), "snap");
        const std::string staged = folder + "/" + file.name();
        if (names.hold(kProgram, staged) != own_names::outcome::held || file.make() != 0 ||
            ::write(file.descriptor(), "packed", 6) != 6) {
            ::_exit(1);
        }
        if (!file.unnamed()) {
            ::_exit(3);
        }
        file.commit([&] {
            names.made(staged);
            ::_exit(0);
        });
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << folder << ": its file system makes no unnamed files";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> left;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        if (it->path().filename() != "snap") {
            left.push_back(it->path().string());
        }
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(kelvomar::new_paths::is_staged_name("snap", fs::path(left[0]).filename().string()));
    EXPECT_EQ(kevra_test::read_file(left[0]), "packed");

    own_names names;
    ASSERT_EQ(names.hold(kProgram, left[0]), own_names::outcome::held);
    EXPECT_TRUE(names.take_back("the temporary snapshot file", left[0], kind::file));

    EXPECT_FALSE(fs::exists(fs::symlink_status(left[0])));
    EXPECT_EQ(kevra_test::read_file(folder + "/snap"), "the snapshot before");
}

}  // namespace
