#pragma once
// A story told in a forked child process, so that what it changes in the
// process (its limits, its mounts) goes with the child: it may get a mount
// namespace of its own, and what it reports comes back as text.

#include <functional>
#include <string>

namespace kevra_test {

struct ChildReport {
    bool ended = false;        // the child returned from the story (no crash, no deadline)
    bool unavailable = false;  // what the story needs could not be made; `text` says why
    std::string text;          // what the story returned ("" when everything held), or why it failed
};

// Runs `story` in a forked child that is killed after `seconds`, in a mount
// namespace of its own (private: its mounts reach no other) when `own_mounts`.
// An exception the story throws is reported as its text.
ChildReport tell_in_child(const std::function<std::string()>& story, bool own_mounts, unsigned seconds);

}  // namespace kevra_test
