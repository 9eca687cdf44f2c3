// The task's client-defined storages at start-up of the shipped program: the
// task secret and the encrypted storage file are read for a backup, a restore,
// a deletion and a verification. This module supports no storage type, so a
// task that brings a storage ends at initialisation with 14; a task without
// usable storages runs on.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>
#include <vector>

#include "tests/e2e/storage_e2e_support.h"

namespace {

namespace fs = boost::filesystem;
using storage_e2e::contains;

// Runs the shipped program with a task secret and an encrypted storage file installed in different
// states, then checks its exit status and the log for the substrings defined here. When a storage
// record is loaded, the run ends at initialisation with 14, because the module supports no storage
// type. An unreadable storage file or a missing secret also ends it with 14. When no record is
// usable, the run goes on, exits 0 and reaches the deletion. Each test installs its files through
// the storage_e2e::StorageRun fixture before calling run, and then reads log() and the captured
// streams.
const char kLoad[] = "bool HxModuleUniversal::load_client_defined_storages()";
const std::string kRecord =
    "static bool HxModuleUniversal::split_client_defined_storage_record(const std::string&, "
    "ClientDefinedStorageInfo&)";
const char kCantLoad[] = "bool HxModuleUniversal::init(int, char**): Can't load cliend defined storages info";
const char kCantPrepare[] =
    "bool HxModuleUniversal::init(int, char**): can't prepare the module to work with client defined storage";
// Logged in every kFiles case that expects 14, after the initialisation failure.
const char kRefused[] = "int main(int, char**): wrong combination of options";
// Logged only once the deletion operation itself is reached, so its presence shows that
// initialisation passed.
const char kDeletionRan[] = "The module doesn't support deletion from client defined storage";

using StorageInit = storage_e2e::StorageRun;

// secret says whether install_secret runs, storage picks what stands at the storage path, sample
// is read only for encrypted, status is the expected exit code, and every entry of logged must
// appear in the log.
struct FileCase {
    const char* name;
    bool secret;
    // empty_file writes a zero-length file; folder puts a directory at the storage path so that
    // reading it fails; no_file leaves the path absent.
    enum { no_file, encrypted, empty_file, folder } storage;
    const storage_samples::Sample* sample;
    int status;
    std::vector<std::string> logged;
};

void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

const FileCase kFiles[] = {
    {"LocalDirectoryStorage", true, FileCase::encrypted, &storage_samples::kLocalDirectory, 14,
     {"Found the file of methods: /opt/kelvomar/var/tasks/77.client_defined_storages, size: 64",
      "CLient defined methods of access to the storage: 1",
      "The module doesn't support client defined storage type: 1", kCantPrepare, kRefused}},
    {"DefaultStorage", true, FileCase::encrypted, &storage_samples::kDefaultStorage, 14,
     {"The module doesn't support client defined storage type: 3", kCantPrepare, kRefused}},
    {"MalformedJson", true, FileCase::encrypted, &storage_samples::kMalformedJson, 0,
     {": boost::json: ", "0 methods of access to client defined storage loaded", kDeletionRan}},
    {"JsonTooDeep", true, FileCase::encrypted, &storage_samples::kTooDeep, 0,
     {": boost::json: ", "0 methods of access to client defined storage loaded", kDeletionRan}},
    {"EncryptedUnderAnotherSecret", true, FileCase::encrypted, &storage_samples::kOtherSecret, 0,
     {"0 methods of access to client defined storage loaded", kDeletionRan}},
    {"EmptyStorageFile", true, FileCase::empty_file, nullptr, 0,
     {"size: 0", "0 methods of access to client defined storage loaded", kDeletionRan}},
    {"UnreadableStorageFile", true, FileCase::folder, nullptr, 14, {kCantLoad, kRefused}},
    {"NoStorageFile", true, FileCase::no_file, nullptr, 0, {kDeletionRan}},
    {"NoSecretWithStorage", false, FileCase::encrypted, &storage_samples::kLocalDirectory, 14,
     {std::string(kLoad) + ": task secret file doesn't exist: /opt/kelvomar/var/tasks//task_secret_77", kCantLoad,
      kRefused}},
    {"NoSecretNoStorage", false, FileCase::no_file, nullptr, 14,
     {std::string(kLoad) + ": task secret file doesn't exist: ", kCantLoad, kRefused}},
};

class StorageInitFiles : public storage_e2e::StorageRun, public ::testing::WithParamInterface<FileCase> {};

// A deletion request of the task runs only when the task brings no usable storage.
TEST_P(StorageInitFiles, StorageFileDecidesWhetherTheRunGoesOn)
{
    KEVRA_REQUIRE_SANDBOX();
    const FileCase& c = GetParam();
    if (c.secret) {
        install_secret();
    }
    // The sample is dereferenced only in this branch, which is why the other storage kinds can
    // carry nullptr.
    if (c.storage == FileCase::encrypted) {
        install_storage_file(*c.sample);
    } else if (c.storage == FileCase::empty_file) {
        kevra_test::write_file(storage_e2e::storage_path(), "");
    } else if (c.storage == FileCase::folder) {
        fs::create_directories(storage_e2e::storage_path());
    }

    // The deletion request is used because kDeletionRan shows whether the run got past
    // initialisation.
    const auto result = run({"--delete_from_client_defined_storage", "{}", "-T", storage_e2e::kTask});
    EXPECT_EQ(result.exit_status, c.status) << log();
    const std::string text = log();
    for (const std::string& piece : c.logged) {
        EXPECT_TRUE(contains(text, piece)) << "missing: " << piece << "\n" << text;
    }
    // A run that ends with 14 must have stopped before the deletion, so the deletion message must
    // be absent.
    if (c.status == 14) {
        EXPECT_FALSE(contains(text, kDeletionRan));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StorageInitFiles, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.name); });

