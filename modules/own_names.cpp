// The locks of the names a run makes, what they record, and the taking back
// of an earlier run's leftovers.
#include "modules/own_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>

#include "common/folder_removal.h"
#include "common/hx_logger.h"
#include "common/leftovers.h"
#include "common/quoting.h"

namespace kelvomar {
namespace module {

namespace {

// The resource locks of names are kept apart from those of resources and records.
const char kNameLockSuffix[] = ":name";

// The key of a held name's entry among what the run leaves behind.
std::string left_behind_key(const std::string& path)
{
    return "name " + path;
}

// How the left-behind records name the entry standing at `entry` of `folder`.
std::string kind_of_entry(int folder, const std::string& entry)
{
    struct stat status {};
    if (::fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        return "the directory";
    }
    return "the file";
}

// The folder of `path` as it is spelled (a ".." in it is the kernel's, after
// any link before it, never a text's) and the entry's name in it.
void split_name(const std::string& path, std::string& folder, std::string& entry)
{
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        entry = text;
        return;
    }
    folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    entry = text.substr(slash + 1);
}

// Opens the folder of `path`, never through a link at its last step, into
// `folder`, and gives the name's key; 0, or the errno why not.
int open_key(const std::string& path, untrusted_files::descriptor& folder, std::string& entry, std::string& key)
{
    std::string directory;
    split_name(path, directory, entry);
    if (entry.empty() || entry == "." || entry == "..") {
        return EINVAL;
    }
    folder.reset(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return errno;
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        return errno;
    }
    key = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "/" + entry;
    return 0;
}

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
    std::vector<held_ptr> names;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        names.swap(names_);
        // A dead run's record that this run neither took back nor replaced
        // still names its leftover: it stays for the next run.
        // So does what this run made and could not remove: its record lets
        // the next run take it back.
        for (const held_ptr& held : names) {
            if (!held->left.none() || (held->state == status::made && !held->failure.empty())) {
                held->lock.keep_file();
            }
        }
    }
    // Each lock file goes with its record when the last holder of it goes.
    names.clear();
}

entry_identity own_names::left_of(const held_name& held) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return held.left;
}

entry_identity own_names::mine_of(const held_name& held) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return held.mine;
}

void own_names::note_left_behind(const held_name& held, status state, const std::string& what)
{
    const std::string key = left_behind_key(held.path);
    if (state == status::making || state == status::made) {
        leftovers::note(key, what + " " + held.path);
    } else {
        leftovers::forget(key);
    }
}

void own_names::record(held_name& held, const entry_identity& made, status state)
{
    std::string what;
    {
        // This run's record replaces what a dead run recorded.
        std::lock_guard<std::mutex> guard(mutex_);
        held.left = entry_identity();
        held.mine = made;
        held.state = state;
        held.failure.clear();
        what = held.what;
    }
    note_left_behind(held, state, what);
    // What the run uses and did not make is no later run's to take back.
    const std::string text = made.none() || state != status::made ? std::string() : made.record();
    if (held.locked && !held.lock.set_record(text)) {
        HxLogStream(HxLogLvl::Debug) << "the lock of " << held.path << " can't record what the run made there"
                                     << std::endl;
    }
}

own_names::held_ptr own_names::find(const std::string& path) const
{
    // By the folder's identity first: the text may read another folder than
    // the one the kernel reaches ("link/../d"). Then by the text the run
    // spelled it with: a folder moved away under the run is still the one
    // its names are in.
    untrusted_files::descriptor folder;
    std::string entry;
    std::string key;
    const bool keyed = open_key(path, folder, entry, key) == 0;
    const std::string name = name_of(path);
    std::lock_guard<std::mutex> guard(mutex_);
    for (const held_ptr& held : names_) {
        if (keyed && held->key == key) {
            return held;
        }
    }
    for (const held_ptr& held : names_) {
        if (held->path == name) {
            return held;
        }
    }
    return nullptr;
}

