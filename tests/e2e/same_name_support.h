#pragma once
// For the tests of runs that meet at one name in the operation directory: a
// run held at its template clone by the stand-in (before the clone makes
// anything, the platform free for other runs meanwhile), the identity of the
// entry that stands at a name, and the Error record a refusal leaves.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/e2e/lock_signal_support.h"
#include "tests/support/platform_fixture.h"

namespace same_name {

// The next template clone waits `seconds` before it makes anything; the
// clones after it run at once. The wait cannot be cut short: it is a bound.
inline void hold_next_clone(const kevra_test::Platform& platform, int seconds)
{
    platform.fixture({"fault", "onetemplate", "clone", "--times", "1", "--hang-before", std::to_string(seconds)});
}

// Whether a template clone has been called within `seconds` (a held run has
// then reached its clone wait, with its staging directory made).
inline bool clone_called(const kevra_test::Platform& platform, double seconds)
{
    return lock_signal_test::wait_until(
        [&] {
            for (const std::string& call : platform.calls("onetemplate")) {
                if (kevra_e2e::contains(call, " clone ")) {
                    return true;
                }
            }
            return false;
        },
        seconds);
}

// The inode number of the entry at `path` (not followed when a link); 0 when nothing stands there.
// A file made anew at the name has another one on this sandbox's file systems, unless one is handed out again.
inline ino_t inode_of(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Whether a line of `log` is an Error record that holds every one of `pieces`.
inline bool error_record_with(const std::string& log, const std::vector<std::string>& pieces)
{
    for (const std::string& line : kevra_e2e::lines_of(log)) {
        bool all = kevra_e2e::contains(line, "Error: ");
        for (const std::string& piece : pieces) {
            all = all && kevra_e2e::contains(line, piece);
        }
        if (all) {
            return true;
        }
    }
    return false;
}

}  // namespace same_name