struct OperationCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const OperationCase& c, std::ostream* out)
{
    *out << c.name;
}

// "@OPDIR@" is a placeholder that the test replaces with a fresh scratch directory for each run.
const OperationCase kOperations[] = {
    {"Backup", {"-1", "-b", "web", "-d", "@OPDIR@", "-n", "web_full_1", "-m", "media1", "-T", "77"}},
    {"Restore", {"-r", "5", "-d", "@OPDIR@", "-m", "media1", "-T", "77"}},
    {"Deletion", {"--delete_from_client_defined_storage", "{}", "-T", "77"}},
    {"Verification",
     {"--verify_in_client_defined_storage", "-T", "77", "--esign", R"({"archive_name":"local-directory@1@x"})"}},
};

class StorageInitOperations : public storage_e2e::StorageRun, public ::testing::WithParamInterface<OperationCase> {};

// The storage ends the run before anything of the operation happens: no
// process id line, no engine, nothing in the operation directory.
TEST_P(StorageInitOperations, TaskWithAStorageEndsAtInitialisation)
{
    KEVRA_REQUIRE_SANDBOX();
    install_secret();
    install_storage_file(storage_samples::kLocalDirectory);
    const std::string op_dir = kevra_test::scratch_dir("storage-op");
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "@OPDIR@") {
            arg = op_dir;
        }
    }
    // Clears the recorded platform calls, so that an empty calls("all") afterwards means this run
    // made none.
    platform_.fixture({"calls", "all", "--clear"});

    // The storage file holds a usable local-directory record, so every operation is expected to
    // stop at initialisation.
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 14) << log();
    EXPECT_FALSE(contains(result.out, "MODULE PID:"));
    EXPECT_FALSE(contains(result.out, "VERIFICATION RESULT:"));
    EXPECT_TRUE(contains(log(), kCantPrepare)) << log();
    EXPECT_TRUE(platform_.calls("all").empty());
    // The operation directory starts empty and must stay so: the run wrote nothing there before it
    // ended.
    EXPECT_TRUE(fs::is_empty(op_dir));
}

