// The names a run of the module makes, held for as long as the run lives.
#include "modules/hx_module_universal.h"

#include <boost/filesystem/path.hpp>

kelvomar::module::own_names::outcome HxModuleUniversal::hold_own_name(const std::string& path)
{
    // A module that allows operations of one resource to overlap takes no locks.
    if (!options_.one_operation_per_resource) {
        return kelvomar::module::own_names::outcome::unlocked;
    }
    const std::string module = boost::filesystem::path(options_.module_name).filename().string();
    return own_names_.hold(module, path);
}

std::string HxModuleUniversal::archive_name_taken_elsewhere()
{
    return std::string();
}
