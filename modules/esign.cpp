// Electronic signatures: the signature JSON, the signature files and one
// signature check by the archive engine or by openssl.
#include "modules/hx_module_universal.h"

#include <cerrno>
#include <exception>
#include <new>

#include "common/hx_logger.h"
#include "common/new_paths.h"
#include "common/hx_utils_common.h"
#include "modules/esign_commands.h"
#include "modules/json_text.h"

namespace {

namespace json = boost::json;

// Each of these texts heads the Error records of one method below, so that a record names the
// method it came from.
const char kParseSignature[] =
    "virtual bool HxModuleUniversal::parse_esign_json(const std::string&, std::string&, std::string&, "
    "std::string&)";
const char kWriteSignature[] = "bool HxModuleUniversal::write_esign(const std::string&, const std::string&)";
const char kCheckSignature[] =
    "bool HxModuleUniversal::check_filename_by_esing(const std::string&, const std::string&, const std::string&, "
    "const std::string&, bool)";

}  // namespace

// Returns false, with an Error record, when the text is not strict JSON or not a non-empty object;
// otherwise copies the unquoted values of the three known keys and ignores every other key. A key
// that is absent leaves its output as it was, so {"x":1} returns true with all three outputs
// untouched.
bool HxModuleUniversal::parse_esign_json(const std::string& json_text, std::string& archive_name,
                                         std::string& archive_sign, std::string& snapshot_sign)
{
    json::value value;
    try {
        boost::system::error_code error;
        // A parse failure may come back in `error` or be thrown; both end in false.
        value = kelvomar::module::parse_strict_json(json_text, error);
        if (error) {
            HxLogStream(HxLogLvl::Error) << kParseSignature << ": " << error.message() << std::endl;
            return false;
        }
    } catch (const std::bad_alloc& e) {
        // Caught before std::exception, of which it is a kind, so that running out of memory gets
        // its own wording.
        HxLogStream(HxLogLvl::Error) << kParseSignature << ": json parsing failed: " << e.what() << std::endl;
        return false;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << kParseSignature << ": " << e.what() << std::endl;
        return false;
    }

    const json::object* object = value.if_object();
    if (object == nullptr) {
        HxLogStream(HxLogLvl::Error) << kParseSignature << ": json value is not an object" << std::endl;
        return false;
    }
    // Only `{}` is refused here; an object holding none of the three keys passes.
    if (object->empty()) {
        HxLogStream(HxLogLvl::Error) << kParseSignature << ": json object value is empty" << std::endl;
        return false;
    }
    for (const json::key_value_pair& member : *object) {
        const std::string key = kelvomar::module::unquoted_json_text(member.key());
        if (key == "archive_name") {
            archive_name = kelvomar::module::unquoted_json_text(member.value());
        } else if (key == "archive_sign") {
            archive_sign = kelvomar::module::unquoted_json_text(member.value());
        } else if (key == "snapshot_sign") {
            snapshot_sign = kelvomar::module::unquoted_json_text(member.value());
        }
    }
    return true;
}

// Converts the hex text to the signature's bytes and writes them to a file made new at `path`;
// `made` is passed on to write_new_file. Any exception, esign_bytes's among them, gives false with
// an Error record.
bool HxModuleUniversal::write_esign(const std::string& hex, const std::string& path, struct stat& made)
{
    using namespace kelvomar::new_paths;
    try {
        const std::string bytes = kelvomar::module::esign_bytes(hex);
        // The file is made new, root's alone: whatever stands under its name
        // (another user's file, a link, an older signature) is left as it is.
        const int error = write_new_file(path, bytes, made);
        // Kept apart from the other errors so that the record says what already stands under the
        // name.
        if (error == EEXIST) {
            HxLogStream(HxLogLvl::Error) << kWriteSignature << ": can't create: " << path << ": "
                                         << what_stands_at(path)
                                         << " already stands there; the run makes its signature files new and "
                                            "uses nothing that stands under their names"
                                         << std::endl;
            return false;
        }
        if (error != 0) {
            HxLogStream(HxLogLvl::Error) << kWriteSignature << ": can't create: " << new_paths_error(path, error)
                                         << std::endl;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << kWriteSignature << ": " << e.what() << std::endl;
        return false;
    }
}

// Builds an openssl or an archive-engine verify command for `file`, `signature_file` and `key`,
// runs it and judges only its exit status; the output is not read. Logs "[ ok ]" or "[ failed ]"
// for the file either way.
bool HxModuleUniversal::check_filename_by_esing(const std::string& key, const std::string& hash,
                                                const std::string& signature_file, const std::string& file,
                                                bool use_openssl)
{
    try {
        HxLogStream(HxLogLvl::Debug) << "Verify the file: " << file << " by e-sing located in " << signature_file
                                     << ", public key: " << key << std::endl;
        // `hash` goes into the openssl command only, so it is checked only on that path; the
        // engine command takes no hash name.
        if (use_openssl && !kelvomar::module::is_plain_hash_name(hash)) {
            HxLogStream(HxLogLvl::Error) << kCheckSignature << ": hash name is not a plain name: " << hash
                                         << std::endl;
            HxLogStream(HxLogLvl::Error) << ": Verification of: '" << file << "': [ failed ]" << std::endl;
            return false;
        }
        const std::string command = use_openssl
                                        ? kelvomar::module::openssl_verify_command(key, hash, signature_file, file)
                                        : kelvomar::module::engine_verify_command(key, signature_file, file);
        std::string output;
        // Any non-zero exit status counts as a failed verification, whether the signature did not
        // match or the command could not run.
        if (hx_utils_common::execute_command(command, output) != 0) {
            HxLogStream(HxLogLvl::Error) << ": Verification of: '" << file << "': [ failed ]" << std::endl;
            return false;
        }
        HxLogStream(HxLogLvl::Info) << "Verification of: '" << file << "': [ ok ]" << std::endl;
        return true;
    } catch (const std::exception& e) {
        // An exception while the command is built or run gives false like a failed verification,
        // with its own Error record in place of the "[ failed ]" line.
        HxLogStream(HxLogLvl::Error) << kCheckSignature << ": " << e.what() << std::endl;
        return false;
    }
}
