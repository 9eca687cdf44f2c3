// The task's encrypted client-defined-storage file: its cipher, and loading
// it with the task secret into storage records. Files are made in the test
// with the module's own cipher, in a scratch folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/builtin_constants.h"
#include "crypto/hxcrypto/kuznyechik.h"
#include "modules/client_defined_storage_file.h"
#include "tests/e2e/storage_samples.h"
#include "tests/modules/module_test_support.h"
#include "tests/support/path_files.h"

namespace {

using kevra_test::write_file;

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using kelvomar::module::client_defined_storage_cipher;
using Storage = HxModuleUniversal::ClientDefinedStorageInfo;

// The loader's signature as it opens each error it logs; tests match it followed by the reason,
// for example kLoad + ": task secret is empty".
const std::string kLoad = "bool HxModuleUniversal::load_client_defined_storages()";
// A 16-byte secret, shorter than the 32-byte key, so every file here is encrypted under this
// secret padded with 16 zero bytes.
const std::string kSecret = "task-secret-0123";
// Loads as type 1, id 12, value "/srv/backups".
const std::string kLocal = R"({"id":12,"method":{"local-directory":"/srv/backups"}})";
// An empty method object loads as type 3 with id 7.
const std::string kDefault = R"({"id":7,"method":{}})";

// Turns each pair of hex digits into one byte, so "4a2f" gives two bytes; the i + 1 < size bound
// drops a trailing odd digit, as in "4a6", which gives one byte.
std::string unhex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// ---- The cipher ------------------------------------------------------------------

TEST(StorageFileCipher, KeystreamIsKuznyechikOverTheTwoByteCounterBlock)
{
    // Two and a half blocks of zero bytes give the keystream itself: blocks of
    // the counter (c0, c1, 0, ..., 0), (c0, c1, 0, ..., 1), (c0, c1, 0, ..., 2).
    const std::string secret = "0123456789abcdef0123456789abcdef";
    // 40 = 16 + 16 + 8, so the third keystream block is cut to 8 bytes and the output keeps the
    // input's length instead of growing to whole blocks.
    const std::string keystream = client_defined_storage_cipher(secret, std::string(40, '\0'));
    ASSERT_EQ(keystream.size(), 40u);

    hxcrypto::kuznyechik cipher;
    // The 32-byte secret is given directly as the key, which the equality below then ties to the
    // module's cipher.
    cipher.init(reinterpret_cast<const unsigned char*>(secret.data()), hxcrypto::block_cipher::encryption);
    for (unsigned block = 0; block < 3; ++block) {
        unsigned char counter[16] = {};
        // Bytes 0 and 1 hold the counter constant, bytes 2 to 14 stay zero and byte 15 holds the
        // block index, so block 2 encrypts (c0, c1, 0, ..., 0, 2).
        counter[0] = static_cast<unsigned char>(kelvomar::kCounterConstant[0]);
        counter[1] = static_cast<unsigned char>(kelvomar::kCounterConstant[1]);
        counter[15] = static_cast<unsigned char>(block);
        unsigned char expected[16];
        cipher.encrypt_block(counter, expected);
        // Only the first 8 bytes of block 2 are compared, because 40 - 32 = 8.
        const std::size_t length = block < 2 ? 16 : 8;
        EXPECT_EQ(keystream.substr(block * 16, length), std::string(reinterpret_cast<char*>(expected), length))
            << "keystream block " << block;
    }
}

TEST(StorageFileCipher, KeyIsTheSecretCutOrFilledToThirtyTwoBytes)
{
    const std::string text = "{\"id\":1,\"method\":{}}\n";
    const std::string long_secret = "0123456789abcdef0123456789abcdefEXTRA";
    // The 37-byte secret gives the same output as its first 32 bytes, so the extra bytes are
    // dropped.
    EXPECT_EQ(client_defined_storage_cipher(long_secret, text),
              client_defined_storage_cipher(long_secret.substr(0, 32), text));
    // A 2-byte secret matches the same bytes followed by 30 zero bytes, so a short secret is
    // filled with zeros up to 32.
    EXPECT_EQ(client_defined_storage_cipher("ab", text), client_defined_storage_cipher("ab" + std::string(30, '\0'), text));
    // Secrets that differ in one byte give different output, so the short secret really reaches
    // the key.
    EXPECT_NE(client_defined_storage_cipher("ab", text), client_defined_storage_cipher("ac", text));
}

TEST(StorageFileCipher, DecryptsWhatItEncryptsAtEveryLength)
{
    // The lengths sit on both sides of the 16-byte block edge (15, 16, 17) and past two blocks
    // (33), plus the empty and a long input.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 33u, 1000u}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            // The bytes i * 7 + 3 wrap through every char value, so the text is not all zeros and
            // takes in bytes above 127 once the text is longer than about 18 bytes.
            text.push_back(static_cast<char>(i * 7 + 3));
        }
        const std::string ciphertext = client_defined_storage_cipher(kSecret, text);
        EXPECT_EQ(ciphertext.size(), length);
        if (length > 0) {
            // Only non-empty text can differ; an empty input must give an empty output.
            EXPECT_NE(ciphertext, text);
        }
        // Applying the cipher a second time with the same secret gives the text back, because the
        // keystream is XORed in both directions.
        EXPECT_EQ(client_defined_storage_cipher(kSecret, ciphertext), text) << length;
    }
}

