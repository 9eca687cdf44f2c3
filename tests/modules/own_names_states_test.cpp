// What the run has at a held name, as the clean-ups ask it: an entry removed
// is never removed again, only the entry the run made goes, an entry being
// made when a clean-up comes is left and named as left behind, and one the
// run found and uses goes only at the close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

#include "common/leftovers.h"
#include "modules/own_names.h"

namespace {

namespace fs = boost::filesystem;
using kelvomar::module::own_names;

class OwnNamesStates : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / fs::unique_path("kevra-own-names-%%%%%%%%");
        fs::create_directories(folder_);
        name_ = (folder_ / "A.snap_dir").string();
        // A module without locks: the name is kept track of, no lock file is made.
        ASSERT_EQ(names_.hold(std::string(), name_), own_names::outcome::unlocked);
        ASSERT_TRUE(names_.holds(name_));
    }
    void TearDown() override
    {
        names_.gone(name_);  // the left-behind records are the process's: none stays for the next test
        names_.release();
        fs::remove_all(folder_);
    }

    // Makes a directory at the name holding `marker`.
    void make_with(const std::string& marker) const
    {
        ASSERT_EQ(::mkdir(name_.c_str(), 0700), 0);
        std::ofstream(name_ + "/" + marker) << marker;
    }
    bool left_behind() const
    {
        return kelvomar::leftovers::text().find("the directory " + name_) != std::string::npos;
    }

    fs::path folder_;
    std::string name_;
    own_names names_;
};

TEST_F(OwnNamesStates, AnEntryRemovedIsNeverRemovedAgain)
{
    names_.making(name_, "the directory");
    make_with("mine");
    names_.made(name_);
    EXPECT_TRUE(left_behind());
    std::string error;
    ASSERT_TRUE(names_.remove_used(name_, error)) << error;
    EXPECT_FALSE(left_behind());

    make_with("another's");  // another entry at the name right after
    EXPECT_TRUE(names_.remove_own(name_));
    EXPECT_TRUE(names_.remove_used(name_, error));
    EXPECT_TRUE(fs::exists(name_ + "/another's"));
}

TEST_F(OwnNamesStates, AnEntryPutInPlaceOfTheRunsOwnIsLeft)
{
    names_.making(name_, "the directory");
    make_with("mine");
    names_.made(name_);
    fs::rename(name_, folder_ / "moved");
    make_with("another's");

    EXPECT_FALSE(names_.remove_own(name_));
    EXPECT_TRUE(fs::exists(name_ + "/another's"));
    EXPECT_TRUE(fs::exists(folder_ / "moved" / "mine"));
    EXPECT_FALSE(left_behind()) << "the run's entry no longer stands at the name";
}

TEST_F(OwnNamesStates, AnEntryBeingMadeWhenTheCleanUpComesIsLeftAndNamed)
{
    names_.making(name_, "the directory");
    make_with("made, not yet recorded");

    EXPECT_FALSE(names_.remove_own(name_));
    EXPECT_TRUE(fs::exists(name_ + "/made, not yet recorded"));
    EXPECT_TRUE(left_behind());
}

TEST_F(OwnNamesStates, AnEntryTheRunUsesGoesOnlyAtTheClose)
{
    make_with("found");
    names_.used(name_);

    EXPECT_TRUE(names_.remove_own(name_)) << "nothing the run made is there";
    EXPECT_TRUE(fs::exists(name_ + "/found"));
    std::string error;
    EXPECT_TRUE(names_.remove_used(name_, error)) << error;
    EXPECT_FALSE(fs::exists(name_));
}

}  // namespace
