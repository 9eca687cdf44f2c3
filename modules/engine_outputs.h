#ifndef KEVRA_MODULES_ENGINE_OUTPUTS_H
#define KEVRA_MODULES_ENGINE_OUTPUTS_H

// The files that the archive engine writes by path in the operation directory
// (the archive of an autonomous backup, the signature): each is made new by the
// run before the engine starts, root's with mode 0600, so that the engine writes
// into the run's own file and not through whatever another user put under its
// name; afterwards a file is reported only while it is still that file. A name
// the run reports without making a file there (the signature when none is
// asked for) must stay free: nothing may stand there before or after.
//
// Each name is kept with the folder the run holds it in, and every look at it,
// change and removal goes through that folder: what stands at the same path
// in a folder put in its place meanwhile is never touched.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "common/untrusted_files.h"

namespace kelvomar {
namespace module {

class engine_outputs {
public:
    // Makes the entry `entry` of the open folder `folder` new
    // (new_paths::make_new_file) and keeps it as one of the run's files,
    // named `path`. Empty, or why it can't be made, naming `path`.
    std::string make(const std::string& path, untrusted_files::descriptor folder, const std::string& entry);

    // Keeps `path` (the entry `entry` of `folder`) as a name the run reports
    // without making anything there. Empty when nothing stands there now,
    // else why not, naming `path`.
    std::string keep_free(const std::string& path, untrusted_files::descriptor folder, const std::string& entry);

    // Once the engine has ended: notes each name that no longer holds what the
    // run made there (or left free), and at once makes private (mode 0600) a
    // file of the run's user that stands in place of a file made here. Never throws.
    void engine_ended() noexcept;

    // Why `path` no longer holds the run's own private file made here (or,
    // for a name kept free, why it is no longer free); empty when it still
    // does, or when `path` is none of the names kept here.
    std::string problem(const std::string& path) const;

    // Removes every file made here that is still the file made, and what the
    // engine put in place of one in the same folder while the run held it (a
    // file of the run's user with a single link, made after the run's own);
    // forgets them all (a run that does not hand them on). Never throws.
    void remove_all() noexcept;

    // Forgets the files made here without removing them (they are handed on). Never throws.
    void hand_on() noexcept;

    // Tells `removed` the name of each file remove_all() has done with (the
    // keeper of what the run has at its names, which also names them among
    // what the run leaves behind), with why the run's own file could not be
    // removed (empty when it is gone, or no longer the run's).
    void when_removed(std::function<void(const std::string&, const std::string&)> removed)
    {
        removed_ = std::move(removed);
    }

private:
    struct output {
        std::string path;  // as reported
        untrusted_files::descriptor folder;
        std::string entry;
        struct stat made;     // the file made; unused for a name kept free
        bool free;            // nothing made, nothing may stand there
        std::string refused;  // why it was refused when the engine ended
    };
    std::string current_problem(const output& file) const;

    std::vector<output> files_;
    std::function<void(const std::string&, const std::string&)> removed_;
};

}  // namespace module
}  // namespace kelvomar

#endif
