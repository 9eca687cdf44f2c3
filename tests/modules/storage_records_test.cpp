// The texts of client-defined storages: one storage record of the task's
// storage file, archive names that carry a storage, and the deletion list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "modules/hx_module_universal.h"
#include "tests/modules/module_test_support.h"

namespace {

using ::testing::HasSubstr;
using Storage = HxModuleUniversal::ClientDefinedStorageInfo;
using Archive = HxModuleUniversal::ClientDefinedArchiveInfo;

// The splitter's signature as it opens each logged error; the tests match it followed by the
// reason.
const std::string kRecordSignature =
    "static bool HxModuleUniversal::split_client_defined_storage_record(const std::string&, "
    "ClientDefinedStorageInfo&)";
// The signature spells std::string as std::__cxx11::basic_string<char>, so this match depends on
// that spelling in the logged text.
const std::string kDeletionSignature =
    "bool HxModuleUniversal::parse_json_of_client_defined_storage(const std::string&, "
    "std::vector<std::pair<int, std::__cxx11::basic_string<char> > >&)";

// nested_arrays(3) gives "[[[]]]", three levels of arrays. Inside a record object, 31 levels make
// 32 in all and are accepted, while 32 make 33 and are refused.
std::string nested_arrays(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// ---- Storage records ----------------------------------------------------------

struct GoodRecord {
    const char* name;
    std::string line;
    // 1 for local-directory, 2 for s3, 3 for an empty method.
    int type;
    int id;
    // The directory text for local-directory, the member's JSON text for s3, and empty for a type
    // 3 record.
    std::string value;
};

// gtest prints a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const GoodRecord& c, std::ostream* out) { *out << c.name; }

// The first known member in method decides the type, and unknown members are passed over. A
// local-directory value keeps its escapes as written, while keys are compared after decoding. The
// id is cut to its low 32 bits: 4294967309 = 2^32 + 13 gives 13, 2147483648 gives -2147483648, and
// 2^63 - 1 gives -1.
const GoodRecord kGoodRecords[] = {
    {"LocalDirectory", R"({"id":12,"method":{"local-directory":"/srv/backups"}})", 1, 12, "/srv/backups"},
    {"EmptyMethodIsDefault", R"({"id":3,"method":{}})", 3, 3, ""},
    {"S3KeepsItsJson", R"({"id":5,"method":{"s3":{"bucket":"b","region":"eu"}}})", 2, 5,
     R"({"bucket":"b","region":"eu"})"},
    {"FirstKnownMemberDecides", R"({"id":1,"method":{"s3":"x","local-directory":"/d"}})", 2, 1, R"("x")"},
    {"LocalBeforeS3", R"({"id":1,"method":{"local-directory":"/d","s3":"x"}})", 1, 1, "/d"},
    {"UnknownMembersPassedOver", R"({"id":1,"method":{"ftp":"h","local-directory":"/d"}})", 1, 1, "/d"},
    {"EscapedBackslashKept", R"({"id":1,"method":{"local-directory":"C:\\dir"}})", 1, 1, R"(C:\\dir)"},
    {"EscapedKeyComparedByContent", R"({"id":1,"method":{"local\u002ddirectory":"/d"}})", 1, 1, "/d"},
    {"OtherRecordMembersIgnored", R"({"name":"x","id":9,"method":{},"extra":[1,2]})", 3, 9, ""},
    {"IdLow32Bits", R"({"id":4294967309,"method":{}})", 3, 13, ""},
    {"IdNegative", R"({"id":-1,"method":{}})", 3, -1, ""},
    {"IdWrapsToNegative", R"({"id":2147483648,"method":{}})", 3, -2147483647 - 1, ""},
    {"IdInt64Max", R"({"id":9223372036854775807,"method":{}})", 3, -1, ""},
    {"DepthThirtyTwoAccepted", R"({"id":1,"method":{},"x":)" + nested_arrays(31) + "}", 3, 1, ""},
};

class StorageRecordGood : public ::testing::TestWithParam<GoodRecord> {};

TEST_P(StorageRecordGood, ParsesTypeIdAndValue)
{
    module_test::LogCapture log;
    Storage info;
    // value starts as "stale" to show that the splitter overwrites it, even with "" for a type 3
    // record.
    info.value = "stale";
    ASSERT_TRUE(HxModuleUniversal::split_client_defined_storage_record(GetParam().line, info)) << log.text();
    EXPECT_EQ(info.type, GetParam().type);
    EXPECT_EQ(info.id, GetParam().id);
    EXPECT_EQ(info.value, GetParam().value);
    EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("Error")));
}

