// The dispatch of one module run: each operation's hooks, checks and messages
// in their fixed order, and the exit status they give.
#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/hx_logger.h"
#include "common/hx_version.h"
#include "common/leftovers.h"
#include "common/new_paths.h"
#include "common/own_leftovers.h"
#include "common/quoting.h"
#include "common/safe_directory.h"
#include "common/termination.h"
#include "modules/hx_module_universal.h"
#include "common/output_failures.h"
#include "common/output_lines.h"

namespace {

const char* const kRunSignature = "unsigned int HxModuleUniversal::run()";
// What a refusal of a name in the operation directory asks the operator or the agent to do.
const char* const kMoveAway = "; move it away, or choose another archive name";
const char* const kIncompleteData =
    "The work of the module is completed without a guarantee of completeness and consistency of the data";

std::string quoted(const std::string& text)
{
    return kelvomar::as_quoted(text, '"', '\\');
}

// A directory of this run: made new, or a real directory that is already
// there taken as it is, and removed again, with what it holds, when the run
// leaves it behind and made it (the closing steps remove it themselves on
// success). What the run has at the name is kept by its held names
// (own_names), which the termination's clean-up asks too: a directory removed
// or handed on is never removed again.
class CreatedDirectory {
public:
    CreatedDirectory(HxModuleUniversal& module, std::string path) : module_(module), path_(std::move(path)) {}
    ~CreatedDirectory() { module_.remove_own_entry(path_); }
    CreatedDirectory(const CreatedDirectory&) = delete;
    CreatedDirectory& operator=(const CreatedDirectory&) = delete;

    // Makes the directory new (mode 0700), or takes the private directory of
    // root's that stands there (never a link, never another user's). Empty,
    // or why it can't be used (kelvomar::safe_directory).
    std::string make()
    {
        bool made = false;
        module_.own_name_making(path_, "the directory");
        std::string problem = kelvomar::safe_directory::use_or_make_private_directory(path_, made);
        if (made) {
            module_.own_name_made(path_);
        } else if (problem.empty()) {
            module_.own_name_used(path_);
        } else {
            // Nothing was made: what stands there is not the run's.
            module_.own_name_gone(path_);
        }
        return problem;
    }

private:
    HxModuleUniversal& module_;
    std::string path_;
};

// Logs why a path of the operation directory can't be used by a backup; the
// backup's failure status.
unsigned int refuse_backup_path(const std::string& what, const std::string& path, int error)
{
    HxLogStream(HxLogLvl::Error) << "Backup module: " << what << " can't be used: "
                                 << kelvomar::new_paths::new_paths_error(path, error) << std::endl;
    return 6;
}

// Logs why a directory of the operation directory can't be used by a backup,
// and what would make it acceptable; the backup's failure status.
unsigned int refuse_backup_directory(const std::string& what, const std::string& problem, const std::string& advice)
{
    HxLogStream(HxLogLvl::Error) << "Backup module: " << what << " can't be used: " << problem << "; " << advice
                                 << std::endl;
    return 6;
}

// Removes the engine's output files that the run made, unless they were handed
// on, when the run leaves its scope.
class EngineOutputsCleanup {
public:
    explicit EngineOutputsCleanup(kelvomar::module::engine_outputs& outputs) : outputs_(outputs) {}
    ~EngineOutputsCleanup() { outputs_.remove_all(); }
    EngineOutputsCleanup(const EngineOutputsCleanup&) = delete;
    EngineOutputsCleanup& operator=(const EngineOutputsCleanup&) = delete;

private:
    kelvomar::module::engine_outputs& outputs_;
};

// Removes the directory a reference snapshot was unpacked into, if any, when
// the run leaves its scope.
class ReferenceSnapshotCleanup {
public:
    explicit ReferenceSnapshotCleanup(HxModuleUniversal& module) : module_(module) {}
    ~ReferenceSnapshotCleanup() { module_.remove_reference_snapshot_directory(); }
    ReferenceSnapshotCleanup(const ReferenceSnapshotCleanup&) = delete;
    ReferenceSnapshotCleanup& operator=(const ReferenceSnapshotCleanup&) = delete;

private:
    HxModuleUniversal& module_;
};

// The status of a run some of whose lines for the agent (the process id, the
// engine's progress, the result files, a verification's answer) did not reach
// standard output: the failure status of its operation when it would have
// succeeded; `status` otherwise.
unsigned int unless_output_lost(int operation, unsigned int status)
{
    if (!kelvomar::output::protocol_lost() || (status != 0 && status != 100)) {
        return status;
    }
    unsigned int failed = status;
    switch (operation) {
    case op_backup:
    case op_backup_list:
    case op_create_replica:
        failed = 6;
        break;
    case op_restore:
    case op_apply_replica:
        failed = 7;
        break;
    case op_delete_from_client_defined_storage:
    case op_verify_in_client_defined_storage:
        failed = 12;
        break;
    default:
        return status;
    }
    HxLogStream(HxLogLvl::Error) << kRunSignature
                                 << ": lines of the module's output did not reach the agent; the operation fails"
                                 << std::endl;
    return failed;
}

// The per-operation steps. Each returns the exit status of its operation.
class Dispatch {
public:
    explicit Dispatch(HxModuleUniversal& module, const HxModuleOptions& options, bool& last,
                      bool& without_deployment_restore, bool& data_incomplete,
                      kelvomar::module::resource_file_lock& lock, bool& restore_failed, kelvomar::module::engine_outputs& engine_outputs)
        : module_(module),
          options_(options),
          last_(last),
          without_deployment_restore_(without_deployment_restore),
          data_incomplete_(data_incomplete),
          lock_(lock),
          restore_failed_(restore_failed),
          engine_outputs_(engine_outputs)
    {
    }

