// Who an entry is: the record a lock file keeps reads back as written; an
// older record, or one without a birth time or generation, never matches; an
// entry made anew at a name (the same inode number or not) is another entry.
#include "common/entry_identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include <boost/filesystem.hpp>

namespace {

using kelvomar::entry_identity;
using kelvomar::parse_identity;

struct RecordCase {
    const char* label;
    const char* text;
    bool read;     // parses to an identity
    bool matches;  // that identity matches itself (it can tell a reused inode number apart)
};

void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << c.label;
}

const RecordCase kRecords[] = {
    {"BirthAndGeneration", "made 2049 1835010 1765618800.123456789 3141592 6f1c2e7a-0b7e\n", true, true},
    {"BirthOnly", "made 2049 1835010 1765618800.5 - 6f1c2e7a-0b7e\n", true, true},
    {"GenerationOnly", "made 2049 1835010 - 77 6f1c2e7a-0b7e\n", true, true},
    {"NeitherBirthNorGeneration", "made 2049 1835010 - - 6f1c2e7a-0b7e\n", true, false},
    {"NoBootId", "made 2049 1835010 1765618800.5 77 -\n", true, false},
    {"OlderRecordOfDeviceAndInode", "made 2049 1835010\n", false, false},
    {"NanosecondsOutOfRange", "made 2049 1835010 1765618800.1000000000 - b\n", false, false},
    {"GenerationTooLarge", "made 2049 1835010 - 4294967296 b\n", false, false},
    {"AnotherWord", "kept 2049 1835010 1765618800.5 77 b\n", false, false},
    {"Empty", "", false, false},
};

class IdentityRecords : public ::testing::TestWithParam<RecordCase> {};

TEST_P(IdentityRecords, ReadBackAsWrittenAndMatchOnlyWhenTheyCanTellAReuseApart)
{
    const RecordCase& c = GetParam();
    const entry_identity read = parse_identity(c.text);
    EXPECT_EQ(!read.none(), c.read);
    EXPECT_EQ(read.same_as(read), c.matches);
    if (c.read) {
        EXPECT_EQ(read.record(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityRecords, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.label; });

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
    EXPECT_TRUE(made.same_as(kelvomar::identify_entry(folder, "A")));
    EXPECT_TRUE(made.same_as(parse_identity(made.record())));

    ASSERT_EQ(::unlinkat(folder, "A", AT_REMOVEDIR), 0);
    EXPECT_TRUE(kelvomar::identify_entry(folder, "A").none());
    ASSERT_EQ(::mkdirat(folder, "A", 0700), 0);
    EXPECT_FALSE(made.same_as(kelvomar::identify_entry(folder, "A")));

    ::close(folder);
    boost::filesystem::remove_all(scratch);
}

}  // namespace
