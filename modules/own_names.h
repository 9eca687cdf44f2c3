#ifndef KEVRA_MODULES_OWN_NAMES_H
#define KEVRA_MODULES_OWN_NAMES_H

// The names a run makes files or directories under, held for as long as the
// run lives: before a name is made the run takes the inter-process lock of the
// name (a resource lock of the program and the path), so that what stands at a
// name whose lock no live process holds can only be a leftover of an earlier
// run, which is taken back (own_leftovers) with a Warning record; a name that a
// live run holds refuses the run as busy.

#include <string>
#include <vector>

#include "common/own_leftovers.h"
#include "modules/module_resource_lock.h"

namespace kelvomar {
namespace module {

class own_names {
public:
    // What hold() found; `unlocked` when the module runs without locks
    // (nothing is then held, and nothing may be taken back).
    enum class outcome { held, busy, failed, unlocked };

    // Takes and keeps the lock of the name `path` of the program `module`
    // without waiting. `busy` (with the busy record) when another process holds
    // it; `failed` (with an Error record) when no lock could be had.
    outcome hold(const std::string& module, const std::string& path);

    // True when `held` stops the run: another run holds the name (`busy`) or
    // no lock could be had (`failed`); hold wrote the record.
    static bool refuses(outcome held) { return held == outcome::busy || held == outcome::failed; }

    // Lets go of every lock held here, removing their files (the run's names
    // are cleaned up). Never throws.
    void release() noexcept;

    // Whether this run holds the lock of `path` (hold gave `held`).
    bool holds(const std::string& path) const;

    // The same name written as one text whatever the way it was given ("/d//x/", "/d/x").
    static std::string name_of(const std::string& path);

private:
    struct held_name {
        std::string path;
        resource_file_lock lock;
    };
    std::vector<held_name> names_;
};

// Removes what an earlier run left at `path` (own_leftovers::remove_leftover)
// with a Warning record naming it, `what` telling which of the run's files it
// is ("the signature file"). True when something was removed; whatever else
// stands there is left as it is for the caller's own refusal. Never throws.
bool take_back_leftover(const std::string& what, const std::string& path, own_leftovers::kind kind) noexcept;

}  // namespace module
}  // namespace kelvomar

#endif
