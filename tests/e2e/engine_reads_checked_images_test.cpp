// The engine reads the image data that a backup checked. The platform's
// service account can change the directories that hold the images' SOURCEs:
// when the engine starts, after the check, it swaps the clone's SOURCE for a
// link to a root-only host file. The archive still holds the image's bytes,
// never the host file's, and no command of the run but the engine is handed
// the open image files.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/restore_e2e_support.h"
#include "tests/support/platform_fixture.h"

namespace {

using kevra_e2e::contains;
namespace fs = boost::filesystem;

const char* const kFileData = "file image bytes\n";
const char* const kBlockData = "block image bytes\n";

class EngineReadsCheckedImages : public kevra_e2e::TemplateRestoreTest {
protected:
    void SetUp() override
    {
        TemplateRestoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // A root-only host file in a root-only directory.
        const std::string decoy = kevra_test::scratch_dir("decoy");
        ASSERT_EQ(::chmod(decoy.c_str(), 0700), 0);
        host_file_ = decoy + "/secret";
        kevra_test::write_file(host_file_, "ROOT ONLY HOST FILE\n");
        ASSERT_EQ(::chmod(host_file_.c_str(), 0600), 0);
    }

    static std::size_t occurrences(const std::string& text, const std::string& piece)
    {
        std::size_t count = 0;
        for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
            ++count;
        }
        return count;
    }

    static std::string user_log()
    {
        return kevra_test::read_file(std::string(std::getenv("KEVRA_PLATFORM_STATE")) + "/calls/as-user.log");
    }

    // A shell command that replaces every file in the directory of `source`
    // but `source` itself by a link to the host file, then lists the directory.
    std::string swap_beside(const std::string& source) const
    {
        const fs::path path(source);
        return "cd '" + path.parent_path().string() + "' && for f in *; do [ \"$f\" = '" +
               path.filename().string() + "' ] || { rm -f \"$f\" && ln -s '" + host_file_ + "' \"$f\"; }; done; ls -l";
    }

    std::string host_file_;
};

// A template of a FILE image and a BLOCK image whose directories the service
// account can write; as the engine starts, the service account puts links to
// the host file at both clones' SOURCEs. The backup archives the images' own
// bytes, and a restore gives them back.
TEST_F(EngineReadsCheckedImages, ASourceSwappedForALinkAfterTheCheckIsNeverArchived)
{
    const std::string lvm = platform_.datastore({"--name", "lvm", "--tm-mad", "lvm_lvm"});
    const std::string file = platform_.image(
        {"--name", "web-os", "--datastore", files_datastore(), "--prefix", "vd", "--content", kFileData});
    const std::string block = platform_.image(
        {"--name", "web-lv", "--datastore", lvm, "--prefix", "sd", "--type", "DATABLOCK", "--content", kBlockData});
    platform_.vm_template({"--name", "web", "--disk", "IMAGE_ID=" + file, "--disk", "IMAGE_ID=" + block});
    const std::string file_source = platform_.image_field(file, "source");
    const std::string block_source = platform_.image_field(block, "source");
    // The datastore's directory is the service account's, as on the platform, and so is the volume group's.
    const std::string file_directory = fs::path(file_source).parent_path().string();
    const std::string block_directory = fs::path(block_source).parent_path().string();
    ASSERT_EQ(::chown(file_directory.c_str(), 9869, 9869), 0);
    ASSERT_EQ(::chown(block_directory.c_str(), 9869, 9869), 0);

    platform_.fixture({"fault", "hxfd", "backup", "--as-user", "oneadmin", "--run",
                       swap_beside(file_source) + " && " + swap_beside(block_source)});
    // Root lists the open files of every later image query: none holds an image's data.
    platform_.fixture({"fault", "oneimage", "show", "--as-user", "root", "--run", "ls -l /proc/$PPID/fd", "--after"});

    const auto result = backup("web", "bk1");
    ASSERT_EQ(result.exit_status, 0) << result.out << log();
    const std::string attempt = user_log();
    EXPECT_TRUE(contains(attempt, "hxfd backup before exit 0\n")) << attempt;
    // The service account did put its two links in place.
    EXPECT_EQ(occurrences(attempt, "-> " + host_file_), 2u) << attempt;
    EXPECT_FALSE(contains(attempt, fs::canonical(file_directory).string() + "/")) << attempt;
    EXPECT_FALSE(contains(attempt, fs::canonical(block_directory).string() + "/")) << attempt;

    EXPECT_EQ(store_entry("bk1", "vd-disk-0"), kFileData);
    EXPECT_EQ(store_entry("bk1", "sd-disk-1"), kBlockData);
    for (const std::string& entry : store_entries("bk1")) {
        EXPECT_FALSE(contains(store_entry("bk1", entry), "ROOT ONLY HOST FILE")) << entry;
    }
    EXPECT_TRUE(contains(log(), "/proc/self/fd/")) << log();

    // The snapshot file restores it.
    archive_ = "bk1";
    saved_snapshot_ = kevra_test::scratch_dir("saved") + "/bk1.snap";
    fs::copy_file(op_dir_ + "/bk1.snap", saved_snapshot_);
    const auto restored = restore("last:true,new_name:back");
    ASSERT_EQ(restored.exit_status, 0) << restored.out << log();
    EXPECT_EQ(image_data("back-disk-0"), kFileData);
    EXPECT_EQ(image_data("back-disk-1"), kBlockData);
}

}  // namespace