// The test name comes from the case name, which must therefore stay a valid identifier.
INSTANTIATE_TEST_SUITE_P(Records, StorageRecordGood, ::testing::ValuesIn(kGoodRecords),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadRecord {
    const char* name;
    std::string line;
    std::string error;  // the text after the signature
};

void PrintTo(const BadRecord& c, std::ostream* out) { *out << c.name; }

// Syntax errors, nesting past 32 levels and trailing text are reported by boost::json. An id must
// be an integer that fits int64: 9223372036854775808 is one past that range, while
// 9223372036854775807 loads.
const BadRecord kBadRecords[] = {
    {"NotJson", "{id:1}", ": boost::json: "},
    {"TrailingComma", R"({"id":1,"method":{},})", ": boost::json: "},
    {"Comment", R"({"id":1,/*x*/"method":{}})", ": boost::json: "},
    {"InvalidUtf8", "{\"id\":1,\"method\":{\"local-directory\":\"\xff\xfe\"}}", ": boost::json: "},
    {"TooDeep", R"({"id":1,"method":{},"x":)" + nested_arrays(32) + "}", ": boost::json: "},
    {"TrailingGarbage", R"({"id":1,"method":{}} x)", ": boost::json: "},
    {"NotAnObject", R"([{"id":1,"method":{}}])", ": json value is not an object"},
    {"NoId", R"({"method":{}})", ": storage record format is invalid"},
    {"NoMethod", R"({"id":1})", ": storage record format is invalid"},
    {"IdWithFraction", R"({"id":1.0,"method":{}})", ": id is not a number"},
    {"IdWithExponent", R"({"id":1e3,"method":{}})", ": id is not a number"},
    {"IdAboveInt64", R"({"id":9223372036854775808,"method":{}})", ": id is not a number"},
    {"IdString", R"({"id":"12","method":{}})", ": id is not a number"},
    {"MethodString", R"({"id":1,"method":"local-directory"})", ": method is not an object"},
    {"MethodWithoutKnownMember", R"({"id":1,"method":{"ftp":"/d"}})",
     ": can't parse client defined storage json string"},
};

class StorageRecordBad : public ::testing::TestWithParam<BadRecord> {};

TEST_P(StorageRecordBad, RefusedWithTheReason)
{
    module_test::LogCapture log;
    Storage info;
    // Only the logged reason is checked; the info after a refusal is not examined.
    EXPECT_FALSE(HxModuleUniversal::split_client_defined_storage_record(GetParam().line, info));
    EXPECT_THAT(log.text(), HasSubstr(kRecordSignature + GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(Records, StorageRecordBad, ::testing::ValuesIn(kBadRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused record carries the storage's access data: its error names the
// record's line in the storage file, never a piece of its text.
struct SecretRecord {
    const char* name;
    std::string line;
    std::string reason;  // the text after the signature
    bool positioned;     // the record ends with the line number
};

void PrintTo(const SecretRecord& c, std::ostream* out) { *out << c.name; }

const char kPassword[] = "Pa55w0rd-kevra-7Q";
const char kAccessKey[] = "AKDYMMUVJ4GKMD2IQI";
// An s3 method whose object carries a bucket, an access key and a secret key.
const std::string kS3Access =
    std::string(R"({"s3":{"bucket":"b","access_key":")") + kAccessKey + R"(","secret_key":")" + kPassword + R"("}})";

// Only MethodNotAnObject ends at its reason, without the line number, even though one is passed.
// "backup" appears in the sftp user and in the method string, so it must not be logged either.
const SecretRecord kSecretRecords[] = {
    {"SyntaxError", R"({"id":4,"method":)" + kS3Access, ": boost::json: ", true},
    {"NoId", R"({"method":)" + kS3Access + "}", ": storage record format is invalid", true},
    {"IdNotANumber", R"({"id":"4","method":)" + kS3Access + "}", ": id is not a number", true},
    {"UnknownStorageKind",
     std::string(R"({"id":4,"method":{"sftp":{"user":"backup","password":")") + kPassword + R"("}}})",
     ": can't parse client defined storage json string", true},
    {"MethodNotAnObject", std::string(R"({"id":4,"method":"s3://backup:)") + kPassword + R"(@host"})",
     ": method is not an object", false},
};

// A record without its colour and line end: the message ends where the text ends.
std::string message_of(std::string record)
{
    // The ANSI reset code that can close a colored log record.
    const std::string reset = "\033[0m";
    while (!record.empty() && (record.back() == '\n' || record.back() == ' ')) {
        record.pop_back();
    }
    if (record.size() >= reset.size() && record.compare(record.size() - reset.size(), reset.size(), reset) == 0) {
        record.resize(record.size() - reset.size());
    }
    while (!record.empty() && record.back() == ' ') {
        record.pop_back();
    }
    return record;
}

class StorageRecordSecret : public ::testing::TestWithParam<SecretRecord> {};

TEST_P(StorageRecordSecret, ErrorNamesTheLineNotTheRecord)
{
    const SecretRecord& c = GetParam();
    module_test::LogCapture log;
    Storage info;
    // The third argument is the record's line in the storage file, which a positioned error
    // reports.
    EXPECT_FALSE(HxModuleUniversal::split_client_defined_storage_record(c.line, info, 6));
    // A refused record produces exactly one log record.
    ASSERT_EQ(log.records().size(), 1u) << log.text();
    const std::string record = message_of(log.records().front());
    EXPECT_THAT(record, HasSubstr(kRecordSignature + c.reason));
    if (c.positioned) {
        EXPECT_THAT(record, ::testing::EndsWith(": line 6"));
    } else {
        EXPECT_THAT(record, ::testing::EndsWith(c.reason));
    }
    // Neither credential nor the user name may appear, whatever the reason.
    EXPECT_THAT(record, ::testing::Not(HasSubstr(kPassword)));
    EXPECT_THAT(record, ::testing::Not(HasSubstr(kAccessKey)));
    EXPECT_THAT(record, ::testing::Not(HasSubstr("backup")));
}

INSTANTIATE_TEST_SUITE_P(Records, StorageRecordSecret, ::testing::ValuesIn(kSecretRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StorageRecord, WithoutALineNumberTheReasonStandsAlone)
{
    module_test::LogCapture log;
    Storage info;
    // Without a line number the message ends right after the reason.
    EXPECT_FALSE(HxModuleUniversal::split_client_defined_storage_record(R"({"id":2.5,"method":{}})", info));
    ASSERT_EQ(log.records().size(), 1u) << log.text();
    EXPECT_THAT(message_of(log.records().front()), ::testing::EndsWith(kRecordSignature + ": id is not a number"));
}

// ---- Archive names ----------------------------------------------------------------

struct ArchiveName {
    const char* label;
    std::string name;
    bool splits;
    int type;
    int id;
    // The name after the second '@'; any later '@' stays part of it.
    std::string plain;
};

void PrintTo(const ArchiveName& c, std::ostream* out) { *out << c.label; }

// The words local-directory, s3 and default give types 1, 2 and 3. The character after the word is
// not examined (as with '#'). The id may have leading blanks and a sign, and reading stops at the
// first non-digit. An id with no digits or beyond int, a missing second '@', an empty name or an
// unknown word refuses the name.
const ArchiveName kArchiveNames[] = {
    {"LocalDirectory", "local-directory@12@web_full_2024", true, 1, 12, "web_full_2024"},
    {"S3NameKeepsLaterAts", "s3@5@a@b", true, 2, 5, "a@b"},
    {"Default", "default@7@x", true, 3, 7, "x"},
    {"SeparatorNotExamined", "local-directory#4@n", true, 1, 4, "n"},
    {"IdWithBlanksAndSign", "local-directory@ -3@n", true, 1, -3, "n"},
    {"IdDigitsThenText", "local-directory@12abc@n", true, 1, 12, "n"},
    {"AbsolutePathName", "local-directory@1@/srv/store/arch.hxfd", true, 1, 1, "/srv/store/arch.hxfd"},
    {"S3Alone", "s3", false, 0, 0, ""},
    {"DefaultAlone", "default", false, 0, 0, ""},
    {"LocalWithSeparatorOnly", "local-directory@", false, 0, 0, ""},
    {"NoSecondAt", "default@7", false, 0, 0, ""},
    {"EmptyName", "local-directory@7@", false, 0, 0, ""},
    {"NoDigits", "local-directory@x@n", false, 0, 0, ""},
    {"IdOutOfIntRange", "local-directory@2147483648@n", false, 0, 0, ""},
    {"UnknownWord", "ftp@1@n", false, 0, 0, ""},
    {"PlainName", "web_full_2024", false, 0, 0, ""},
    {"Empty", "", false, 0, 0, ""},
};

class ArchiveNameSplit : public ::testing::TestWithParam<ArchiveName> {};

TEST_P(ArchiveNameSplit, TypeIdAndPlainName)
{
    const ArchiveName& c = GetParam();
    Archive info;
    // Sentinel values show that a refused name leaves info untouched.
    info.type = 99;
    info.id = 98;
    info.name = "untouched";
    ASSERT_EQ(HxModuleUniversal::split_client_defined_archive_name(c.name, info), c.splits);
    if (c.splits) {
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(info.name, c.plain);
    } else {
        EXPECT_EQ(info.type, 99);
        EXPECT_EQ(info.id, 98);
        EXPECT_EQ(info.name, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ArchiveNameSplit, ::testing::ValuesIn(kArchiveNames),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Deletion list ------------------------------------------------------------------

struct DeletionCase {
    const char* name;
    std::string json;
    // The (type, text) pairs expected after the list's starting pair.
    HxModuleUniversal::DeletionList pairs;
    std::string logged;  // a text the log must hold; empty: nothing in particular
};

void PrintTo(const DeletionCase& c, std::ostream* out) { *out << c.name; }

// Each string member "word@text" gives (type, text), and a bare word gives empty text. Members are
// taken in object order. Empty strings are skipped silently, while unknown words and object values
// are logged and skipped, the object printed with its quotes removed. An empty object gives a
// single type 3 pair.
const DeletionCase kDeletions[] = {
    {"EmptyObjectIsDefault", "{}", {{3, ""}}, ""},
    {"LocalDirectory", R"({"a":"local-directory@/srv/backups/web"})", {{1, "/srv/backups/web"}}, ""},
    {"S3", R"({"a":"s3@bucket/key"})", {{2, "bucket/key"}}, ""},
    {"BareWordGivesEmptyText", R"({"a":"local-directory"})", {{1, ""}}, ""},
    {"BareS3GivesEmptyText", R"({"a":"s3"})", {{2, ""}}, ""},
    {"MembersInOrder", R"({"z":"s3@k","a":"local-directory@/d"})", {{2, "k"}, {1, "/d"}}, ""},
    {"EmptyValueSkipped", R"({"a":"","b":"local-directory@/d"})", {{1, "/d"}}, ""},
    {"OtherValueSkipped", R"({"a":"ftp@host","b":"s3@k"})", {{2, "k"}},
     kDeletionSignature + ": wrong client defined storage type here: ftp@host"},
    {"QuotesRemovedFromObjects", R"({"a":{"local-directory":"/d"}})", {},
     kDeletionSignature + ": wrong client defined storage type here: {local-directory:/d}"},
    {"KeyAndValueLogged", R"({"k1":"s3@x"})", {{2, "x"}}, "Key: k1, value: s3@x"},
};

class DeletionList : public ::testing::TestWithParam<DeletionCase> {};

TEST_P(DeletionList, PairsAppendedInOrder)
{
    module_test::LogCapture log;
    module_test::TestModule module;
    // The list starts with one pair to show that parsing appends after it instead of replacing it.
    HxModuleUniversal::DeletionList list = {{7, "kept"}};
    ASSERT_TRUE(module.parse_json_of_client_defined_storage(GetParam().json, list)) << log.text();
    HxModuleUniversal::DeletionList expected = {{7, "kept"}};
    expected.insert(expected.end(), GetParam().pairs.begin(), GetParam().pairs.end());
    EXPECT_EQ(list, expected);
    if (!GetParam().logged.empty()) {
        EXPECT_THAT(log.text(), HasSubstr(GetParam().logged));
    }
}

INSTANTIATE_TEST_SUITE_P(Json, DeletionList, ::testing::ValuesIn(kDeletions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeletionListRefused, NotAnObjectOrNotJson)
{
    // A top-level array or string is not an object. A trailing comma, an object holding 32 nested
    // arrays (33 levels) and empty input fail in the parser and are logged as an exception.
    const std::pair<std::string, std::string> cases[] = {
        {R"(["local-directory@/d"])", ": json value is not an object"},
        {R"("local-directory@/d")", ": json value is not an object"},
        {R"({"a":"s3@k",})", ": exception: "},
        {"{\"a\":" + nested_arrays(32) + "}", ": exception: "},
        {"", ": exception: "},
    };
    for (const auto& c : cases) {
        module_test::LogCapture log;
        module_test::TestModule module;
        HxModuleUniversal::DeletionList list;
        EXPECT_FALSE(module.parse_json_of_client_defined_storage(c.first, list)) << c.first;
        // A refused text adds no pair.
        EXPECT_TRUE(list.empty()) << c.first;
        EXPECT_THAT(log.text(), HasSubstr(kDeletionSignature + c.second)) << c.first;
    }
}

TEST(DeletionBase, ReportsEachPairAndDeletesNothing)
{
    module_test::LogCapture log;
    module_test::TestModule module;
    // The base member deletes nothing yet returns true, logging each pair as "Type: " followed by
    // the type and the text; the type 3 pair leaves only a trailing blank after its number.
    EXPECT_TRUE(module.delete_from_client_defined_storage({{1, "/srv/backups/web"}, {3, ""}}));
    EXPECT_THAT(log.text(), HasSubstr("The module doesn't support deletion from client defined storage"));
    EXPECT_THAT(log.text(), HasSubstr("Type: 1 /srv/backups/web"));
    EXPECT_THAT(log.text(), HasSubstr("Type: 3 "));
}

}  // namespace
