// Closing a backup: the snapshot file is packed, the agent is told which files the
// backup produced, and the working directories are removed.
#include "modules/hx_module_universal.h"

#include "common/hx_logger.h"
#include "common/hx_utils_common.h"
#include "common/shell_quote.h"
#include "common/output_lines.h"

#include <boost/filesystem.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const char kSignature[] = "bool HxModuleUniversal::close_backup(const bool&)";

// The word of a client-defined storage kind on the agent's storage line; empty for none.
std::string storage_kind_word(int type)
{
    switch (type) {
    case 1: return "local-directory";
    case 2: return "s3";
    case 3: return "default";
    default: return std::string();
    }
}

std::string backup_kind(int backup_type)
{
    switch (backup_type) {
    case 1: return "a full";
    case 2: return "an incremental";
    case 3: return "a differential";
    default: return std::string();
    }
}

}  // namespace

bool HxModuleUniversal::close_backup(const bool& replica)
{
    // The files are reported by the operation directory's path: only while it
    // still reaches the folder the run made them in.
    const std::string moved = operation_directory_moved();
    if (!moved.empty()) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": the backup's files are not reported: " << moved << std::endl;
        return false;
    }
    // The engine wrote these into files the run made: only while each is still
    // that file (root's, mode 0600) is it the backup's and named to the agent.
    // The signature's name, reported also when no signature was made, names
    // nothing then: it is reported only while nothing stands there.
    std::vector<std::string> outputs;
    if (options_.autonomous)
        outputs.push_back(archive_filename());
    outputs.push_back(archive_sign_filename());
    for (const std::string& output : outputs) {
        const std::string problem = engine_outputs_.problem(output);
        if (!problem.empty()) {
            const bool unsigned_name = !options_.dgst && output == archive_sign_filename();
            HxLogStream(HxLogLvl::Error) << kSignature
                                         << (unsigned_name ? ": the signature file's name is not reported: "
                                                           : ": the archive engine's file is not reported: ")
                                         << problem << std::endl;
            return false;
        }
    }
    std::string error;
    if (!remove_leveldb_directory(error)) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": filesystem error: " << error << std::endl;
        return false;
    }
    if (pack_snapshot_file() != 0) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": can't create the main snapshot file: " << std::endl;
        return false;
    }
    own_name_made(snapshot_filename());
    // What a run under this archive name that was killed before it put its
    // snapshot file in place left goes now that the new one stands.
    take_back_unplaced_snapshot_files();

    std::string main_archive;
    if (options_.autonomous) {
        const std::string kind = storage_kind_word(storage_type_);
        if (!kind.empty())
            kelvomar::output::print_line("CLIENT DEFINED STORAGE:" + kind + "@" + std::to_string(storage_id_));
        main_archive = archive_filename();
    } else {
        main_archive = snapshot_filename();
    }
    // What is reported is handed on: from here on no later run takes it for
    // a leftover, even when this one is killed before it ends.
    for (const std::string& reported : {archive_filename(), snapshot_filename(), archive_sign_filename()})
        own_name_gone(reported);
    kelvomar::output::print_line("MAIN ARCHIVE FILENAME:" + main_archive);
    kelvomar::output::print_line("MAIN SNAPSHOT FILENAME:" + snapshot_filename());
    kelvomar::output::print_line("MAIN ARCHIVE SIGN FILENAME:" + archive_sign_filename());

    if (!replica && file_list_ && fs::exists(main_archive)) {
        const std::string command = "/opt/kelvomar/bin/hxfd -l " +
                                    kelvomar::shell_quote(meta_filename(), kelvomar::quote_style::always) +
                                    " -v 1";
        std::string output;
        if (hx_utils_common::execute_command(command, output) == 0) {
            // One piece: no record lands between the listing's lines.
            kelvomar::output::write_stdout("FILE LISTING START:\n" + output + "FILE LISTING END\n");
        } else {
            HxLogStream(HxLogLvl::Error) << kSignature << ": command produced error: " << command << std::endl;
            HxLogStream(HxLogLvl::Error) << "Command output start: ---------------------------------------------- "
                                         << std::endl;
            HxLogStream(HxLogLvl::Error) << output << std::endl;
            HxLogStream(HxLogLvl::Error) << "Command output end ------------------------------------------------- "
                                         << std::endl;
            return false;
        }
    }

    // Through the folder held, and only the entries the run made or uses
    // there, each once: what stands at these names in a folder put in its
    // place meanwhile, or at a name once the run removed its entry, is another's.
    if (!remove_used_entry(snapshot_directory_path(), error)) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": filesystem error: " << error << std::endl;
        return false;
    }
    const std::string reference = reference_snapshot_directory_path();
    const bool reference_left = holds_own_name(reference) ? has_own_entry(reference)
                                                          : fs::exists(fs::symlink_status(reference));
    if (!reference.empty() && reference_left) {
        HxLogStream(HxLogLvl::Info) << "Remove obsolete file: " << reference << std::endl;
        if (!remove_used_entry(reference, error)) {
            HxLogStream(HxLogLvl::Error) << kSignature << ": filesystem error: " << error << std::endl;
            return false;
        }
    }

    if (options_.archiving_supported && options_.archiving_mode) {
        // Deleting the resource is only safe when the archive is known to be whole.
        if (data_incomplete_) {
            HxLogStream(HxLogLvl::Warning) << kSignature << ": the resource '" << options_.resource
                                           << "' is kept: the archive engine reported that the data may be"
                                              " incomplete"
                                           << std::endl;
        } else {
            make_archiving();
        }
    }

    HxLogStream(HxLogLvl::Info) << "The task to make " << backup_kind(options_.backup_type) << " backup of resource '"
                                << options_.resource << "' completed successfully" << std::endl;
    return true;
}
