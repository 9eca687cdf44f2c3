// Who an entry is: the record a lock file keeps reads back as written (one of
// the last version's and of the earlier form too); within a run an entry is
// the one made while its device, inode and marks agree; a dead run's record
// names an entry only in its boot, by every mark it holds, and a record
// without marks names one born by the time it was written; an entry made
// anew at a name (the same inode number or not) is another entry.
#include "common/entry_identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include <boost/filesystem.hpp>

namespace {

using kelvomar::entry_identity;
using kelvomar::parse_identity;

struct RecordCase {
    const char* label;
    const char* text;
    const char* written_again;  // record() of what was read; null: not read
};

void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << c.label;
}

const RecordCase kRecords[] = {
    {"BirthGenerationAndHandle", "made 2049 1835010 1765618800.123456789 3141592 6f1c2e7a-0b7e 1:0a0b0c0d\n",
     "made 2049 1835010 1765618800.123456789 3141592 6f1c2e7a-0b7e 1:0a0b0c0d\n"},
    {"LastVersionsBirthAndGeneration", "made 2049 1835010 1765618800.123456789 3141592 6f1c2e7a-0b7e\n",
     "made 2049 1835010 1765618800.123456789 3141592 6f1c2e7a-0b7e -\n"},
    {"LastVersionsBirthOnly", "made 2049 1835010 1765618800.5 - 6f1c2e7a-0b7e\n",
     "made 2049 1835010 1765618800.5 - 6f1c2e7a-0b7e -\n"},
    {"LastVersionsNoMark", "made 2049 1835010 - - 6f1c2e7a-0b7e\n", "made 2049 1835010 - - 6f1c2e7a-0b7e -\n"},
    {"HandleOnly", "made 44 7 - - 6f1c2e7a-0b7e 129:00000000020000000000\n",
     "made 44 7 - - 6f1c2e7a-0b7e 129:00000000020000000000\n"},
    {"NoMarkNoBoot", "made 77 96283 - - - -\n", "made 77 96283 - - - -\n"},
    {"BirthBeforeTheEpoch", "made 2049 12 -5.7 - b -\n", "made 2049 12 -5.7 - b -\n"},
    // The earlier form's device is stat's st_dev: 2049 is 8:1.
    {"EarlierFormOfDeviceAndInode", "made 2049 1835010\n", "made 34359738369 1835010 - - - -\n"},
    {"EarlierFormOfALargeDevice", "made 66306 12", "made 1112396529666 12 - - - -\n"},
    {"NanosecondsOutOfRange", "made 2049 1835010 1765618800.1000000000 - b -\n", nullptr},
    {"GenerationTooLarge", "made 2049 1835010 - 4294967296 b -\n", nullptr},
    {"NegativeDevice", "made -2049 1835010 - - b -\n", nullptr},
    {"HandleOfOddLength", "made 2049 12 - - b 1:0a0\n", nullptr},
    {"HandleInCapitals", "made 2049 12 - - b 1:0A\n", nullptr},
    {"HandleWithoutType", "made 2049 12 - - b :0a\n", nullptr},
    {"HandleTooLong", nullptr, nullptr},  // filled below: 129 bytes
    {"BootIdWithAQuote", "made 2049 12 - - b\"c -\n", nullptr},
    {"FourFields", "made 2049 1835010 1765618800.5\n", nullptr},
    {"EightFields", "made 2049 12 - - b - more\n", nullptr},
    {"NothingStood", "made 0 0\n", nullptr},
    {"AnotherWord", "kept 2049 1835010 1765618800.5 77 b -\n", nullptr},
    {"Empty", "", nullptr},
};

class IdentityRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(IdentityRecords, ReadBackAndWrittenAgainInTheFormOfThisVersion)
{
    const RecordCase& c = GetParam();
    const std::string text =
        c.text != nullptr ? c.text : "made 2049 12 - - b 1:" + std::string(2 * 129, 'a') + "\n";
    const entry_identity read = parse_identity(text);
    ASSERT_EQ(!read.none(), c.written_again != nullptr);
    if (c.written_again != nullptr) {
        EXPECT_EQ(read.record(), c.written_again);
        EXPECT_EQ(parse_identity(read.record()).record(), c.written_again);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityRecords, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.label; });

// When a dead run's record was written: in this boot (a second ago), before
// it began (1970), or not known.
enum class Written { ThisBoot, BeforeTheBoot, Unknown };

struct LeftoverCase {
    const char* label;
    const char* recorded;  // the lock file's record
    const char* now;       // the entry at the name now, as a record
    Written written;
    bool same_entry;  // within one run: still the entry made
    bool left;        // taken for what the dead run left
};

void PrintTo(const LeftoverCase& c, std::ostream* out)
{
    *out << c.label;
}

