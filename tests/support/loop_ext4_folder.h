#pragma once
// A folder on an ext4 file system of its own, made in a file and mounted
// through a loop device, that a test freezes with fsfreeze: every change
// below it then waits in the kernel (the writer in state D, not interruptible)
// until the thaw.

#include <sys/types.h>

#include <string>

#include "tests/support/stallable_folder.h"

namespace kevra_test {

class LoopExt4Folder : public StallableFolder {
public:
    // Mounts a new, empty ext4 file system (a 64 MiB file below the sandbox's
    // scratch folder, through a loop device) at the existing folder `folder`.
    // Inside the sandbox only: the mount is private to its namespace.
    explicit LoopExt4Folder(std::string folder);

    // Thaws the file system if it is still frozen, then unmounts it (which
    // frees the loop device).
    ~LoopExt4Folder() override;

    LoopExt4Folder(const LoopExt4Folder&) = delete;
    LoopExt4Folder& operator=(const LoopExt4Folder&) = delete;

    std::string unavailable() const override { return unavailable_; }

    // Freezes it (fsfreeze --freeze); the Stall thaws it. A watcher process
    // thaws it too should this test process end without doing so.
    Stall stall() override;

    // True while a thread of `pid` is in state D (the writers that the freeze holds).
    bool holds(pid_t pid) const override;

    std::string state() const override;

private:
    void thaw();

    std::string folder_;
    std::string unavailable_;
    bool mounted_ = false;
    bool frozen_ = false;
    int watcher_pipe_ = -1;  // its end closes when this process ends
    pid_t watcher_ = -1;
};

}  // namespace kevra_test
