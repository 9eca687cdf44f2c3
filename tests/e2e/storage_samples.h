/*
 * Holds fixed encrypted storage files, each paired with the plaintext and secret it was made from,
 * so end-to-end runs can install a known file and expect a known result. Every sample is a Sample
 * with a name, a secret line, one or more newline-ended JSON records, and the matching ciphertext.
 * The samples cover a well-formed local directory, an empty method, broken JSON, deep nesting, a
 * second secret, S3 records with bad or missing ids, an unknown kind, and a valid S3 record. kAll
 * lists them so one loop can reach each.
 */
#ifndef KEVRA_TESTS_E2E_STORAGE_SAMPLES_H
#define KEVRA_TESTS_E2E_STORAGE_SAMPLES_H
// Encrypted client-defined-storage files for the end-to-end runs, which cannot
// encrypt themselves: each ciphertext is the storage-file cipher of its
// plaintext under its secret. The unit tests of the storage file check every
// sample against the module's own cipher, so a sample that no longer matches
// fails there.

namespace storage_samples {

// The task secret the end-to-end runs install (its first line is the key).
inline constexpr char kTaskSecret[] = "e2e-task-secret";

// One storage file as a test sees it: the text a reader should recover from the ciphertext when it
// uses the secret.
struct Sample {
    const char* name;
    const char* secret;      // the secret line the file was encrypted under
    // One record per line, each ended by a newline, as the storage file holds them.
    const char* plaintext;
    // Two hex digits per plaintext byte; kDefaultStorage's 21-byte plaintext gives 42 digits.
    const char* ciphertext;  // hexadecimal
};

// The plain case: one record whose method names a local directory.
inline constexpr Sample kLocalDirectory = {
    "LocalDirectory", kTaskSecret, "{\"id\":12,\"method\":{\"local-directory\":\"/var/tmp/kevra-storage\"}}\n",
    "cd21f1e9c0ec788fb956164cb2a7e3e690181f751a34f5d50c186cc693231eb52a5c2c878c647a9fe51d9644b6332fdcc929c63658c0807d"
    "f445d62acbc9c076"};

// A record whose method object is empty, with no storage kind named.
inline constexpr Sample kDefaultStorage = {"DefaultStorage", kTaskSecret, "{\"id\":7,\"method\":{}}\n",
                                           "cd21f1e9c0ec7e91b7191e5daea0e8a08859192a7c"};

// kLocalDirectory's text without its outer closing brace, so the JSON cannot parse; it is one byte
// shorter, so its ciphertext has two fewer hex digits.
inline constexpr Sample kMalformedJson = {
    "MalformedJson", kTaskSecret, "{\"id\":12,\"method\":{\"local-directory\":\"/var/tmp/kevra-storage\"}\n",
    "cd21f1e9c0ec788fb956164cb2a7e3e690181f751a34f5d50c186cc693231eb52a5c2c878c647a9fe51d9644b6332fdcc929c63658c0807d"
    "f445d62acbc9b7"};

// A valid local-directory record with an extra field of nested arrays, there to exceed a parser's
// depth limit rather than to break its syntax.
inline constexpr Sample kTooDeep = {
    "TooDeep", kTaskSecret,
    "{\"id\":12,\"method\":{\"local-directory\":\"/var/tmp/kevra-storage\"},\"deep\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}\n",
    "cd21f1e9c0ec788fb956164cb2a7e3e690181f751a34f5d50c186cc693231eb52a5c2c878c647a9fe51d9644b6332fdcc929c63658c0807d"
    "f445d62acbc9915ec5f66b1181b73e5ef0fafbe135b688a309376252ec038847dad543b49843d635ccf38c686957f8746f5d9ef4ae0f70276e"
    "9acfe89687c4b74729c1eecbefdd0acc5376af5747f6141841"};

// kLocalDirectory's plaintext under a secret other than kTaskSecret, so the ciphertext differs
// although the text is the same.
inline constexpr Sample kOtherSecret = {
    "OtherSecret", "another-task-secret",
    "{\"id\":12,\"method\":{\"local-directory\":\"/var/tmp/kevra-storage\"}}\n",
    "f6c915d1a9ac790ea78d5ed0f2fa078720c7616923cb3a37807158f38a5751bbae173a91a1f222804ded76f98d1c17c4ea8a98c374a78211"
    "e6720587c98636d4"};

// Records that hold a storage's access data: the password and the S3 access
// key below must never be seen outside the storage file.
inline constexpr char kStoragePassword[] = "E2e-Pa55w0rd-kevra";
// Appears as the access_key of every S3 sample.
inline constexpr char kStorageAccessKey[] = "AKEEK9TKIDIZ53CYF";
// Appears as the user of the sftp samples.
inline constexpr char kStorageUser[] = "kevra-sftp-user";

// An S3 record with only two closing braces for its three objects, so it fails to parse while it
// still holds the access data.
inline constexpr Sample kS3SyntaxError = {
    "S3SyntaxError", kTaskSecret,
    "{\"id\":21,\"method\":{\"s3\":{\"bucket\":\"kevra-b\",\"access_key\":\"AKEEK9TKIDIZ53CYF\",\"secret_key\":"
    "\"E2e-Pa55w0rd-kevra\"}}\n",
    "cd21f1e9c0ec7b8cb956164cb2a7e3e690181f750568b48e1b176ada822d18b5671477ced3302788a90d9b1cf92263d4c92cc7081ed68d30"
    "bc06f004a0f5f84ee4d84b37f1cc5535e0e4f99842cfa09d311e5c7de833b665a3b43aaaf17da03ef69de244027ec7045965b5db9270500739"};

// A well-formed S3 record with no "id" member.
inline constexpr Sample kS3NoId = {
    "S3NoId", kTaskSecret,
    "{\"method\":{\"s3\":{\"bucket\":\"kevra-b\",\"access_key\":\"AKEEK9TKIDIZ53CYF\",\"secret_key\":"
    "\"E2e-Pa55w0rd-kevra\"}}}\n",
    "cd21f5e896be26d9b74e000bb5fcaeb8c90006221530f3c0420f2ac484300fa0684c77899427368ae11cca6fb0267995967df51c3cf2b120"
    "c36ff419bbf58d4cead657438faf1660c8d3c5ce3186b68170561b4c853dfe4ce0bb2d98f36ae943fccda141532ede544f0a"};

// A well-formed S3 record whose id is the string "21" rather than a number.
inline constexpr Sample kS3IdNotANumber = {
    "S3IdNotANumber", kTaskSecret,
    "{\"id\":\"21\",\"method\":{\"s3\":{\"bucket\":\"kevra-b\",\"access_key\":\"AKEEK9TKIDIZ53CYF\",\"secret_key\":"
    "\"E2e-Pa55w0rd-kevra\"}}}\n",
    "cd21f1e9c0ec6b8fa456570babaaf8eadd46466d0d79e587420f738d83331eaa205a779f942d309ff60e9452f96f22d6cf3cd12406ec9f77"
    "ff068b6da8fff43de4a14b2ae6db37449b91ebff37cfffda21095a7bd22c8c77e4f73ad5e15dbf0bbaf8b606077b935b562da8cc85204c584e"
    "baefbf"};

// A well-formed record whose method kind is sftp, with a user and a password.
inline constexpr Sample kUnknownKind = {
    "UnknownKind", kTaskSecret,
    "{\"id\":21,\"method\":{\"sftp\":{\"user\":\"kevra-sftp-user\",\"password\":\"E2e-Pa55w0rd-kevra\"}}}\n",
    "cd21f1e9c0ec7b8cb956164cb2a7e3e690181f75053de2c4420f738d943518b3671477ced3302788a91cdf44ab6e75c4c92d967b57c39561"
    "f553de3d8d96875ee4a16b4cf3ec5030dc91d2de4386b68e200d1b74ca25d9"};

// Two records in one file: the sftp record of kUnknownKind, then the local-directory record of
// kLocalDirectory.
inline constexpr Sample kUnknownKindThenLocalDirectory = {
    "UnknownKindThenLocalDirectory", kTaskSecret,
    "{\"id\":21,\"method\":{\"sftp\":{\"user\":\"kevra-sftp-user\",\"password\":\"E2e-Pa55w0rd-kevra\"}}}\n"
    "{\"id\":12,\"method\":{\"local-directory\":\"/var/tmp/kevra-storage\"}}\n",
    "cd21f1e9c0ec7b8cb956164cb2a7e3e690181f75053de2c4420f738d943518b3671477ced3302788a91cdf44ab6e75c4c92d967b57c39561"
    "f553de3d8d96875ee4a16b4cf3ec5030dc91d2de4386b68e200d1b74ca25d967a3e77ccdf929bf42b5c5b2475a63c70b087be1c59c314c161e"
    "a3fbc7aeb9ed85680dbe89b49df636e3215f9f7a35c02c1339b07fb6c77a50e2876bb478cf2b"};

// The well-formed S3 record: kS3SyntaxError's text with its missing closing brace restored.
inline constexpr Sample kS3Storage = {
    "S3Storage", kTaskSecret,
    "{\"id\":21,\"method\":{\"s3\":{\"bucket\":\"kevra-b\",\"access_key\":\"AKEEK9TKIDIZ53CYF\",\"secret_key\":"
    "\"E2e-Pa55w0rd-kevra\"}}}\n",
    "cd21f1e9c0ec7b8cb956164cb2a7e3e690181f750568b48e1b176ada822d18b5671477ced3302788a90d9b1cf92263d4c92cc7081ed68d30"
    "bc06f004a0f5f84ee4d84b37f1cc5535e0e4f99842cfa09d311e5c7de833b665a3b43aaaf17da03ef69de244027ec7045965b5db927050074e"
    "cd"};

// All eleven samples above, each listed once.
inline constexpr const Sample* kAll[] = {&kLocalDirectory, &kDefaultStorage, &kMalformedJson, &kTooDeep,
                                         &kOtherSecret, &kS3SyntaxError, &kS3NoId, &kS3IdNotANumber,
                                         &kUnknownKind, &kUnknownKindThenLocalDirectory, &kS3Storage};

}  // namespace storage_samples

#endif