// The encrypted files of the end-to-end runs are this cipher's output.
TEST(StorageFileCipher, EndToEndSamplesMatchTheCipher)
{
    // Each sample holds a secret, a plaintext and the expected ciphertext as hex.
    for (const storage_samples::Sample* sample : storage_samples::kAll) {
        EXPECT_EQ(client_defined_storage_cipher(sample->secret, sample->plaintext), unhex(sample->ciphertext))
            << sample->name;
    }
}

// ---- Loading -----------------------------------------------------------------------

class StorageFileLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // unique_path fills each % with a random hex digit, so each test gets its own folder.
        root_ = fs::temp_directory_path() / fs::unique_path("kevra-storage-file-%%%%%%%%");
        fs::create_directories(root_);
        // Both names follow the task id 77. The loader takes the two paths as given, so nothing
        // ties them to the real tasks folder.
        secret_ = (root_ / "task_secret_77").string();
        storage_ = (root_ / "77.client_defined_storages").string();
    }
    // remove_all also clears the folders that some cases create where a file is expected.
    void TearDown() override { fs::remove_all(root_); }

    void secret(const std::string& content) { write_file(secret_, content); }
    // By default the storage file is encrypted with the same secret that secret() writes; passing
    // another key makes the file undecryptable under the task secret.
    void storage_plaintext(const std::string& plaintext, const std::string& key = kSecret)
    {
        write_file(storage_, client_defined_storage_cipher(key, plaintext));
    }
    // Appends the loaded records to storages_ and returns the loader's verdict.
    bool load() { return kelvomar::module::load_client_defined_storage_file(secret_, storage_, storages_); }

    fs::path root_;
    std::string secret_;
    std::string storage_;
    std::vector<Storage> storages_;
    // Collects the log output that the tests read through text() and reset through clear().
    module_test::LogCapture log_;
};

TEST_F(StorageFileLoad, RecordsInFileOrderSkippingEmptyLines)
{
    // The trailing newline is not part of the key, because only the secret's first line is used.
    secret(kSecret + "\n");
    // The plaintext starts with an empty line and has a blank line between the records; neither
    // yields a record or an error.
    const std::string plaintext = "\n" + kLocal + "\n\n" + kDefault + "\n";
    storage_plaintext(plaintext);
    ASSERT_TRUE(load()) << log_.text();
    ASSERT_EQ(storages_.size(), 2u);
    EXPECT_EQ(storages_[0].type, 1);
    EXPECT_EQ(storages_[0].id, 12);
    EXPECT_EQ(storages_[0].value, "/srv/backups");
    EXPECT_EQ(storages_[1].type, 3);
    EXPECT_EQ(storages_[1].id, 7);
    // The logged size equals the plaintext's size, because the cipher keeps the length.
    EXPECT_THAT(log_.text(), HasSubstr("Found the file of methods: " + storage_ + ", size: " +
                                       std::to_string(plaintext.size())));
    EXPECT_THAT(log_.text(), HasSubstr("CLient defined methods of access to the storage: 2"));
    EXPECT_THAT(log_.text(), Not(HasSubstr("Error")));
}

TEST_F(StorageFileLoad, BadLinesSkippedOthersKept)
{
    secret(kSecret);
    // The lines are: 1 malformed (no closing brace), 2 kLocal, 3 nested 41 levels deep, 4 an id
    // that is not an integer, 5 kDefault without a final newline, which is still read.
    storage_plaintext("{\"id\":1,\"method\":{}\n" +                                   // malformed
                      kLocal + "\n" +                                              //
                      R"({"id":2,"method":{},"x":)" + std::string(40, '[') + std::string(40, ']') + "}\n" +  // too deep
                      R"({"id":1.0,"method":{}})" + "\n" +                         // id not an integer
                      kDefault);
    ASSERT_TRUE(load());
    ASSERT_EQ(storages_.size(), 2u);
    EXPECT_EQ(storages_[0].id, 12);
    EXPECT_EQ(storages_[1].id, 7);
    EXPECT_THAT(log_.text(), ::testing::ContainsRegex(": boost::json: .*: line 1 "));
    EXPECT_THAT(log_.text(), ::testing::ContainsRegex(": boost::json: .*: line 3 "));
    EXPECT_THAT(log_.text(), HasSubstr(": id is not a number: line 4 "));
    // A refused record's text never reaches the log.
    EXPECT_THAT(log_.text(), Not(HasSubstr(R"({"id":1.0)")));
}