const LeftoverCase kLeftovers[] = {
    // ext4, xfs, btrfs, tmpfs: the birth time (and the generation) tell a reused inode number apart.
    {"SameBirthSameBoot", "made 1 2 100.5 7 b1 -", "made 1 2 100.5 7 b1 -", Written::ThisBoot, true, true},
    {"AnotherBirth", "made 1 2 100.5 7 b1 -", "made 1 2 200.5 7 b1 -", Written::ThisBoot, false, false},
    {"AnotherGeneration", "made 1 2 - 7 b1 -", "made 1 2 - 8 b1 -", Written::ThisBoot, false, false},
    {"AnotherBoot", "made 1 2 100.5 7 b1 -", "made 1 2 100.5 7 b2 -", Written::ThisBoot, true, false},
    {"AnotherInode", "made 1 2 100.5 7 b1 -", "made 1 3 100.5 7 b1 -", Written::ThisBoot, false, false},
    {"AnotherDevice", "made 1 2 100.5 7 b1 -", "made 4 2 100.5 7 b1 -", Written::ThisBoot, false, false},
    {"TheBirthNoLongerGiven", "made 1 2 100.5 - b1 -", "made 1 2 - - b1 -", Written::ThisBoot, true, false},
    // The boot id unreadable: the record's time tells its boot.
    {"NoBootIdWrittenThisBoot", "made 1 2 100.5 - - -", "made 1 2 100.5 - - -", Written::ThisBoot, true, true},
    {"NoBootIdWrittenBefore", "made 1 2 100.5 - - -", "made 1 2 100.5 - - -", Written::BeforeTheBoot, true,
     false},
    {"NoBootIdTimeUnknown", "made 1 2 100.5 - - -", "made 1 2 100.5 - - -", Written::Unknown, true, false},
    {"RecordedBootIdNowUnreadable", "made 1 2 100.5 - b1 -", "made 1 2 100.5 - - -", Written::ThisBoot, true,
     true},
    // NFS: the file handle.
    {"SameHandle", "made 1 2 - - b1 3:0a0b", "made 1 2 - - b1 3:0a0b", Written::ThisBoot, true, true},
    {"AnotherHandle", "made 1 2 - - b1 3:0a0b", "made 1 2 - - b1 3:0a0c", Written::ThisBoot, false, false},
    // ramfs, an overlay on ramfs, a FUSE share: the device, inode and boot.
    {"NoMarkSameBoot", "made 1 2 - - b1 -", "made 1 2 - - b1 -", Written::ThisBoot, true, true},
    {"NoMarkAnotherBoot", "made 1 2 - - b1 -", "made 1 2 - - b2 -", Written::ThisBoot, true, false},
    {"NoMarkNoBootIdThisBoot", "made 1 2 - - - -", "made 1 2 - - - -", Written::ThisBoot, true, true},
    {"NoMarkNoBootIdBefore", "made 1 2 - - - -", "made 1 2 - - - -", Written::BeforeTheBoot, true, false},
    // A record of the earlier form (st_dev 2049 is 8:1, 34359738369 here), within its boot.
    {"EarlierFormThisBoot", "made 2049 12", "made 34359738369 12 - - b1 -", Written::ThisBoot, true, true},
    {"EarlierFormBefore", "made 2049 12", "made 34359738369 12 - - b1 -", Written::BeforeTheBoot, true, false},
    {"EarlierFormBornBeforeTheRecord", "made 2049 12", "made 34359738369 12 100.5 9 b1 -", Written::ThisBoot, true,
     true},
    {"EarlierFormBornAfterTheRecord", "made 2049 12", "made 34359738369 12 4102444800.0 9 b1 -", Written::ThisBoot,
     true, false},
    {"NothingStandsThere", "made 1 2 100.5 7 b1 -", "", Written::ThisBoot, false, false},
};

class IdentityRecordsOfADeadRun : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(IdentityRecordsOfADeadRun, NameTheEntryOnlyInTheirBootByEveryMarkTheyHold)
{
    const LeftoverCase& c = GetParam();
    const entry_identity recorded = parse_identity(c.recorded);
    const entry_identity now = parse_identity(c.now);
    ASSERT_FALSE(recorded.none());
    timespec written {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &written), 0);
    written.tv_sec -= 1;
    if (c.written == Written::BeforeTheBoot) {
        written = timespec{1, 0};
    }
    EXPECT_EQ(recorded.same_entry(now), c.same_entry);
    EXPECT_EQ(kelvomar::left_as_recorded(recorded, now, c.written == Written::Unknown ? nullptr : &written), c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityRecordsOfADeadRun, ::testing::ValuesIn(kLeftovers),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.label; });

// A directory removed and made again at the same name, as an operator does
// after a kill: whatever inode number the file system hands out, the new one
// is not the entry recorded.
TEST(EntryIdentity, ADirectoryMadeAgainAtTheNameIsAnotherEntry)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp != nullptr ? tmp : "/tmp") + "/entry-identity.XXXXXX";
    ASSERT_NE(::mkdtemp(&scratch[0]), nullptr);
    const int folder = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::mkdirat(folder, "A", 0700), 0);
    const entry_identity made = kelvomar::identify_entry(folder, "A");
    ASSERT_FALSE(made.none());
    if (!made.tells_reuse_apart()) {
        ::close(folder);
        boost::filesystem::remove_all(scratch);
        GTEST_SKIP() << scratch << " is on a file system that keeps no mark of an entry: " << made.record();
    }
    timespec written {};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &written), 0);
    EXPECT_TRUE(made.same_entry(kelvomar::identify_entry(folder, "A")));
    EXPECT_TRUE(kelvomar::left_as_recorded(parse_identity(made.record()), kelvomar::identify_entry(folder, "A"),
                                           &written));

    ASSERT_EQ(::unlinkat(folder, "A", AT_REMOVEDIR), 0);
    EXPECT_TRUE(kelvomar::identify_entry(folder, "A").none());
    ASSERT_EQ(::mkdirat(folder, "A", 0700), 0);
    EXPECT_FALSE(made.same_entry(kelvomar::identify_entry(folder, "A")));
    EXPECT_FALSE(kelvomar::left_as_recorded(made, kelvomar::identify_entry(folder, "A"), &written));

    ::close(folder);
    boost::filesystem::remove_all(scratch);
}

}  // namespace
