// The names a run of the module makes, held for as long as the run lives.
#include "modules/hx_module_universal.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <exception>

namespace {

// The program's name that its name locks are taken under.
std::string lock_program(const std::string& module_name)
{
    return boost::filesystem::path(module_name).filename().string();
}

}  // namespace

kelvomar::module::own_names::outcome HxModuleUniversal::hold_own_name(const std::string& path) const
{
    // A module that allows operations of one resource to overlap takes no
    // locks: its names are only kept track of.
    if (!options_.one_operation_per_resource) {
        return own_names_.hold(std::string(), path);
    }
    return own_names_.hold(lock_program(options_.module_name), path);
}

kelvomar::module::own_names::outcome HxModuleUniversal::hold_own_names(const std::vector<std::string>& paths)
{
    if (!options_.one_operation_per_resource) {
        return own_names_.hold_all(std::string(), paths);
    }
    return own_names_.hold_all(lock_program(options_.module_name), paths);
}

void HxModuleUniversal::own_name_making(const std::string& path, const std::string& what) noexcept
{
    own_names_.making(path, what);
}

void HxModuleUniversal::own_name_made(const std::string& path) noexcept
{
    own_names_.made(path);
}

void HxModuleUniversal::own_name_used(const std::string& path) noexcept
{
    own_names_.used(path);
}

void HxModuleUniversal::own_name_gone(const std::string& path) noexcept
{
    own_names_.gone(path);
}

void HxModuleUniversal::own_name_removal_failed(const std::string& path, const std::string& error) noexcept
{
    own_names_.removal_failed(path, error);
}

bool HxModuleUniversal::has_own_entry(const std::string& path) const
{
    return own_names_.has_own(path);
}

bool HxModuleUniversal::take_back_own_leftover(const std::string& what, const std::string& path,
                                               kelvomar::own_leftovers::kind kind) noexcept
{
    return own_names_.take_back(what, path, kind);
}

std::string HxModuleUniversal::own_leftover_problem(const std::string& path,
                                                    kelvomar::own_leftovers::kind kind) const
{
    return own_names_.leftover_problem(path, kind);
}

bool HxModuleUniversal::remove_own_entry(const std::string& path) noexcept
{
    // A name the run keeps no track of is one it made nothing under.
    return !own_names_.holds(path) || own_names_.remove_own(path);
}

bool HxModuleUniversal::remove_used_entry(const std::string& path, std::string& error) noexcept
{
    if (own_names_.holds(path)) {
        return own_names_.remove_used(path, error);
    }
    // The run keeps no track of the name (its folder was not there when
    // the run held its names): the path is all there is.
    return remove_named_entry(path, error);
}

bool HxModuleUniversal::remove_named_entry(const std::string& path, std::string& error) noexcept
{
    if (own_names_.holds(path)) {
        return own_names_.remove_entry(path, error);
    }
    // A module without locks holds no folder: the path is all there is.
    try {
        boost::system::error_code failed;
        boost::filesystem::remove_all(path, failed);
        if (failed) {
            error = path + " can't be removed: " + failed.message();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = path + " can't be removed: " + e.what();
        return false;
    }
}

bool HxModuleUniversal::own_folder(const std::string& path, kelvomar::untrusted_files::descriptor& folder,
                                   std::string& entry, std::string& error) const
{
    return own_names_.folder_of(path, folder, entry, error);
}

std::string HxModuleUniversal::operation_directory_moved() const
{
    return own_names_.moved_problem(snapshot_filename());
}

std::string HxModuleUniversal::archive_name_taken_elsewhere()
{
    return std::string();
}

bool HxModuleUniversal::decide_module_names()
{
    return true;
}