// Line numbers count every line of the plaintext, empty ones too.
TEST_F(StorageFileLoad, RefusedRecordNamedByItsLineAmongEmptyLines)
{
    secret(kSecret);
    storage_plaintext("\n" + kDefault + "\n\n" + R"({"id":"x","method":{"local-directory":"/srv/secret-dir"}})" +
                      "\n");
    ASSERT_TRUE(load());
    EXPECT_EQ(storages_.size(), 1u);
    EXPECT_THAT(log_.text(), HasSubstr(": id is not a number: line 4 "));
    // The refused record's directory value is not logged.
    EXPECT_THAT(log_.text(), Not(HasSubstr("secret-dir")));
}

TEST_F(StorageFileLoad, PlaintextEndsAtItsFirstNul)
{
    secret(kSecret);
    // Everything after the NUL byte is ignored, so kLocal never loads and only the type 3 record
    // is left.
    storage_plaintext(kDefault + "\n" + std::string(1, '\0') + kLocal + "\n");
    ASSERT_TRUE(load());
    ASSERT_EQ(storages_.size(), 1u);
    EXPECT_EQ(storages_[0].type, 3);
}

TEST_F(StorageFileLoad, KeyIsTheSecretsFirstLineCutToThirtyTwoBytes)
{
    // A 41-byte line: only its first 32 bytes form the key, and the second line of the secret file
    // is ignored.
    const std::string line = "0123456789abcdef0123456789abcdef-and-more";
    secret(line + "\nsecond line\n");
    storage_plaintext(kDefault, line.substr(0, 32));
    ASSERT_TRUE(load()) << log_.text();
    EXPECT_EQ(storages_.size(), 1u);
}

TEST_F(StorageFileLoad, WrongKeyGivesNoStorageButSucceeds)
{
    secret(kSecret);
    // Decrypting with the wrong key yields bytes that fail to parse on every line. Each line is
    // refused on its own, so the load still succeeds, with nothing loaded.
    storage_plaintext(kLocal + "\n" + kDefault + "\n", "another secret");
    EXPECT_TRUE(load());
    EXPECT_TRUE(storages_.empty());
    EXPECT_THAT(log_.text(), HasSubstr("0 methods of access to client defined storage loaded"));
}

// Secret and storage files present, missing, empty or unreadable (a folder in
// their place, which even root cannot read as a file).
struct FileCase {
    const char* name;
    // missing creates nothing, empty writes zero bytes, folder creates a directory in the file's
    // place and valid writes the given content.
    enum Kind { missing, empty, folder, valid } secret, storage;
    bool result;
    // When empty, the case instead requires that no "Error" text appears at all.
    std::string logged;  // after the signature
};

TEST_F(StorageFileLoad, MissingEmptyAndUnreadableFiles)
{
    // A missing secret fails the load. An empty or unreadable secret succeeds and logs that the
    // secret is empty. A missing or empty storage file succeeds silently, and an unreadable
    // storage file fails. A valid storage file is never paired with a valid secret here, so no
    // case loads a record.
    const FileCase cases[] = {
        {"NoSecretNoStorage", FileCase::missing, FileCase::missing, false, ": task secret file doesn't exist: "},
        {"NoSecretWithStorage", FileCase::missing, FileCase::valid, false, ": task secret file doesn't exist: "},
        {"EmptySecret", FileCase::empty, FileCase::valid, true, ": task secret is empty"},
        {"UnreadableSecret", FileCase::folder, FileCase::valid, true, ": task secret is empty"},
        {"NoStorage", FileCase::valid, FileCase::missing, true, ""},
        {"EmptyStorage", FileCase::valid, FileCase::empty, true, ""},
        {"UnreadableStorage", FileCase::valid, FileCase::folder, false, ": "},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case left, whether a file or a folder.
        fs::remove_all(secret_);
        fs::remove_all(storage_);
        storages_.clear();
        log_.clear();
        const auto make = [](FileCase::Kind kind, const std::string& path, const std::string& content) {
            if (kind == FileCase::empty) {
                write_file(path, "");
            } else if (kind == FileCase::folder) {
                fs::create_directories(path);
            } else if (kind == FileCase::valid) {
                write_file(path, content);
            }
        };
        make(c.secret, secret_, kSecret + "\n");
        // The storage content would load one type 3 record, but only alongside a secret that
        // cannot be used.
        make(c.storage, storage_, client_defined_storage_cipher(kSecret, kDefault));

        EXPECT_EQ(load(), c.result) << log_.text();
        EXPECT_TRUE(storages_.empty());
        if (c.logged.empty()) {
            EXPECT_THAT(log_.text(), Not(HasSubstr("Error")));
        } else {
            EXPECT_THAT(log_.text(), HasSubstr(kLoad + c.logged));
        }
        // The missing-secret error names the secret file's path.
        if (c.secret == FileCase::missing) {
            EXPECT_THAT(log_.text(), HasSubstr(secret_));
        }
    }
}