bool own_names::holds(const std::string& path) const
{
    try {
        return find(path) != nullptr;
    } catch (...) {
        return false;
    }
}

own_names::outcome own_names::hold(const std::string& module, const std::string& path)
{
    const std::string name = name_of(path);
    try {
        auto held = std::make_shared<held_name>();
        held->path = name;
        const int error = open_key(path, held->folder, held->entry, held->key);
        if (error == ENOENT) {
            // Nothing can stand at a name whose folder is not there: the run
            // fails where it makes it.
            return outcome::unlocked;
        }
        if (error != 0) {
            HxLogStream(HxLogLvl::Error) << "the name " << name << " can't be locked for this run: "
                                         << std::strerror(error) << std::endl;
            return outcome::failed;
        }
        {
            // A second lock object on the same file would drop the lock when closed.
            std::lock_guard<std::mutex> guard(mutex_);
            for (const held_ptr& other : names_) {
                if (other->key == held->key) {
                    return other->locked ? outcome::held : outcome::unlocked;
                }
            }
            if (module.empty()) {
                // Only tracked: what the run has there is still known here.
                names_.push_back(std::move(held));
                return outcome::unlocked;
            }
        }
        resource_file_lock lock(module + kNameLockSuffix, held->key);
        if (!lock.try_lock()) {
            HxLogStream(HxLogLvl::Error) << "resource " << kelvomar::as_quoted(name, '"', '\\')
                                         << " is busy by another process!" << std::endl;
            return outcome::busy;
        }
        held->lock = std::move(lock);
        held->locked = true;
        // No live run holds the name: what its lock file records, a run that
        // died left there. While that entry still stands there it is held as
        // the run sees it now; what it recorded is gone (or another entry has
        // its inode number now): the record names nothing any more.
        timespec written {};
        const bool timed = held->lock.record_time(written);
        entry_identity left = entry_of(*held);
        if (!left_as_recorded(parse_identity(held->lock.record()), left, timed ? &written : nullptr)) {
            left = entry_identity();
        }
        std::lock_guard<std::mutex> guard(mutex_);
        held->left = left;
        names_.push_back(std::move(held));
        return outcome::held;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << "the name " << name << " can't be locked for this run: " << e.what()
                                     << std::endl;
        return outcome::failed;
    }
}

own_names::outcome own_names::hold_all(const std::string& module, const std::vector<std::string>& paths)
{
    // All of one folder, as a run's names are: the entry's name orders the keys.
    const auto entry_of = [](const std::string& path) {
        std::string folder;
        std::string entry;
        split_name(path, folder, entry);
        return entry;
    };
    std::vector<std::string> ordered = paths;
    std::sort(ordered.begin(), ordered.end(),
              [&entry_of](const std::string& a, const std::string& b) { return entry_of(a) < entry_of(b); });
    outcome all = outcome::held;
    for (const std::string& path : ordered) {
        const outcome held = hold(module, path);
        if (refuses(held)) {
            return held;
        }
        if (held == outcome::unlocked) {
            all = held;
        }
    }
    return all;
}

entry_identity own_names::entry_of(const held_name& name)
{
    return identify_entry(name.folder.get(), name.entry);
}

std::string own_names::reached(const held_name& name)
{
    return "/proc/self/fd/" + std::to_string(name.folder.get()) + "/" + name.entry;
}

void own_names::making(const std::string& path, const std::string& what) noexcept
{
    try {
        const held_ptr held = find(path);
        if (!held) {
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            held->state = status::making;
            held->what = what;
            held->failure.clear();
        }
        note_left_behind(*held, status::making, what);
    } catch (...) {
    }
}