    unsigned int operation();

private:
    // 0 when the lock is taken (or not needed), otherwise the exit status.
    unsigned int take_lock(const std::string& key);
    // 0 when the configuration is loaded, otherwise 2.
    unsigned int load_config();
    unsigned int backup();
    // 0 when the operation directory, the snapshot directory and its leveldb
    // directory are real directories (made when missing), the files the engine
    // writes are made new (nothing may stand under the names it writes in the
    // operation directory itself) and nothing but a file of a single link
    // stands where the closing steps write; otherwise the failure status.
    unsigned int backup_paths(CreatedDirectory& snapshot_directory);
    // The other reason a backup under the archive name is refused (a platform
    // object of that name), as "; also, " + it, for a refusal's record; empty when none.
    std::string also_taken();
    // Holds every name the backup makes in the operation directory; 0, or 2
    // when another run holds one (or none could be locked).
    unsigned int hold_backup_names();
    // Removes what a run that died made at `path` and left there, when this
    // run holds the backup's names (HxModuleUniversal::take_back_own_leftover).
    void take_back(const std::string& what, const std::string& path, kelvomar::own_leftovers::kind kind);
    unsigned int restore();
    unsigned int apply_replica();
    unsigned int delete_from_storage();
    unsigned int verify_in_storage();
    unsigned int backup_type_query() const;
    unsigned int finished();

