// The locks of the names a run makes, and the taking back of an earlier run's leftovers.
#include "modules/own_names.h"

#include <boost/filesystem/path.hpp>

#include <exception>
#include <utility>

#include "common/hx_logger.h"
#include "common/new_paths.h"
#include "common/quoting.h"

namespace kelvomar {
namespace module {

namespace {

// The resource locks of names are kept apart from those of resources and records.
const char kNameLockSuffix[] = ":name";

}  // namespace

std::string own_names::name_of(const std::string& path)
{
    std::string name = boost::filesystem::path(path).lexically_normal().string();
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    if (name.size() > 1 && name.compare(name.size() - 2, 2, "/.") == 0) {
        name.erase(name.size() - 2);
    }
    return name;
}

void own_names::release() noexcept
{
    names_.clear();
}

bool own_names::holds(const std::string& path) const
{
    const std::string name = name_of(path);
    for (const held_name& held : names_) {
        if (held.path == name) {
            return true;
        }
    }
    return false;
}

own_names::outcome own_names::hold(const std::string& module, const std::string& path)
{
    const std::string name = name_of(path);
    // A second lock object on the same file would drop the lock when closed.
    if (holds(name)) {
        return outcome::held;
    }
    try {
        resource_file_lock lock(module + kNameLockSuffix, name);
        if (!lock.try_lock()) {
            HxLogStream(HxLogLvl::Error) << "resource " << kelvomar::as_quoted(name, '"', '\\')
                                         << " is busy by another process!" << std::endl;
            return outcome::busy;
        }
        names_.push_back(held_name{name, std::move(lock)});
        return outcome::held;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << "the name " << name << " can't be locked for this run: " << e.what()
                                     << std::endl;
        return outcome::failed;
    }
}

bool take_back_leftover(const std::string& what, const std::string& path, own_leftovers::kind kind) noexcept
{
    try {
        if (new_paths::entry_at(path) == new_paths::entry_kind::missing) {
            return false;
        }
        std::string problem;
        if (!own_leftovers::remove_leftover(path, kind, problem)) {
            HxLogStream(HxLogLvl::Debug) << "not taken back as an earlier run's leftover: " << problem << std::endl;
            return false;
        }
        HxLogStream(HxLogLvl::Warning) << "removed " << what << " " << path
                                       << " that an earlier run left behind (it ended before it could remove it)"
                                       << std::endl;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace module
}  // namespace kelvomar