void own_names::made(const std::string& path) noexcept
{
    try {
        const held_ptr held = find(path);
        if (!held) {
            return;
        }
        const entry_identity now = entry_of(*held);
        if (now.none()) {
            // Nothing came of the making.
            record(*held, entry_identity(), status::nothing);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (held->what.empty() || held->state != status::making) {
                held->what = kind_of_entry(held->folder.get(), held->entry);
            }
        }
        record(*held, now, status::made);
    } catch (...) {
    }
}

void own_names::used(const std::string& path) noexcept
{
    try {
        const held_ptr held = find(path);
        if (!held) {
            return;
        }
        const entry_identity now = entry_of(*held);
        record(*held, now, now.none() ? status::nothing : status::used);
    } catch (...) {
    }
}

void own_names::gone(const std::string& path) noexcept
{
    try {
        const held_ptr held = find(path);
        if (held) {
            record(*held, entry_identity(), status::gone);
        }
    } catch (...) {
    }
}

void own_names::removal_failed(const std::string& path, const std::string& error) noexcept
{
    try {
        if (const held_ptr held = find(path)) {
            std::lock_guard<std::mutex> guard(mutex_);
            held->failure = error;
        }
        HxLogStream(HxLogLvl::Warning) << error << std::endl;
    } catch (...) {
    }
}