    HxModuleUniversal& module_;
    const HxModuleOptions& options_;
    bool& last_;
    bool& without_deployment_restore_;
    bool& data_incomplete_;
    kelvomar::module::resource_file_lock& lock_;
    bool& restore_failed_;
    kelvomar::module::engine_outputs& engine_outputs_;
    // Lives until run returns, by any path: releases the lock taken here.
    kelvomar::module::resource_file_scoped_lock guard_;
    // Whether the run holds the names of a backup's files (what an earlier run left there may go).
    bool names_held_ = false;
};

unsigned int Dispatch::take_lock(const std::string& key)
{
    if (!options_.one_operation_per_resource) {
        return 0;
    }
    if (!module_.reassign_resource_locker(key)) {
        return 2;
    }
    if (!lock_.try_lock()) {
        HxLogStream(HxLogLvl::Error) << "resource " << quoted(lock_.resource_name()) << " is busy by another process!"
                                     << std::endl;
        return 2;
    }
    guard_ = kelvomar::module::resource_file_scoped_lock(lock_, boost::interprocess::accept_ownership);
    HxLogStream(HxLogLvl::Debug) << "resource" << quoted(lock_.resource_name()) << " locked." << std::endl;
    return 0;
}

unsigned int Dispatch::load_config()
{
    if (!module_.load_module_config()) {
        HxLogStream(HxLogLvl::Error) << "Unable to load configuration from config file." << std::endl;
        return 2;
    }
    return 0;
}

unsigned int Dispatch::finished()
{
    if (data_incomplete_) {
        HxLogStream(HxLogLvl::Warning) << kIncompleteData << std::endl;
        return 100;
    }
    return 0;
}

unsigned int Dispatch::backup_type_query() const
{
    switch (options_.backup_type) {
    case 1:
        return 0;
    case 2:
        if (options_.incremental_supported) {
            return 0;
        }
        HxLogStream(HxLogLvl::Error) << ": incremental backup is not supported by module " << options_.module_name
                                     << std::endl;
        return 3;
    case 3:
        if (options_.differential_supported) {
            return 0;
        }
        HxLogStream(HxLogLvl::Error) << ": differential backup is not supported by module " << options_.module_name
                                     << std::endl;
        return 3;
    default:
        return 0;
    }
}

// Operations 9, 10 and 12.
unsigned int Dispatch::backup()
{
    const int operation = options_.operation;
    const bool replica = operation == op_create_replica;
    if (const unsigned int status = take_lock(options_.resource)) {
        return status;
    }
    if (const unsigned int status = load_config()) {
        return status;
    }
    if (options_.tmp_operation_directory.empty()) {
        HxLogStream(HxLogLvl::Error) << "Backup module: you must define tmp_operation_directory directory."
                                     << std::endl;
        return 4;
    }
    if (options_.archive_name.empty()) {
        HxLogStream(HxLogLvl::Error) << "Backup module: you must define archive name." << std::endl;
        return 5;
    }
    // The archive name names files and directories inside the operation
    // directory, which are removed afterwards: it must be a plain file name.
    if (options_.archive_name == "." || options_.archive_name == ".." ||
        options_.archive_name.find('/') != std::string::npos) {
        HxLogStream(HxLogLvl::Error) << "Backup module: the archive name must be a plain file name: "
                                     << quoted(options_.archive_name) << "." << std::endl;
        return 5;
    }
    // Everything the backup makes and stages for the engine (the image exports
    // among it) is root's alone; the engine itself runs with the mask 022, and
    // 077 is set again after it.
    ::umask(077);
    // A backup that does not reach its closing leaves no snapshot directory,
    // no unpacked reference snapshot and no file made for the engine behind.
    CreatedDirectory snapshot_directory(module_, module_.snapshot_directory_path());
    // What the run has at the engine's output names is kept by its held names.
    HxModuleUniversal& module = module_;
    engine_outputs_.when_removed([&module](const std::string& path, const std::string& failure) {
        if (failure.empty()) {
            module.own_name_gone(path);
        } else {
            module.own_name_removal_failed(path, failure);
        }
    });
    const EngineOutputsCleanup outputs_cleanup(engine_outputs_);
    if (const unsigned int status = backup_paths(snapshot_directory)) {
        return status;
    }
    const ReferenceSnapshotCleanup reference_cleanup(module_);

    if (options_.local_restrictions) {
        if (operation == op_backup_list) {
            if (!options_.resource_list.check_local_restrictions(module_.read_local_restrictions())) {
                return 11;
            }
        } else if (!module_.check_local_restrictions()) {
            if (replica) {
                HxLogStream(HxLogLvl::Error) << "Backup module: " << "Unable to backup this resource "
                                             << quoted(options_.resource) << " due to the local restriction."
                                             << std::endl;
            } else {
                HxLogStream(HxLogLvl::Error) << "Backup module:" << " Unable to backup this resource "
                                             << quoted(options_.resource) << "." << " Local restriction."
                                             << std::endl;
            }
            return 11;
        }
    }
    if (!module_.resource_exists()) {
        HxLogStream(HxLogLvl::Error) << "Backup module:" << " Unable to backup this resource "
                                     << quoted(options_.resource) << "." << " Resource doesn't exist." << std::endl;
        return 2;
    }
    if (!options_.reference_snapshot.empty() && module_.unpack_snapshot_file(options_.reference_snapshot) != 0) {
        HxLogStream(HxLogLvl::Error) << "Backup module:" << " Unable to unpack reference snapshot file: "
                                     << quoted(options_.reference_snapshot) << "." << std::endl;
        return 2;
    }
    if (!module_.prepare_resource_before_backup(replica)) {
        return 6;
    }
    // The engine writes by path: never into a folder put where the run's was.
    const std::string moved = module_.operation_directory_moved();
    if (!moved.empty()) {
        HxLogStream(HxLogLvl::Error) << "Backup module: the archive engine is not started: " << moved << std::endl;
        module_.release_resource_after_backup();
        return 6;
    }
    const bool engine_result = module_.make_backup();
    engine_outputs_.engine_ended();
    if (!module_.release_resource_after_backup()) {
        return 6;
    }
    if (!engine_result) {
        return 6;
    }
    if (!module_.close_backup(replica)) {
        return 6;
    }
    engine_outputs_.hand_on();
    return finished();
}

unsigned int Dispatch::hold_backup_names()
{
    // Every name the backup makes in the operation directory, some of them
    // another backup's too under another archive name ("a" and "a.hxfd").
    const std::string& directory = options_.tmp_operation_directory;
    const std::string& name = options_.archive_name;
    const std::vector<std::string> names = {directory + "/" + name,
                                            directory + "/" + name + ".hxfd.list",
                                            module_.archive_filename(),
                                            module_.archive_sign_filename(),
                                            module_.snapshot_filename(),
                                            module_.snapshot_directory_path()};
    using outcome = kelvomar::module::own_names::outcome;
    const outcome held = module_.hold_own_names(names);
    if (kelvomar::module::own_names::refuses(held)) {
        return 2;
    }
    names_held_ = held == outcome::held;
    return 0;
}

void Dispatch::take_back(const std::string& what, const std::string& path, kelvomar::own_leftovers::kind kind)
{
    if (names_held_) {
        module_.take_back_own_leftover(what, path, kind);
    }
}

std::string Dispatch::also_taken()
{
    const std::string elsewhere = module_.archive_name_taken_elsewhere();
    return elsewhere.empty() ? std::string() : "; also, " + elsewhere;
}

unsigned int Dispatch::backup_paths(CreatedDirectory& snapshot_directory)
{
    using namespace kelvomar::new_paths;
    namespace safe = kelvomar::safe_directory;
    // The engine and tar work on paths: only in a directory that no other user
    // can change is a path the run checked still the same when they use it.
    bool made = false;
    std::string problem = safe::make_operation_directory(options_.tmp_operation_directory, made);
    if (!problem.empty()) {
        return refuse_backup_directory("the operation directory", problem,
                                       safe::operation_directory_advice(options_.tmp_operation_directory));
    }
    // Two backups that would share any name made there (whatever spelling of
    // the operation directory each was given): the second is busy.
    if (const unsigned int status = hold_backup_names()) {
        return status;
    }
    // A link standing under one of the run's names would have the run write
    // into what it points to; a directory of another user's would let that
    // user change what the run writes.
    // A killed run's snapshot directory goes; a private one of root's that no
    // such run recorded is used as it is.
    const std::string snapshot_directory_path = module_.snapshot_directory_path();
    take_back("the snapshot directory", snapshot_directory_path, kelvomar::own_leftovers::kind::directory);
    if (!(problem = snapshot_directory.make()).empty()) {
        return refuse_backup_directory("the snapshot directory", problem, safe::private_directory_advice());
    }
    const std::string leveldb = module_.leveldb_directory_path();
    if (!(problem = safe::use_or_make_private_directory(leveldb, made)).empty()) {
        return refuse_backup_directory("the leveldb directory", problem, safe::private_directory_advice());
    }
    // A file at the snapshot file's name is replaced when the backup closes
    // (a rerun under the archive name, or a chain whose reference it is);
    // anything else there is refused now.
    const std::string snapshot = module_.snapshot_filename();
    int error = check_replaceable(snapshot);
    struct stat standing {};
    const bool another_users = error == 0 && ::lstat(snapshot.c_str(), &standing) == 0 && standing.st_uid != ::geteuid();
    if (error != 0 || another_users) {
        HxLogStream(HxLogLvl::Error) << "Backup module: the snapshot file can't be replaced: "
                                     << (error != 0 ? kelvomar::new_paths::new_paths_error(snapshot, error)
                                                    : snapshot + ": " + what_stands_at(snapshot) + " stands there")
                                     << "; the run replaces only a snapshot file of root's with one link" << kMoveAway
                                     << also_taken() << std::endl;
        return 6;
    }
    // The engine writes its meta file by path, in the private snapshot
    // directory: into a file of the run's own (mode 0600) put there now.
    const std::string meta = module_.meta_filename();
    if ((error = replace_file(meta, std::string())) != 0) {
        return refuse_backup_path("the file", meta, error);
    }
    // What the engine writes by path in the operation directory itself, where
    // another user may have put anything under its name (a sticky directory
    // then keeps them from replacing the run's file): made new before the
    // engine starts, and only what is still that file is reported.
    std::vector<std::pair<std::string, std::string>> outputs;
    if (options_.autonomous) {
        outputs.emplace_back("the archive file", module_.archive_filename());
    }
    if (options_.dgst) {
        outputs.emplace_back("the signature file", module_.archive_sign_filename());
    }
    // An empty one that a run ended before its engine wrote anything made
    // (its lock recorded it) goes. One with data, or one no such run made,
    // is a finished backup's or another's: kept and refused.
    for (const auto& output : outputs) {
        take_back(output.first, output.second, kelvomar::own_leftovers::kind::empty_file);
        kelvomar::untrusted_files::descriptor folder;
        std::string entry;
        module_.own_name_making(output.second, "the file");
        if (!module_.own_folder(output.second, folder, entry, problem) ||
            !(problem = engine_outputs_.make(output.second, std::move(folder), entry)).empty()) {
            module_.own_name_gone(output.second);
            HxLogStream(HxLogLvl::Error) << "Backup module: " << output.first << " can't be made new: " << problem
                                         << "; the run makes the files the archive engine writes itself, and "
                                            "uses nothing that stands under their names"
                                         << kMoveAway << also_taken() << std::endl;
            return 6;
        }
        module_.own_name_made(output.second);
    }
    // The signature's name is reported also when no signature is made: then
    // nothing may stand there, lest another user's file pass for the backup's.
    if (!options_.dgst) {
        const std::string signature = module_.archive_sign_filename();
        take_back("the signature file", signature, kelvomar::own_leftovers::kind::empty_file);
        kelvomar::untrusted_files::descriptor folder;
        std::string entry;
        if (!module_.own_folder(signature, folder, entry, problem) ||
            !(problem = engine_outputs_.keep_free(signature, std::move(folder), entry)).empty()) {
            HxLogStream(HxLogLvl::Error) << "Backup module: the signature file's name is taken: " << problem
                                         << "; the run names the signature file also when it makes none, and names "
                                            "nothing that stands there"
                                         << kMoveAway << also_taken() << std::endl;
            return 6;
        }
    }
    // Every name is decided before the reference snapshot is unpacked (and,
    // in server mode, deleted): a backup refused for a name keeps it.
    if (!module_.decide_module_names()) {
        return 6;
    }
    return 0;
}

// Operation 11.
unsigned int Dispatch::restore()
{
    if (const unsigned int status = take_lock(options_.record_id)) {
        return status;
    }
    if (const unsigned int status = load_config()) {
        return status;
    }
    if (module_.define_restore_directory() != 0) {
        return 7;
    }
    // A failed step cleans up as for the last archive of a chain, removing
    // only what this run created.
    const auto fail = [this](unsigned int status) {
        last_ = true;
        restore_failed_ = true;
        module_.close_restore();
        return status;
    };
    if (!options_.meta_file.empty() && module_.unpack_snapshot_file(options_.meta_file) != 0) {
        HxLogStream(HxLogLvl::Error) << "Unable to unpack snapshot file: " << quoted(options_.meta_file) << "."
                                     << std::endl;
        return fail(2);
    }
    if (!module_.before_restore()) {
        return fail(7);
    }
    const bool engine_result = module_.make_restore(false);
    const bool after = module_.after_restore();
    if (!after || !engine_result) {
        return fail(7);
    }
    if (last_) {
        if (!module_.after_restore_last_file()) {
            restore_failed_ = true;
            module_.close_restore();
            return 7;
        }
        if (!without_deployment_restore_ && !module_.deployment(false)) {
            restore_failed_ = true;
            module_.close_restore();
            return 7;
        }
    }
    if (without_deployment_restore_) {
        module_.remove_reference_snapshot_directory();
    } else {
        module_.close_restore();
    }
    return finished();
}

// Operation 13: once its directory is made, every return removes it again
// with everything in it.
unsigned int Dispatch::apply_replica()
{
    if (const unsigned int status = take_lock(options_.record_id)) {
        return status;
    }
    if (const unsigned int status = load_config()) {
        return status;
    }
    // The engine unpacks the replica, and the module takes its files, in a
    // directory of the run's own that it makes new inside the operation
    // directory, as a restore does: no other user can open, replace or plant
    // anything there meanwhile.
    if (module_.define_restore_directory() != 0) {
        return 7;
    }
    // Every return from here removes what the run made there.
    const auto done = [this](unsigned int status) {
        module_.close_restore();
        return status;
    };
    if (module_.unpack_snapshot_file(options_.meta_file) != 0) {
        HxLogStream(HxLogLvl::Error) << "Unable to unpack snapshot file: " << quoted(options_.meta_file) << "."
                                     << std::endl;
        return done(2);
    }
    if (!module_.before_restore()) {
        return done(7);
    }
    const bool engine_result = module_.apply_replica();
    const bool after = module_.after_restore();
    if (!after || !engine_result) {
        return done(7);
    }
    if (!module_.after_restore_last_file()) {
        return done(7);
    }
    if (!module_.deployment(true)) {
        return done(7);
    }
    return done(finished());
}

// Operation 19.
unsigned int Dispatch::delete_from_storage()
{
    if (const unsigned int status = load_config()) {
        return status;
    }
    if (options_.delete_from_client_defined_storage.empty()) {
        HxLogStream(HxLogLvl::Error) << "Empty json content" << std::endl;
        return 14;
    }
    HxModuleUniversal::DeletionList list;
    if (!module_.parse_json_of_client_defined_storage(options_.delete_from_client_defined_storage, list)) {
        HxLogStream(HxLogLvl::Error) << kRunSignature << ": can't parse json" << std::endl;
        return 12;
    }
    if (!options_.meta_file.empty() && module_.unpack_snapshot_file(options_.meta_file) != 0) {
        HxLogStream(HxLogLvl::Error) << "Unable to unpack snapshot file: " << quoted(options_.meta_file) << "."
                                     << std::endl;
        return 2;
    }
    return module_.delete_from_client_defined_storage(list) ? 0 : 12;
}

// Operation 20.
unsigned int Dispatch::verify_in_storage()
{
    if (const unsigned int status = load_config()) {
        return status;
    }
    if (!options_.meta_file.empty() && module_.unpack_snapshot_file(options_.meta_file) != 0) {
        HxLogStream(HxLogLvl::Error) << "Unable to unpack snapshot file: " << quoted(options_.meta_file) << "."
                                     << std::endl;
        return 2;
    }
    return module_.verify_in_client_defined_storage() ? 0 : 12;
}

unsigned int Dispatch::operation()
{
    switch (options_.operation) {
    case op_check_client:
        if (const unsigned int status = load_config()) return status;
        return static_cast<unsigned int>(module_.check_client(true));
    case op_update_config:
        return module_.upgrade_config() ? 0 : 1;
    case op_list_all_resources:
        if (const unsigned int status = load_config()) return status;
        return static_cast<unsigned int>(module_.list_all_resources());
    case op_list_all_resources_with_headers:
        if (const unsigned int status = load_config()) return status;
        return static_cast<unsigned int>(module_.list_all_resources_with_header_labels());
    case op_list_headers:
        if (const unsigned int status = load_config()) return status;
        return static_cast<unsigned int>(module_.list_header_labels());
    case op_backup_type_supported:
        return backup_type_query();
    case op_dedup_supported:
        return options_.dedup_supported ? 0 : 15;
    case op_archiving_supported:
        return options_.archiving_supported ? 0 : 16;
    case op_backup:
    case op_backup_list:
    case op_create_replica:
        return backup();
    case op_restore:
        return restore();
    case op_apply_replica:
        return apply_replica();
    case op_version:
        kelvomar::output::print_line(kelvomar::version_current_string);
        return 0;
    case op_show_backup_options:
        module_.autonomous_options();
        return 0;
    case op_autonomous_supported:
        return options_.autonomous_supported ? 0 : 14;
    case op_show_module_properties:
        module_.module_properties();
        return 0;
    case op_restore_parameters:
        module_.list_restore_parameters();
        return 0;
    case op_delete_from_client_defined_storage:
        return delete_from_storage();
    case op_verify_in_client_defined_storage:
        return verify_in_storage();
    default:
        return 1;
    }
}

}  // namespace

unsigned int HxModuleUniversal::run()
{
    try {
        if (options_.need_esign) {
            const bool needed = need_esign_for_operation(static_cast<HxModuleOperations>(options_.operation));
            kelvomar::termination::close_worker();
            return needed ? 0 : 14;
        }
        const int operation = options_.operation;
        if (operation >= op_backup && operation <= op_apply_replica) {
            kelvomar::output::print_line("MODULE PID:" + std::to_string(::getpid()));
        }
        Dispatch dispatch(*this, options_, last_, without_deployment_restore_, data_incomplete_, resource_lock_,
                          restore_failed_, engine_outputs_);
        const unsigned int status = dispatch.operation();
        // A termination that has begun goes on from here without the worker,
        // while the resource is still locked.
        kelvomar::termination::close_worker();
        return unless_output_lost(operation, status);
    } catch (const boost::filesystem::filesystem_error& e) {
        HxLogStream(HxLogLvl::Error) << kRunSignature << ": filesystem error: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << kRunSignature << ": Database error: " << e.what() << std::endl;
    }
    kelvomar::termination::close_worker();
    return 13;
}
