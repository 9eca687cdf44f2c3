// Verification of a backup kept in a client-defined local directory against
// the agent's electronic signatures: the archive engine checks the archive,
// openssl the snapshot or meta file, and the outcome goes to standard output.
// The backup's own files are only read; the signature files written for the
// checks are removed again.
#include "modules/hx_module_universal.h"

#include <iostream>
#include <utility>

#include "common/hx_logger.h"
#include "common/new_paths.h"
#include "common/own_leftovers.h"
#include "modules/esign_commands.h"
#include "common/output_lines.h"

namespace {

const char kVerifySignature[] = "virtual bool HxModuleUniversal::verify_in_client_defined_storage()";

}  // namespace

void HxModuleUniversal::remove_esign_files() noexcept
{
    try {
        const std::pair<std::string, struct stat*> files[] = {
            {kelvomar::module::archive_esign_path(options_.task_id), &archive_esign_made_},
            {kelvomar::module::snapshot_esign_path(options_.task_id), &snapshot_esign_made_}};
        for (const auto& file : files) {
            // Through the folder the run holds the name in.
            kelvomar::untrusted_files::descriptor folder;
            std::string entry;
            std::string error;
            if (own_folder(file.first, folder, entry, error) &&
                kelvomar::new_paths::remove_made_file(folder.get(), entry, *file.second)) {
                HxLogStream(HxLogLvl::Debug) << "Remove obsoleted e-sign " << file.first << std::endl;
                own_name_gone(file.first);
            }
            *file.second = {};
        }
    } catch (...) {
    }
    esign_files_written_ = false;
}

bool HxModuleUniversal::hold_esign_names(const std::string& archive_esign, const std::string& snapshot_esign)
{
    // Two verifications of one task may overlap: a signature file that a
    // live run holds is never taken for an earlier run's.
    using outcome = kelvomar::module::own_names::outcome;
    bool held = true;
    for (const std::string& path : {archive_esign, snapshot_esign}) {
        const outcome taken = hold_own_name(path);
        if (taken == outcome::busy) {
            HxLogStream(HxLogLvl::Error) << kVerifySignature << ": the signature file " << path
                                         << " is in use by another verification of the task" << std::endl;
        }
        if (kelvomar::module::own_names::refuses(taken)) {
            return false;
        }
        held = held && taken == outcome::held;
    }
    if (!held) {
        return true;
    }
    for (const std::string& path : {archive_esign, snapshot_esign}) {
        take_back_own_leftover("the signature file", path, kelvomar::own_leftovers::kind::file);
    }
    return true;
}

bool HxModuleUniversal::verify_in_client_defined_storage()
{
    std::string archive_name;
    std::string archive_sign;
    std::string snapshot_sign;
    if (!parse_esign_json(options_.esign, archive_name, archive_sign, snapshot_sign)) {
        HxLogStream(HxLogLvl::Error) << kVerifySignature << ": can't parse json: " << options_.esign << std::endl;
        return false;
    }

    ClientDefinedArchiveInfo archive;
    if (!split_client_defined_archive_name(archive_name, archive) || archive.type != 1) {
        HxLogStream(HxLogLvl::Error) << kVerifySignature << ": unsupported client defined storage here: "
                                     << archive_name << std::endl;
        return false;
    }

    // The signature files are named by the task id inside the tasks directory;
    // a task id that is a path could put them (and their removal) anywhere.
    if (options_.task_id.find('/') != std::string::npos) {
        HxLogStream(HxLogLvl::Error) << kVerifySignature << ": task id is not a plain name: " << options_.task_id
                                     << std::endl;
        return false;
    }
    const std::string archive_esign = kelvomar::module::archive_esign_path(options_.task_id);
    const std::string snapshot_esign = kelvomar::module::snapshot_esign_path(options_.task_id);

    if (!hold_esign_names(archive_esign, snapshot_esign)) {
        return false;
    }
    esign_files_written_ = true;  // a termination from here on removes them
    if (!write_esign(archive_sign, archive_esign, archive_esign_made_)) {
        remove_esign_files();
        return false;
    }
    own_name_made(archive_esign);
    HxLogStream(HxLogLvl::Debug) << "Create e-sign " << archive_esign << std::endl;
    if (!write_esign(snapshot_sign, snapshot_esign, snapshot_esign_made_)) {
        remove_esign_files();
        return false;
    }
    own_name_made(snapshot_esign);
    HxLogStream(HxLogLvl::Debug) << "Create e-sign " << snapshot_esign << std::endl;

    const bool archive_trusted =
        check_filename_by_esing(options_.key_file, options_.sign_hash, archive_esign, archive.name, false);
    const bool snapshot_trusted =
        check_filename_by_esing(options_.key_file, options_.sign_hash, snapshot_esign, options_.meta_file, true);

    remove_esign_files();

    kelvomar::output::print_line(std::string("VERIFICATION RESULT:") +
                                 (archive_trusted && snapshot_trusted ? "Trusted" : "Wrong status"));
    return true;
}