// Runs `check` in a child process as an ordinary user (root reads any file);
// returns its result: 0 passed, 1 failed, 77 the user cannot reach the files.
int as_ordinary_user(const std::string& folder, const std::function<bool()>& check)
{
    // The check runs in the forked child, so its changes to storages_ and log_ stay in the child's
    // copy; only the exit status comes back.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user, because after setuid the process can no longer
        // change its group. The switch runs only when running as root.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(77);
        }
        // If the user cannot list and enter the folder, exit status 77 tells the caller the case
        // cannot be run.
        if (::access(folder.c_str(), R_OK | X_OK) != 0) {
            ::_exit(77);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal, rather than by exiting, counts as a failure (1).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A secret or storage file that cannot be opened leaves the task without
// storages; the run goes on.
TEST_F(StorageFileLoad, FilesThatCannotBeOpened)
{
    ::chmod(root_.c_str(), 0755);
    // locked points at the fixture member holding the path that gets mode 0.
    const struct {
        const char* name;
        std::string* locked;  // the file made unreadable
        std::string logged;
    } cases[] = {
        {"Secret", &secret_, kLoad + ": can't open task secret file: " + secret_},
        {"Storage", &storage_, kLoad + ": can't open: " + storage_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are rewritten and set back to 0644 on each pass, so the previous case's
        // locked file is readable again before the next one is locked.
        secret(kSecret);
        storage_plaintext(kDefault);
        ::chmod(secret_.c_str(), 0644);
        ::chmod(storage_.c_str(), 0644);
        ::chmod(c.locked->c_str(), 0);
        // The check passes only if the load succeeds, loads nothing and logs the expected text.
        const int result = as_ordinary_user(root_.string(), [&] {
            log_.clear();
            const bool loaded = load();
            return loaded && storages_.empty() && log_.text().find(c.logged) != std::string::npos;
        });
        // GTEST_SKIP ends the whole test, so the remaining case is not run either.
        if (result == 77) {
            GTEST_SKIP() << "no ordinary user can reach " << root_;
        }
        EXPECT_EQ(result, 0);
    }
}

// The file is read whole with a signed 32-bit count: a larger one is refused
// before anything is read (the sparse file costs no space).
TEST_F(StorageFileLoad, FileAboveTheSigned32BitCountRefused)
{
    secret(kSecret);
    write_file(storage_, "");
    // 0x80000000 is 2^31 = 2147483648 bytes, one more than the largest signed 32-bit count,
    // 2147483647.
    fs::resize_file(storage_, 0x80000000ull);
    // Unlike a missing or empty file, a file that is too large fails the load.
    EXPECT_FALSE(load());
    EXPECT_THAT(log_.text(), HasSubstr(kLoad + ": file is too large: " + storage_));
}

// ---- The module member ----------------------------------------------------------------

TEST(StorageFileModule, WithoutTaskIdNothingIsRead)
{
    module_test::LogCapture log;
    module_test::TestModule module;
    // Without a task id the member reads nothing and still reports success.
    EXPECT_TRUE(module.load_client_defined_storages());
    // Debug records are written with runs of blanks folded into one.
    EXPECT_THAT(log.text(), HasSubstr("No task id - client defined storages loading skipped"));
    // No check of any storage method is attempted.
    EXPECT_THAT(log.text(), Not(HasSubstr("Check method of access")));
}

TEST(StorageFileModule, PathOfTheTasksStorageFile)
{
    // The path is the fixed tasks folder, then the task id, then the ".client_defined_storages"
    // suffix.
    EXPECT_EQ(kelvomar::module::client_defined_storage_file_path("77"),
              "/opt/kelvomar/var/tasks/77.client_defined_storages");
}

}  // namespace
