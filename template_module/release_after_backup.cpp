// The clean-up after a template backup: the clone (by the ID its command
// printed), then the staging directory and the engine file list, each only
// when this run created it.
#include "template_module/hx_module_kevra_template.h"

#include <boost/filesystem.hpp>

#include <exception>
#include <string>

#include "common/hx_logger.h"
#include "common/leftovers.h"
#include "opennebula/template_queries.h"

namespace fs = boost::filesystem;

bool HxModuleKevraTemplate::release_resource_after_backup()
{
    if (clean_after_backup() == 0) {
        return true;
    }
    HxLogStream(HxLogLvl::Error) << __PRETTY_FUNCTION__ << ": unable to release resources" << std::endl;
    return false;
}

int HxModuleKevraTemplate::clean_after_backup()
{
    const std::string signature = __PRETTY_FUNCTION__;
    try {
        // The clone goes first: its deletion needs none of the staged files,
        // and a stalled file system under the operation directory holds the
        // removals there, not the platform's calls.
        const int clone_result = delete_backup_clone(signature);
        // Through the folder the run holds, only what the run made there and
        // has not removed yet (its held names know), each once; a removal
        // that fails says why at Warning and stays named among what is left
        // behind.
        const std::string directory = archive_directory_path();
        if (has_own_entry(directory)) {
            HxLogStream(HxLogLvl::Info) << "Removing the archive directory: " << directory << std::endl;
            remove_own_entry(directory);
        }
        const std::string& list_file = options_.resource_list_file;
        if (!list_file.empty() && has_own_entry(list_file)) {
            HxLogStream(HxLogLvl::Info) << "Removing the resource list file: " << list_file << std::endl;
            remove_own_entry(list_file);
        }
        return clone_result;
    } catch (const fs::filesystem_error& e) {
        HxLogStream(HxLogLvl::Error) << signature << ":filesystem_error: " << e.what() << std::endl;
        return 19;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << signature << ": exception: " << e.what() << std::endl;
        return 20;
    }
}

int HxModuleKevraTemplate::delete_backup_clone(const std::string& signature)
{
    const std::string& clone = options_.archive_name;
    if (!template_conf_.backup_only_config && !clone_id_.empty()) {
        if (hx_opennebula_common::delete_template(clone_id_, clone) != 0) {
            HxLogStream(HxLogLvl::Error) << signature << ": can't delete the template: " << clone << std::endl;
            return 12;
        }
        clone_id_.clear();
        clone_requested_ = false;
        pending_clone_ = {};
        kelvomar::leftovers::forget("clone");
    } else if (!template_conf_.backup_only_config && !pending_clone_.name.empty()) {
        // Only a template that can be nobody else's goes (otherwise the
        // record names what has the clone's name, and all of it stays),
        // and of the images it names only its own copies.
        if (!delete_clone_of_ended_command(pending_clone_, image_id_before_clone_, signature)) {
            return 12;
        }
        clone_requested_ = false;
        pending_clone_ = {};
        kelvomar::leftovers::forget("clone");
    } else if (clone_requested_) {
        // The command was started but no ID came back (it failed, or the run
        // was ended while it worked): a template of that name is not known
        // to be this run's, and stays.
        HxLogStream(HxLogLvl::Warning) << signature << ": the clone command of '" << clone
                                       << "' reported no template ID; no template is deleted" << std::endl;
        clone_requested_ = false;
    }
    return 0;
}
