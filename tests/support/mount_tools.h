#pragma once
// What the tests' own mounts share: the system's tools by name, whether a
// folder is a mount point of this namespace, and a helper process started
// with chosen standard descriptors and nothing else of the test's.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kevra_test {

// The path of a system tool ("mount", "fsfreeze", "mkfs.ext4") in the usual
// folders of programs, or "" when there is none.
std::string system_tool(const std::string& name);

// True when `folder` is a mount point in this mount namespace, of a file
// system type that starts with `type` ("ext4", "fuse").
bool mounted_at(const std::string& folder, const std::string& type);

// Starts `argv` (argv[0] a path) with standard input `in` (-1: /dev/null),
// standard output and error appended to `log`, no other descriptor of this
// process, and only PATH in its environment. Returns its pid, or -1.
pid_t start_helper(const std::vector<std::string>& argv, int in, const std::string& log);

// Waits up to `seconds` for child `pid` to end; true when it did (it is reaped).
bool reaped_within(pid_t pid, double seconds);

// The sandbox's private scratch folder ($KEVRA_SANDBOX_ROOT), or "".
std::string sandbox_scratch();

}  // namespace kevra_test