bool own_names::has_own(const std::string& path) const
{
    try {
        const held_ptr held = find(path);
        if (!held) {
            return false;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        return held->state == status::making || held->state == status::made;
    } catch (...) {
        return false;
    }
}

std::string own_names::leftover_problem(const std::string& path, own_leftovers::kind what) const
{
    const held_ptr held = find(path);
    if (!held) {
        return path + ": the run does not hold the name";
    }
    const entry_identity now = entry_of(*held);
    if (now.none()) {
        return path + ": nothing stands there";
    }
    // What the rule refuses is named as it is; then whether a run that died made it.
    std::string problem = own_leftovers::leftover_problem(held->path, reached(*held), what);
    if (problem.empty() && !left_of(*held).same_entry(now)) {
        problem = held->path + ": no run that ended before its clean-up made what stands there";
    }
    return problem;
}

bool own_names::take_back(const std::string& what, const std::string& path, own_leftovers::kind kind) noexcept
{
    try {
        if (!holds(path)) {
            return false;
        }
        std::string problem = leftover_problem(path, kind);
        const held_ptr held = find(path);
        const bool by_place = held && !left_of(*held).tells_reuse_apart();
        if (problem.empty()) {
            remove_through_folder(path, removal::leftover, problem);
        }
        if (!problem.empty()) {
            HxLogStream(HxLogLvl::Debug) << "not taken back as an earlier run's leftover: " << problem << std::endl;
            return false;
        }
        HxLogStream(HxLogLvl::Warning)
            << "removed " << what << " " << path
            << " that an earlier run left behind (it ended before it could remove it)"
            << (by_place ? "; known by its device, inode number and boot only, as on ramfs, an overlay on ramfs "
                           "and a FUSE share, whose entries have no birth time, generation or file handle that "
                           "tells a reused inode number apart"
                         : "")
            << std::endl;
        return true;
    } catch (...) {
        return false;
    }
}

bool own_names::remove_own(const std::string& path) noexcept
{
    try {
        std::string error;
        if (!remove_through_folder(path, removal::own, error)) {
            HxLogStream(HxLogLvl::Warning) << error << std::endl;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Warning) << path << " can't be removed: " << e.what() << "; it is left behind"
                                       << std::endl;
        return false;
    }
}

bool own_names::remove_used(const std::string& path, std::string& error) noexcept
{
    try {
        return remove_through_folder(path, removal::used, error);
    } catch (const std::exception& e) {
        error = path + " can't be removed: " + e.what();
        return false;
    }
}

bool own_names::remove_entry(const std::string& path, std::string& error) noexcept
{
    try {
        return remove_through_folder(path, removal::any, error);
    } catch (const std::exception& e) {
        error = path + " can't be removed: " + e.what();
        return false;
    }
}

bool own_names::remove_through_folder(const std::string& path, removal which, std::string& error)
{
    // Only a descriptor of the folder is kept across the removal, never the
    // held name: a worker that stops for good at a termination inside the
    // walk keeps no lock from being let go.
    untrusted_files::descriptor folder;
    std::string entry;
    std::string shown;
    entry_identity expected;
    status state = status::nothing;
    held_ptr held = find(path);
    if (!held) {
        error = path + ": the run does not hold the name";
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state = held->state;
        expected = which == removal::leftover ? held->left : held->mine;
    }
    entry = held->entry;
    shown = held->path;
    if (which == removal::own || which == removal::used) {
        if (state == status::making) {
            // Made, or about to be, when the run was stopped: whether what
            // stands there is the run's is not known.
            error = shown + " is left as it is: the run was making it when it was stopped, so what stands there "
                            "may not be its own; it is left behind";
            return false;
        }
        const bool mine = state == status::made || (which == removal::used && state == status::used);
        if (!mine) {
            // Never made, taken into use only, removed or handed on already:
            // nothing of the run's own stands there to remove.
            return true;
        }
    }
    folder.reset(::fcntl(held->folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) {
        error = shown + " can't be removed: " + std::strerror(errno) + "; it is left behind";
        std::lock_guard<std::mutex> guard(mutex_);
        held->failure = error;
        return false;
    }
    held.reset();
    const entry_identity now = identify_entry(folder.get(), entry);
    // The leftover is still the entry the dead run recorded; the run's own
    // is still the entry it made or took into use.
    const bool expected_there = expected.same_entry(now);
    if (!now.none() && which != removal::any && !expected_there) {
        error = shown + " is left as it is: what stands there is no longer what the run " +
                (which == removal::leftover ? "recorded" : "made");
        if (which != removal::leftover) {
            // The run's entry is gone from the name: nothing there is its own any more.
            if (const held_ptr again = find(path)) {
                record(*again, entry_identity(), status::gone);
            }
        }
        return false;
    }
    if (!now.none() && !folder_removal::remove_entry(folder.get(), entry, shown, error)) {
        if (which != removal::leftover && which != removal::any) {
            error += "; it is left behind";
        }
        if (const held_ptr again = find(path)) {
            if (which == removal::used && state == status::used) {
                // Not made by the run, but now left behind by it.
                leftovers::note(left_behind_key(again->path), kind_of_entry(folder.get(), entry) + " " + shown);
            }
            std::lock_guard<std::mutex> guard(mutex_);
            again->failure = error;
        }
        return false;
    }
    if (const held_ptr again = find(path)) {
        record(*again, entry_identity(), which == removal::leftover ? status::nothing : status::gone);
    }
    return true;
}

bool own_names::folder_of(const std::string& path, untrusted_files::descriptor& folder, std::string& entry,
                          std::string& error) const
{
    const held_ptr held = find(path);
    if (held) {
        folder.reset(::fcntl(held->folder.get(), F_DUPFD_CLOEXEC, 0));
        entry = held->entry;
        if (!folder.valid()) {
            error = std::strerror(errno);
            return false;
        }
        return true;
    }
    std::string key;
    const int failed = open_key(path, folder, entry, key);
    if (failed != 0) {
        error = std::strerror(failed);
        return false;
    }
    return true;
}

std::string own_names::moved_problem(const std::string& path) const
{
    const held_ptr held = find(path);
    if (!held) {
        return std::string();
    }
    untrusted_files::descriptor folder;
    std::string entry;
    std::string key;
    if (open_key(path, folder, entry, key) == 0 && key == held->key) {
        return std::string();
    }
    std::string directory;
    split_name(held->path, directory, entry);
    return directory + " is no longer the folder the run works in: it was moved or replaced while the run "
                       "worked, and what the run made stays in the folder it was";
}

}  // namespace module
}  // namespace kelvomar
