// A server-mode backup run again under the archive name of a completed one,
// in the same operation directory: a second full backup, or an incremental
// one whose reference is that backup's snapshot file, replaces the snapshot
// file with a new one of its own and leaves nothing else behind; a rerun whose
// engine fails keeps the first snapshot file as it was. A backup named after
// the snapshot file itself is still refused, and its record says what to do.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/same_name_support.h"

namespace {

using kevra_e2e::contains;
using kevra_e2e::state_of;
using same_name::inode_of;

// The web image's data after the first backup: a rerun's snapshot describes it.
const std::string kChangedData = "web, changed after the first backup";

class RerunUnderOneName : public kevra_e2e::WebAndDbBackupTest {
protected:
    void SetUp() override
    {
        WebAndDbBackupTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const auto first = backup("web", "A");
        ASSERT_EQ(first.exit_status, 0) << first.out << log();
        first_state_ = state_of(snapshot());
        first_inode_ = inode_of(snapshot());
        first_meta_ = snapshot_member("A", "A.meta");
    }

    std::string snapshot() const { return op_dir_ + "/A.snap"; }

    std::string first_state_;  // owner, mode and bytes of the first backup's snapshot file
    ino_t first_inode_ = 0;
    std::string first_meta_;  // the engine's meta file in it
};

struct Rerun {
    const char* name;
    const char* type;     // "-1" full, "-2" incremental
    bool from_reference;  // with "-s <D>/A.snap": the first backup is its reference
};

void PrintTo(const Rerun& r, std::ostream* out)
{
    *out << r.name;
}

class ARerun : public RerunUnderOneName, public ::testing::WithParamInterface<Rerun> {};

// The rerun completes; the snapshot file is a new one, the rerun's (its meta
// file describes the changed data), named in the MAIN lines; the operation
// directory holds nothing else. An incremental rerun consumed its reference,
// the first snapshot file, before it made its own.
TEST_P(ARerun, ReplacesTheSnapshotFileAndLeavesNothingElse)
{
    const Rerun& r = GetParam();
    kevra_test::write_file(platform_.image_field("web-disk", "data-path"), kChangedData);
    std::vector<std::string> extra;
    if (r.from_reference) {
        extra = {"-s", snapshot()};
    }

    const auto rerun = backup("web", "A", extra, r.type);

    ASSERT_EQ(rerun.exit_status, 0) << rerun.out << log();
    EXPECT_TRUE(contains(rerun.out, "MAIN ARCHIVE FILENAME:" + snapshot() + "\n")) << rerun.out;
    EXPECT_TRUE(contains(rerun.out, "MAIN SNAPSHOT FILENAME:" + snapshot() + "\n")) << rerun.out;
    EXPECT_NE(inode_of(snapshot()), first_inode_) << "the first backup's snapshot file is still there";
    const std::string meta = snapshot_member("A", "A.meta");
    EXPECT_NE(meta, first_meta_);
    EXPECT_TRUE(contains(meta, "\"size\": " + std::to_string(kChangedData.size()))) << meta;
    if (r.from_reference) {
        EXPECT_TRUE(contains(log(), "Removing obsolete snapshot file: " + snapshot())) << log();
    }
    EXPECT_EQ(kevra_test::list_tree(op_dir_), std::vector<std::string>{"A.snap"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ARerun,
                         ::testing::Values(Rerun{"FullAgain", "-1", false}, Rerun{"IncrementalFromIt", "-2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rerun reaches its engine, which fails: the run ends with 6, and the
// first snapshot file stands as it was, alone.
TEST_F(RerunUnderOneName, WhoseEngineFailsKeepsTheFirstSnapshotFile)
{
    platform_.fixture({"fault", "hxfd", "backup", "--times", "1", "--exit", "1", "--stderr",
                       "hxfd: the media server refused the archive"});
    const std::size_t engine_before = platform_.calls("hxfd").size();

    const auto rerun = backup("web", "A");

    EXPECT_EQ(rerun.exit_status, 6) << rerun.out << log();
    EXPECT_EQ(platform_.calls("hxfd").size(), engine_before + 1) << "the rerun never started its engine\n" << log();
    EXPECT_EQ(state_of(snapshot()), first_state_);
    EXPECT_EQ(kevra_test::list_tree(op_dir_), std::vector<std::string>{"A.snap"});
}

// A backup whose archive name is the snapshot file's ("A.snap", its staging
// directory that file): refused, the file kept, and the Error record names
// it and says what to do.
TEST_F(RerunUnderOneName, ABackupNamedAfterTheSnapshotFileIsRefusedAndSaysWhatToDo)
{
    const auto named = backup("db", "A.snap");

    EXPECT_EQ(named.exit_status, 6) << named.out << log();
    EXPECT_EQ(state_of(snapshot()), first_state_);
    EXPECT_TRUE(same_name::error_record_with(log(), {snapshot(), "move it away"})) << log();
}

}  // namespace
