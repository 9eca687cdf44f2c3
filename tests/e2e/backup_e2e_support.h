#pragma once
// A template backup run in the sandbox: the platform's objects declared
// through the fixture, the program run with the agent's command line, and
// what the run left behind read back from the platform, the engine's store,
// the operation directory and the log.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"

namespace kevra_e2e {

// A template with two FILE images, one BLOCK image and one RBD image, in this disk order.
struct FourImageTemplate {
    std::string name;
    std::vector<std::string> image_ids;    // source images, disk order
    std::vector<std::string> image_names;  // their names
};

class TemplateBackupTest : public ::testing::Test {
protected:
    static constexpr const char* kTask = "T1";
    static constexpr const char* kServer = "srv1";

    void SetUp() override;

    // The three datastores (file, lvm_lvm, ceph) and the template with its four images.
    FourImageTemplate declare_four_image_template(const std::string& name = "web");
    // The file datastore's ID, declared on first use.
    std::string files_datastore();
    // For each name, a template of that name with one FILE image "<name>-disk"
    // whose content is the name.
    void declare_one_image_templates(const std::vector<std::string>& names);

    // kevra_template with `args`, killed when it outlives `limits`.
    kevra_test::ProgramResult run_module(const std::vector<std::string>& args,
                                         const kevra_test::ProgramLimits& limits = {}) const;
    // "<type> -b <tpl> -d <operation directory> -n <archive> -m srv1 -T T1" followed by `extra`;
    // the type is "-1" (full), "-2" (incremental) or "-3" (differential).
    kevra_test::ProgramResult backup(const std::string& tpl, const std::string& archive,
                                     const std::vector<std::string>& extra = {},
                                     const std::string& type = "-1") const;

    // Runs `second` while `first` works, its engine held by the stand-in for
    // 20 s: `second` is refused as busy (status 2) and changes nothing in the
    // operation directory. Returns `first`'s standard output once it has ended with 0.
    std::string expect_second_busy(const std::vector<std::string>& first, const std::vector<std::string>& second);

    // The module's log file.
    std::string log() const;
    // Entry names of an archive in the engine's store, sorted.
    std::vector<std::string> store_entries(const std::string& archive) const;
    // The content of one entry of an archive in the engine's store.
    std::string store_entry(const std::string& archive, const std::string& entry) const;
    // The member names of the snapshot file (without "./"), sorted.
    std::vector<std::string> snapshot_members(const std::string& archive) const;
    // One member of the snapshot file.
    std::string snapshot_member(const std::string& archive, const std::string& member) const;
    // The names of the platform's templates or images ("templates" / "images"), sorted.
    std::vector<std::string> platform_names(const std::string& kind) const;
    // The data of a platform image, byte for byte.
    std::string image_data(const std::string& image) const;

    // Nothing of the run with archive name `archive` stays: no template of that
    // name, no image whose name starts with it, no staging directory, no
    // engine file list.
    void expect_nothing_left(const std::string& archive) const;

    kevra_test::Platform platform_;
    std::string op_dir_;
    std::string files_ds_;
};

// The templates "web" and "db", each with one FILE image, declared for every test.
class WebAndDbBackupTest : public TemplateBackupTest {
protected:
    void SetUp() override;
};

// Which of two runs a test starts first.
struct RunOrder {
    const char* label;  // the case's name
    bool named_first;   // the run the test names first starts first
};
void PrintTo(const RunOrder& order, std::ostream* out);

// Lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// True when `text` contains `piece`.
bool contains(const std::string& text, const std::string& piece);

// Owner, mode and content of `path` and, for a directory, of everything below
// it, as one text; links are described, not followed.
std::string state_of(const std::string& path);

}  // namespace kevra_e2e
