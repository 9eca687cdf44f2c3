// A file written unseen before it takes the place of a folder's entry: what
// stands at the target decides whether it is put in place, and nothing of it
// stays beside the target either way. (Where the file system makes no unnamed
// file, the e2e tests of the snapshot packing run the program so.)
#include "common/staged_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/untrusted_files.h"
#include "tests/support/path_files.h"

namespace {

namespace fs = boost::filesystem;
using kelvomar::new_paths::is_staged_name;
using kelvomar::new_paths::staged_file;

std::string content_of(const fs::path& path) { return kevra_test::read_file(path); }

void write(const fs::path& path, const std::string& text) { kevra_test::write_file(path, text); }

// What stands at the target before the staged file is committed.
struct Standing {
    const char* label;
    std::function<void(const fs::path& folder)> make;  // puts it at folder/"snap"
    int commit;        // what commit gives
    int named_calls;   // how often the file stood under its own name on the way
    const char* kept;  // the content at the target afterwards; null: the target is what it was
};

void PrintTo(const Standing& s, std::ostream* out)
{
    *out << s.label;
}

class StagedFile : public ::testing::TestWithParam<Standing> {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-staged-%%%%%%%%");
        fs::create_directories(dir_ / "host");
        write(dir_ / "host" / "secret", "host content");
        folder_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder_.valid());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The entries of the folder, "host" aside.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (fs::directory_iterator it(dir_), end; it != end; ++it) {
            if (it->path().filename() != "host") {
                names.push_back(it->path().filename().string());
            }
        }
        return names;
    }

    fs::path dir_;
    kelvomar::untrusted_files::descriptor folder_;
};

// The file is written through its descriptor while nothing at its name can
// be seen beside the target, then put in place or refused as the table says;
// a file of its own under the staged name is never left behind.
TEST_P(StagedFile, TakesTheTargetsPlaceOnlyWhereItMay)
{
    const Standing& s = GetParam();
    if (s.make) {
        s.make(dir_);
    }
    const std::vector<std::string> before = entries();
    const mode_t mask = ::umask(0);
    {
        staged_file file(folder_.get(), "snap");
        EXPECT_TRUE(is_staged_name("snap", file.name())) << file.name();
        ASSERT_EQ(file.make(), 0);
        ::umask(mask);
        if (!file.unnamed()) {
            GTEST_SKIP() << dir_ << ": its file system makes no unnamed files";
        }
        struct stat status {};
        ASSERT_EQ(::fstat(file.descriptor(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << "the mode is final when the file is made";
        ASSERT_EQ(::write(file.descriptor(), "packed", 6), 6);
        EXPECT_EQ(entries(), before) << "an unnamed file can't be seen";
        int named_calls = 0;
        const int committed = file.commit([&] {
            ++named_calls;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / file.name())));
        });
        EXPECT_EQ(committed, s.commit);
        EXPECT_EQ(named_calls, s.named_calls);
        if (committed != 0) {
            EXPECT_EQ(file.failed_name(), "snap");
        }
    }
    if (s.kept != nullptr) {
        EXPECT_EQ(content_of(dir_ / "snap"), s.kept);
        struct stat status {};
        ASSERT_EQ(::lstat((dir_ / "snap").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    std::vector<std::string> after = entries();
    if (s.make == nullptr && s.commit == 0) {
        EXPECT_EQ(after, std::vector<std::string>{"snap"});
    } else {
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(content_of(dir_ / "host" / "secret"), "host content");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, StagedFile,
    ::testing::Values(
        Standing{"Nothing", nullptr, 0, 0, "packed"},
        Standing{"AFileOfOneLink", [](const fs::path& d) { write(d / "snap", "old"); }, 0, 1, "packed"},
        Standing{"ALink", [](const fs::path& d) { fs::create_symlink(d / "host" / "secret", d / "snap"); }, ELOOP,
                 1, nullptr},
        Standing{"ADirectory", [](const fs::path& d) { fs::create_directory(d / "snap"); }, EISDIR, 1, nullptr},
        Standing{"AFileOfTwoLinks", [](const fs::path& d) { fs::create_hard_link(d / "host" / "secret", d / "snap"); },
                 EMLINK, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StagedNames, OnlyTheTargetsNameWithSixteenLettersAfterIt)
{
    EXPECT_TRUE(is_staged_name("A.snap", "A.snap.new.abcdefghKLMN0123"));
    for (const char* other : {"A.snap.new.abcdefghKLMN012", "A.snap.new.abcdefghKLMN01234",
                              "A.snap.new.abcdefghKLMN012.", "A.snap.new.1234.5", "B.snap.new.abcdefghKLMN0123",
                              "A.snap", "A.snap.new.", "xA.snap.new.abcdefghKLMN0123"}) {
        EXPECT_FALSE(is_staged_name("A.snap", other)) << other;
    }
}

}  // namespace
