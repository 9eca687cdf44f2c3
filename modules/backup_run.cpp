// The engine backup of one resource on this host: the members that gather the
// inputs of the command line and run the engine with the file-creation masks.
#include "modules/hx_module_universal.h"

#include "common/hx_logger.h"
#include "modules/backup_command_line.h"
#include "modules/engine_runner.h"

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <exception>

namespace {

// Prefix of the error records that make_backup_locally writes, so each names the member it came
// from.
const char kLocalSignature[] = "bool HxModuleUniversal::make_backup_locally()";

// Sets the file-creation mask for the engine run and the stricter one after it,
// however the run ends.
class EngineRunMask {
public:
    // The mask is set for the engine's whole run, so files it creates lose at most group and other
    // write permission; the destructor sets 077, not the mask that was in force before, so after
    // any run the mask is always 077.
    EngineRunMask() { ::umask(022); }
    ~EngineRunMask() { ::umask(077); }
    EngineRunMask(const EngineRunMask&) = delete;
    EngineRunMask& operator=(const EngineRunMask&) = delete;
};

}  // namespace

// The run takes the local path when no remote host is set. A remote run is refused when engine
// inputs are held open here. engine_inputs_ is cleared on every path, also after a failure, so a
// later run starts with none.
bool HxModuleUniversal::make_backup()
{
    bool ok = false;
    if (options_.remote_host.empty()) {
        ok = make_backup_locally();
    } else if (!engine_inputs_.empty()) {
        // The files this run opened for the engine can't reach an engine on another host.
        HxLogStream(HxLogLvl::Error) << "bool HxModuleUniversal::make_backup()"
                                     << ": the engine on a remote host can't read the files opened here" << std::endl;
    } else {
        ok = make_backup_remotely();
    }
    // The engine has ended: what it was to read is no longer held open.
    engine_inputs_.clear();
    return ok;
}

// Copies the run's settings into one BackupCommandCommon and leaves the text of the command to
// build_backup_command_common; its result is returned as is, and `command` is only what that
// builder made of it.
bool HxModuleUniversal::make_backup_cmd_common(std::string& command)
{
    kelvomar::module::BackupCommandCommon in;
    in.hash_algorithm = hash_algorithm_;
    in.hash_length = hash_length_;
    in.block_size = block_size_;
    in.numeric_owner = numeric_owner_;
    in.skip_reference_meta = skip_reference_meta_;
    add_hxfd_options_to_command(in.engine_flags);
    in.resource_list_file = options_.resource_list_file;
    in.resource = options_.resource;
    in.parallelism = options_.parallelism;
    in.local_restrictions = options_.local_restrictions;
    // The restrictions are read only when local restrictions are enabled; otherwise
    // in.restrictions keeps its default.
    if (options_.local_restrictions)
        in.restrictions = read_local_restrictions();
    in.backup_type = options_.backup_type;
    in.reference_meta_file = options_.snapshot_meta_file;
    in.compress = options_.compress;
    in.memory_threshold = options_.memory_threshold;
    return kelvomar::module::build_backup_command_common(in, command);
}

bool HxModuleUniversal::make_backup_locally()
{
    try {
        // Reset first, so an early return or an exception below leaves the result false.
        backup_result_ = false;
        std::string command;
        if (!make_backup_cmd_common(command))
            return false;

        kelvomar::module::BackupCommandTarget target;
        target.autonomous = options_.autonomous;
        target.meta_file = meta_filename();
        // An autonomous run writes a local archive file; any other run sends the archive to the
        // media server under the task's id and secret file.
        if (options_.autonomous) {
            target.archive_file = archive_filename();
        } else {
            target.media_server = options_.media_server;
            target.archive_name = options_.archive_name;
            target.task_id = options_.task_id;
            target.task_secret_file = get_task_secret();
        }
        target.sign = options_.dgst;
        if (options_.dgst)
            target.sign_file = archive_sign_filename();
        target.local_restrictions = options_.local_restrictions;
        target.restriction_list_file = options_.restriction_list_file;
        target.crypto = options_.crypto;
        target.key_file = options_.key_file;
        if (!kelvomar::module::append_local_backup_arguments(target, command))
            return false;
        // Merges the engine's standard error into `output`, so the records written after a failure
        // carry the engine's own messages.
        command += " 2>&1";

        std::string output;
        std::string result;
        bool ok;
        {
            // The block ends the mask's life right after the engine, before the failure is logged,
            // and also when run_engine_command throws.
            EngineRunMask mask;
            // Besides the success flag, the call fills `output`, hxfd_pid_, `result` and
            // data_incomplete_, and it is given the descriptors that engine_inputs_ holds for the
            // engine to read.
            ok = kelvomar::module::run_engine_command(command, output, hxfd_pid_, result, data_incomplete_,
                                                      engine_inputs_.descriptors());
        }
        if (!ok) {
            HxLogStream(HxLogLvl::Error) << kLocalSignature << ": " << command << std::endl;
            HxLogStream(HxLogLvl::Error) << "hxfd out: " << output;
        }
        backup_result_ = ok;
        return ok;
    } catch (const boost::filesystem::filesystem_error& e) {
        HxLogStream(HxLogLvl::Error) << kLocalSignature << ": filesystem error: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << kLocalSignature << ": exception: " << e.what() << std::endl;
    }
    return false;
}
