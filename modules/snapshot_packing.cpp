// Packing the snapshot directory into the snapshot file. tar reads the
// snapshot directory the run holds open (never a path, whose ".." a shell
// would read as text) and writes into a file of the run's own that no other
// process can see or make first (new_paths::staged_file), which then takes
// the snapshot file's name in the folder the run holds. While that file
// stands under a name of its own the name is held and recorded, so that a run
// killed then leaves it to the next run under the archive name to take back.
#include "modules/hx_module_universal.h"

#include "common/hx_logger.h"
#include "common/hx_utils_common.h"
#include "common/new_paths.h"
#include "common/shell_quote.h"
#include "common/staged_file.h"
#include "common/termination_loop_point.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kPackSignature[] = "int HxModuleUniversal::pack_snapshot_file() const";

// `entry` of the folder of `path`, spelled as `path` is.
std::string beside(const std::string& path, const std::string& entry)
{
    const std::string folder = kelvomar::new_paths::parent_of(path);
    return folder.empty() ? entry : (folder == "/" ? "/" : folder + "/") + entry;
}

// The names of the open folder `folder` for which `wanted` holds.
template <typename Wanted>
std::vector<std::string> entries_of(int folder, Wanted wanted)
{
    std::vector<std::string> names;
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    DIR* directory = ::fdopendir(listing);
    if (directory == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        kelvomar::termination::loop_point();
        if (wanted(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(directory);
    return names;
}

// Logs the failure of packing with its reason.
int packing_failed(const std::string& reason)
{
    HxLogStream(HxLogLvl::Error) << "Unable to pack snapshot file: " << reason << std::endl;
    return 12;
}

}  // namespace

std::vector<std::string> HxModuleUniversal::unplaced_snapshot_files(const std::string& path) const
{
    std::vector<std::string> found;
    kelvomar::untrusted_files::descriptor folder;
    std::string entry;
    std::string error;
    if (!own_folder(path, folder, entry, error)) {
        return found;
    }
    const auto staged = [&entry](const std::string& name) { return kelvomar::new_paths::is_staged_name(entry, name); };
    for (const std::string& name : entries_of(folder.get(), staged)) {
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::geteuid() && status.st_nlink == 1) {
            found.push_back(beside(path, name));
        }
    }
    return found;
}

void HxModuleUniversal::take_back_unplaced_snapshot_files() noexcept
{
    try {
        for (const std::string& file : unplaced_snapshot_files(snapshot_filename())) {
            // Only what a run that died recorded there; anything else stays.
            if (hold_own_name(file) == kelvomar::module::own_names::outcome::held) {
                take_back_own_leftover("the temporary snapshot file", file, kelvomar::own_leftovers::kind::file);
            }
        }
    } catch (...) {
    }
}

void HxModuleUniversal::remove_packing_file() noexcept
{
    try {
        if (!packing_file_.empty()) {
            remove_own_entry(packing_file_);
            packing_file_.clear();
        }
    } catch (...) {
    }
}

int HxModuleUniversal::pack_snapshot_file() const
{
    using kelvomar::new_paths::new_paths_error;
    // In the folder the run holds, whatever a path to it reaches by now.
    const std::string target = snapshot_filename();
    kelvomar::untrusted_files::descriptor folder;
    std::string entry;
    std::string problem;
    if (!own_folder(target, folder, entry, problem)) {
        return packing_failed(target + ": " + problem);
    }
    // The snapshot directory itself, as the run holds it: a real directory of the run's user.
    const std::string directory_path = snapshot_directory_path();
    kelvomar::untrusted_files::descriptor directory_folder;
    std::string directory_entry;
    if (!own_folder(directory_path, directory_folder, directory_entry, problem)) {
        return packing_failed(directory_path + ": " + problem);
    }
    kelvomar::untrusted_files::descriptor directory(::openat(
        directory_folder.get(), directory_entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) {
        const int error = errno;
        return packing_failed(error == ENOTDIR || error == ELOOP
                                  ? directory_path + ": " + kelvomar::new_paths::what_stands_at(directory_folder.get(),
                                                                                               directory_entry) +
                                        " stands there"
                                  : directory_path + ": " + std::strerror(error));
    }
    struct stat directory_status {};
    if (::fstat(directory.get(), &directory_status) != 0 || directory_status.st_uid != ::geteuid()) {
        return packing_failed(directory_path + ": it is not a directory of the run's user");
    }

    kelvomar::new_paths::staged_file packed(folder.get(), entry);
    const std::string staged = beside(target, packed.name());
    // The name it may stand under is the run's before anything stands there.
    if (kelvomar::module::own_names::refuses(hold_own_name(staged))) {
        return packing_failed(staged + ": the temporary snapshot file's name can't be held");
    }
    // The file stands under `staged` (recorded, and so named among what is
    // left behind), or no longer does.
    const auto now_named = [this, &staged] {
        own_names_.made(staged);
        packing_file_ = staged;
    };
    const auto name_gone = [this, &staged] {
        own_names_.gone(staged);
        packing_file_.clear();
    };
    if (const int error = packed.make()) {
        return packing_failed(packed.failed_name().empty()
                                  ? "can't make a temporary file in " + kelvomar::new_paths::parent_of(target) +
                                        " for " + target + ": " + std::strerror(error)
                                  : new_paths_error(staged, error));
    }
    if (packed.named()) {
        now_named();
    }
    // A failure removes the file the run made: through the folder held, or
    // (a module without locks) as the staged file goes.
    // A removal that fails stays named among what is left behind.
    const auto remove_staged = [this, &packed, &staged, &name_gone] {
        if (packed.named() && own_names_.holds(staged) && !own_names_.remove_own(staged)) {
            packing_file_.clear();
            return;
        }
        name_gone();
    };

    const std::string output = "/proc/self/fd/" + std::to_string(packed.descriptor());
    const std::string source = "/proc/self/fd/" + std::to_string(directory.get());
    const std::string command = "/bin/tar czf " + kelvomar::shell_quote(output) + " -C " +
                                kelvomar::shell_quote(source) + " .";
    std::string printed;
    const int code = hx_utils_common::execute_command(command, printed, {packed.descriptor(), directory.get()});
    if (code != 0) {
        remove_staged();
        HxLogStream(HxLogLvl::Debug) << kPackSignature << ": command: '" << command << "' returned code: " << code
                                     << " result: " << printed << std::endl;
        HxLogStream(HxLogLvl::Error) << "Unable to pack snapshot file: " << printed << std::endl;
        return 12;
    }
    if (const int error = packed.commit(now_named)) {
        remove_staged();
        const std::string& failed = packed.failed_name();
        return packing_failed(new_paths_error(failed == entry ? target : staged, error));
    }
    name_gone();
    return 0;
}
