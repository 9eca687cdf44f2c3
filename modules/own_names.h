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
// there (entry_identity: one that an entry made later at the same inode
// number does not repeat), until the run removes it or hands it on (reports
// it, keeps it for the next run on purpose): when the lock file is removed at
// the end of the run the record goes with it. So a record found when the lock
// is taken was left by a run that died, and only the entry it names, while it
// is still that entry, is that run's leftover and may be taken back (with a
// Warning record). Anything else at the name (a finished result, another's
// file) is never taken back: the caller refuses it.
//
// Every removal and replacement at a held name goes through the folder held,
// never through a path: a folder moved away under the run, and another made
// at its path, keeps the run's hands off what stands in the new one.
//
// What the run has at each held name is known here and nowhere else: nothing
// yet, an entry being made, the entry it made (its identity), an entry it
// found there and uses, or nothing any more (removed, or handed on). Every
// clean-up asks here: a name removed or handed on is never removed again, a
// removal of the run's own takes only the entry the run made (by its
// identity), and an entry whose removal failed stays named among what the run
// leaves behind (common/leftovers), with a Warning that says why.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/entry_identity.h"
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
    // without waiting; with an empty `module` (a module without locks) only
    // keeps track of the name and gives `unlocked`. `busy` (with the busy record) when another process holds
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

    // Marks the held name `path` as being made, before the run makes its
    // entry: a clean-up that comes before made() leaves what stands there as
    // it is (it may not be the run's) and names it among what is left
    // behind, as `what` ("the directory"). Never throws.
    void making(const std::string& path, const std::string& what) noexcept;

    // Records in the lock file of the held name `path` the identity of the
    // entry now standing there, which the run has just made. Never throws.
    void made(const std::string& path) noexcept;

    // The run uses the entry it found at the held name `path` as it is (it
    // did not make it): its identity is kept for the close's removal
    // (remove_used), never recorded for a later run. Never throws.
    void used(const std::string& path) noexcept;

    // Clears that record: the run removed the entry, or hands it on; nothing
    // at the name is removed by this run from here on. Never throws.
    void gone(const std::string& path) noexcept;

    // The run could not remove the entry it made at `path`, `error` saying
    // why: a Warning record says so; it stays named among what is left behind
    // and recorded for a later run, and this run does not remove it again. Never throws.
    void removal_failed(const std::string& path, const std::string& error) noexcept;

    // Whether the run has made, or is making, an entry at `path` that it has
    // neither removed nor handed on.
    bool has_own(const std::string& path) const;

    // Why the entry at the held name `path` is not an earlier run's leftover
    // of kind `what`: empty when it is the entry that a run which died
    // recorded there and still passes own_leftovers' rule.
    std::string leftover_problem(const std::string& path, own_leftovers::kind what) const;

    // Removes the leftover of an earlier run at `path` (leftover_problem empty)
    // with a Warning record naming it, `what` telling which of the run's files
    // it is ("the signature file"). True when it was removed; whatever else
    // stands there is left as it is for the caller's own refusal. Never throws.
    bool take_back(const std::string& what, const std::string& path, own_leftovers::kind kind) noexcept;

    // Removes the entry this run made at the held name `path` (made(), and
    // still that entry) through the folder held, with all it holds, and
    // clears the record. True when it is gone, or the run has nothing of its
    // own there (never made, removed, handed on); false with a Warning that
    // says why when it stays (it is then named among what is left behind),
    // or when what stands there is not the entry the run made (left as it
    // is). Never throws.
    bool remove_own(const std::string& path) noexcept;

    // As remove_own for the entry the run made or uses (used()) at `path`,
    // for the close that is done with it; false with why in `error` (the
    // caller reports it). Never throws.
    bool remove_used(const std::string& path, std::string& error) noexcept;

    // Removes whatever stands at the held name `path` through the folder
    // held (the caller has judged it), with all it holds. True when it is
    // gone; false with why not in `error`, also when the name is not held.
    bool remove_entry(const std::string& path, std::string& error) noexcept;

    // A descriptor of the folder of `path` and the entry's name in it: the
    // folder held for a held name, else the folder the path reaches now
    // (never through a link at its last step). False with errno's text in `error`.
    bool folder_of(const std::string& path, untrusted_files::descriptor& folder, std::string& entry,
                   std::string& error) const;

    // Why `path` no longer reaches the folder held for it (the folder was
    // moved or replaced while the run worked); empty when it does, or when
    // the name is not held.
    std::string moved_problem(const std::string& path) const;

    // The same name written as one text whatever the way it was given ("/d//x/", "/d/x").
    static std::string name_of(const std::string& path);

private:
    // What the run has at a held name (mutex_).
    enum class status { nothing, making, made, used, gone };

    struct held_name {
        std::string path;   // as the run spells it (name_of)
        std::string entry;  // the entry's name in its folder
        std::string key;    // "<device>:<inode>/<entry>" of the folder
        untrusted_files::descriptor folder;
        resource_file_lock lock;
        entry_identity left;  // what a run that died recorded here; none once taken back or replaced (mutex_)
        entry_identity mine;  // what this run made here and still records (mutex_)
        bool locked = false;  // an inter-process lock is held (a module without locks only tracks names)
        status state = status::nothing;  // (mutex_)
        std::string what;     // how the left-behind records name the entry ("the directory") (mutex_)
        std::string failure;  // why its last removal failed, empty when none (mutex_)
    };
    using held_ptr = std::shared_ptr<held_name>;

    // The held name of `path` (by its key, else by its text); null when none.
    held_ptr find(const std::string& path) const;
    // The identity of the entry at the held name, none when nothing stands there.
    static entry_identity entry_of(const held_name& name);
    // "/proc/self/fd/N/<entry>": the entry reached through the folder held.
    static std::string reached(const held_name& name);

    // Which entry a removal at a held name takes: only the leftover a dead
    // run recorded, only the run's own (made), the run's own or the one it
    // uses, or whatever stands there.
    enum class removal { leftover, own, used, any };
    // Removes the entry at the held name `path` through a descriptor of its
    // folder when it is the one `which` asks for, and clears the record.
    // True when it is gone; false with why not in `error`.
    bool remove_through_folder(const std::string& path, removal which, std::string& error);

    // What a dead run recorded at `held`, none when it no longer counts.
    entry_identity left_of(const held_name& held) const;
    entry_identity mine_of(const held_name& held) const;
    // Sets what `held` records (none: nothing), in its lock file too, and
    // what the run has there.
    void record(held_name& held, const entry_identity& made, status state);
    // Keeps the left-behind records of `held` up to date with its state.
    static void note_left_behind(const held_name& held, status state, const std::string& what);

    mutable std::mutex mutex_;  // guards names_ and each `left`: no file is touched under it
    std::vector<held_ptr> names_;
};

}  // namespace module
}  // namespace kelvomar

#endif