INSTANTIATE_TEST_SUITE_P(Operations, StorageInitOperations, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// Storage records that hold a password or S3 keys. An unusable one is skipped
// with an Error record that names its line, never its text; the run ends as it
// would without it.
struct SecretCase {
    const char* name;
    const storage_samples::Sample* sample;
    int status;
    std::string logged;  // after the record parser's signature
};

void PrintTo(const SecretCase& c, std::ostream* out)
{
    *out << c.name;
}

// The first four records are unusable: they are skipped and the run exits 0. An unknown kind
// followed by a usable record still ends with 14, because the usable one loads. UsableS3Record has
// an empty logged, so no parser record is checked for it.
const SecretCase kSecretRecords[] = {
    {"SyntaxError", &storage_samples::kS3SyntaxError, 0, ": boost::json: "},
    {"NoId", &storage_samples::kS3NoId, 0, ": storage record format is invalid: line 1"},
    {"IdNotANumber", &storage_samples::kS3IdNotANumber, 0, ": id is not a number: line 1"},
    {"UnknownKind", &storage_samples::kUnknownKind, 0, ": can't parse client defined storage json string: line 1"},
    {"UnknownKindBeforeAUsableRecord", &storage_samples::kUnknownKindThenLocalDirectory, 14,
     ": can't parse client defined storage json string: line 1"},
    {"UsableS3Record", &storage_samples::kS3Storage, 14, ""},
};

// Every regular file below `folder` joined: the log files and whatever else the run put there.
std::string files_below(const std::string& folder)
{
    // Walks the whole tree; symlink_status keeps links from counting as regular files, so only
    // files stored below folder are read.
    std::string all;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_regular_file(it->symlink_status())) {
            all += kevra_test::read_file(it->path().string());
        }
    }
    return all;
}

class StorageInitSecrets : public storage_e2e::StorageRun, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(StorageInitSecrets, AccessDataReachesNoLogAndNoStream)
{
    KEVRA_REQUIRE_SANDBOX();
    const SecretCase& c = GetParam();
    install_secret();
    install_storage_file(*c.sample);

    const auto result = run({"--delete_from_client_defined_storage", "{}", "-T", storage_e2e::kTask});
    EXPECT_EQ(result.exit_status, c.status) << log();
    // The deletion runs exactly when the expected status is 0.
    EXPECT_EQ(contains(log(), kDeletionRan), c.status == 0) << log();
    if (!c.logged.empty()) {
        EXPECT_TRUE(contains(log(), kRecord + c.logged)) << log();
    }
    // Joins every regular file below the log directory, so a secret written to any log file is
    // caught.
    const std::string logs = files_below("/opt/kelvomar/log");
    // Each of the three access values is checked in the log files, on standard output and on
    // standard error.
    for (const char* secret :
         {storage_samples::kStoragePassword, storage_samples::kStorageAccessKey, storage_samples::kStorageUser}) {
        EXPECT_FALSE(contains(logs, secret)) << secret << " in the log:\n" << logs;
        EXPECT_FALSE(contains(result.out, secret)) << secret << " on standard output:\n" << result.out;
        EXPECT_FALSE(contains(result.err, secret)) << secret << " on standard error:\n" << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, StorageInitSecrets, ::testing::ValuesIn(kSecretRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// Without -T, no secret or storage file is read even though both are installed, and the run exits
// 0.
TEST_F(StorageInit, WithoutTaskIdNothingIsRead)
{
    install_secret();
    install_storage_file(storage_samples::kLocalDirectory);
    const auto result = run({"--delete_from_client_defined_storage", "{}"});
    EXPECT_EQ(result.exit_status, 0) << log();
    EXPECT_TRUE(contains(log(), "No task id - client defined storages loading skipped")) << log();
    EXPECT_FALSE(contains(log(), "Found the file of methods"));
}

// Nothing is installed, so reaching for the secret or the storage file would show up in the log;
// standard output must stay empty.
TEST_F(StorageInit, SignatureNeedAnsweredWithoutReadingTheTask)
{
    // Neither the secret nor the storage file is there: the question alone is answered.
    const auto result = run({"--verify_in_client_defined_storage", "--need_esign", "-T", storage_e2e::kTask});
    EXPECT_EQ(result.exit_status, 0) << log();
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(contains(log(), "Check method of access to client defined storage"));
}

TEST_F(StorageInit, EmptySecretMeansNoStorages)
{
    // The first line of this secret is empty, which counts as an empty secret even though a second
    // line follows; the run then loads no storages and goes on.
    install_secret("\nsecond line\n");
    install_storage_file(storage_samples::kLocalDirectory);
    const auto result = run({"--delete_from_client_defined_storage", "{}", "-T", storage_e2e::kTask});
    EXPECT_EQ(result.exit_status, 0) << log();
    EXPECT_TRUE(contains(log(), std::string(kLoad) + ": task secret is empty")) << log();
    EXPECT_TRUE(contains(log(), kDeletionRan));
}

}  // namespace
