#ifndef KEVRA_COMMON_OWN_LEFTOVERS_H
#define KEVRA_COMMON_OWN_LEFTOVERS_H

// What an earlier run of the program, ended before its clean-up (a SIGKILL),
// may have left at one of the names the run makes, and taking it back. Only
// what the run can tell from anything else is a leftover: a regular file of the
// run's user with a single link (an empty one, where a file with data is a
// finished result), or a private real directory of the run's user (never a
// link), standing in a directory that the run works in (operation_directory_problem)
// and that no other user can write to at all (a sticky directory is not enough).
// That no live run holds the name, that a run which died made the entry (its
// lock recorded it), and its removal through the folder held, are for the
// caller (own_names). Nothing here throws or logs.

#include <string>

namespace kelvomar {
namespace own_leftovers {

// What kind of entry the run makes at a name.
enum class kind {
    file,        // a regular file, whatever it holds
    empty_file,  // a regular file that an earlier run left only while it is empty
    directory    // a private directory, removed with everything in it
};

// Why the entry at `path` is not a leftover of the run's own of kind `what`:
// empty when it is one, else e.g. "/d/x: a symbolic link stands there".
// Also not empty when nothing stands there. `reached` is the path the entry
// is examined through (the folder a run holds: "/proc/self/fd/N/x"), `path`
// its name in what is said; the directory that holds it is judged by `path`.
std::string leftover_problem(const std::string& path, const std::string& reached, kind what);

}  // namespace own_leftovers
}  // namespace kelvomar

#endif
