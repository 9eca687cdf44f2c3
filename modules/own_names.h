#ifndef KEVRA_MODULES_OWN_NAMES_H
#define KEVRA_MODULES_OWN_NAMES_H

// The names a run makes files or directories under, held for as long as the
// run lives. A name is an entry of a directory: the directory's identity
// (device and inode of the folder, opened without following a last link and
// kept open while the name is held, so that its identity is not given to
// another) and the entry's name, whatever spelling of the folder the run was
// given ("//d", "/l/../d", a link or bind mount of d: one name). Before a name
// is made the run takes the inter-process lock of that name (a resource lock
// of the program); a name a live run holds refuses the run as busy.
//
// The lock file of a name records the identity of the entry the run made
// there, until the run removes it or hands it on (reports it, keeps it for
// the next run on purpose): when the lock file is removed at the end of the
// run the record goes with it. So a record found when the lock is taken was
// left by a run that died, and only the entry it names, while it is still
// that entry, is that run's leftover and may be taken back (with a Warning
// record). Anything else at the name (a finished result, another's file) is
// never taken back: the caller refuses it.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/own_leftovers.h"
#include "common/untrusted_files.h"
#include "modules/module_resource_lock.h"

namespace kelvomar {
namespace module {

class own_names {
public:
    // What hold() found; `unlocked` when nothing is held: the module runs
    // without locks, or the directory of the name does not exist (nothing can
    // stand there). Nothing is taken back then.
    enum class outcome { held, busy, failed, unlocked };

    own_names() = default;
    own_names(const own_names&) = delete;
    own_names& operator=(const own_names&) = delete;
    // Lets go of every name (release).
    ~own_names() { release(); }

    // Takes and keeps the lock of the name `path` of the program `module`
    // without waiting. `busy` (with the busy record) when another process holds
    // it; `failed` (with an Error record) when no lock could be had.
    outcome hold(const std::string& module, const std::string& path);

    // Holds every name of `paths` in one fixed order (that of their keys), so
    // that of two runs wanting some of the same names at once one gets them
    // all; the first outcome that refuses, or `unlocked` when one was not
    // held, otherwise `held`.
    outcome hold_all(const std::string& module, const std::vector<std::string>& paths);

    // True when `held` stops the run: another run holds the name (`busy`) or
    // no lock could be had (`failed`); hold wrote the record.
    static bool refuses(outcome held) { return held == outcome::busy || held == outcome::failed; }

    // Lets go of every lock held here, removing their files with what they
    // recorded (the run's names are cleaned up); the lock file of a name whose
    // dead run's leftover is still there, untouched, stays with its record for
    // the next run. Never throws.
    void release() noexcept;

    // Whether this run holds the name of `path`.
    bool holds(const std::string& path) const;

    // Records in the lock file of the held name `path` the identity of the
    // entry now standing there, which the run has just made. Never throws.
    void made(const std::string& path) noexcept;

    // Clears that record: the run removed the entry, or hands it on. Never throws.
    void gone(const std::string& path) noexcept;

    // Why the entry at the held name `path` is not an earlier run's leftover
    // of kind `what`: empty when it is the entry that a run which died
    // recorded there and still passes own_leftovers' rule.
    std::string leftover_problem(const std::string& path, own_leftovers::kind what) const;

    // Removes the leftover of an earlier run at `path` (leftover_problem empty)
    // with a Warning record naming it, `what` telling which of the run's files
    // it is ("the signature file"). True when it was removed; whatever else
    // stands there is left as it is for the caller's own refusal. Never throws.
    bool take_back(const std::string& what, const std::string& path, own_leftovers::kind kind) noexcept;

    // The same name written as one text whatever the way it was given ("/d//x/", "/d/x").
    static std::string name_of(const std::string& path);

private:
    struct identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool none() const { return device == 0 && inode == 0; }
    };
    struct held_name {
        std::string path;   // as the run spells it (name_of)
        std::string entry;  // the entry's name in its folder
        std::string key;    // "<device>:<inode>/<entry>" of the folder
        untrusted_files::descriptor folder;
        resource_file_lock lock;
        identity left;  // what a run that died recorded here; none once taken back or replaced (mutex_)
    };
    using held_ptr = std::shared_ptr<held_name>;

    // The held name of `path` (by its text, else by its key); null when none.
    held_ptr find(const std::string& path) const;
    // The identity of the entry at the held name, none when nothing stands there.
    static identity entry_identity(const held_name& name);
    static identity parse_record(const std::string& text);

    // What a dead run recorded at `held`, none when it no longer counts.
    identity left_of(const held_name& held) const;
    void forget_left(held_name& held);

    mutable std::mutex mutex_;  // guards names_ and each `left`: no file is touched under it
    std::vector<held_ptr> names_;
};

}  // namespace module
}  // namespace kelvomar

#endif
