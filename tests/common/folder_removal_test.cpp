// Removal through a folder's descriptor: what the folder held goes, with what
// a directory holds (a link inside as a link); a folder put at the folder's
// old path meanwhile, and what a link points to, stay.
#include "common/folder_removal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

namespace fs = boost::filesystem;

class FolderRemoval : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string scratch = std::string(tmp != nullptr ? tmp : "/tmp") + "/folder-removal.XXXXXX";
        ASSERT_NE(::mkdtemp(&scratch[0]), nullptr);
        scratch_ = scratch;
        folder_path_ = scratch_ + "/D";
        fs::create_directory(folder_path_);
        folder_ = ::open(folder_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder_, 0);
    }
    void TearDown() override
    {
        if (folder_ >= 0) {
            ::close(folder_);
        }
        fs::remove_all(scratch_);
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    std::string scratch_, folder_path_;
    int folder_ = -1;
};

TEST_F(FolderRemoval, TheFolderMovedAwayLosesItsEntryAndTheNewFolderAtItsPathKeepsItsOwn)
{
    fs::create_directories(folder_path_ + "/A.snap_dir/leveldb");
    write(folder_path_ + "/A.snap_dir/leveldb/x", "run's");
    write(folder_path_ + "/A.signature", "run's");
    fs::rename(folder_path_, scratch_ + "/D.old");
    fs::create_directories(folder_path_ + "/A.snap_dir");
    write(folder_path_ + "/A.snap_dir/kept", "another's");
    write(folder_path_ + "/A.signature", "another's");

    std::string error;
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A.snap_dir", folder_path_ + "/A.snap_dir", error))
        << error;
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A.signature", folder_path_ + "/A.signature", error))
        << error;

    EXPECT_FALSE(fs::exists(scratch_ + "/D.old/A.snap_dir"));
    EXPECT_FALSE(fs::exists(scratch_ + "/D.old/A.signature"));
    EXPECT_TRUE(fs::exists(folder_path_ + "/A.snap_dir/kept"));
    EXPECT_TRUE(fs::exists(folder_path_ + "/A.signature"));
}

TEST_F(FolderRemoval, ALinkInsideGoesAsALinkAndNothingThereIsNoFailure)
{
    write(scratch_ + "/outside", "kept");
    fs::create_directories(folder_path_ + "/A/inner");
    fs::create_symlink(scratch_, folder_path_ + "/A/inner/up");
    fs::create_symlink(scratch_ + "/outside", folder_path_ + "/A/file-link");

    std::string error;
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A", folder_path_ + "/A", error)) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_path_ + "/A")));
    EXPECT_TRUE(fs::exists(scratch_ + "/outside"));
    EXPECT_TRUE(fs::exists(scratch_ + "/D"));
    EXPECT_TRUE(kelvomar::folder_removal::remove_entry(folder_, "A", folder_path_ + "/A", error)) << error;
}

}  // namespace
