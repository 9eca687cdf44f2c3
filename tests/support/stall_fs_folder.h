#pragma once
// A folder served by the tests' own FUSE file system (the stall_fs program,
// tests/support/stall_fs/), which passes through to a backing folder and can
// stop answering changes: holding them whatever interrupts their callers (as
// a hard network mount whose server hangs), or answering an interrupted one
// with EINTR.

#include <sys/types.h>

#include <string>

#include "tests/support/stallable_folder.h"

namespace kevra_test {

class StallFsFolder : public StallableFolder {
public:
    // Mounts stall_fs at the existing folder `folder`, backed by a new folder
    // below the sandbox's scratch folder. `answer_interrupts`: a stall answers
    // an interrupted request with EINTR; otherwise it holds it until resumed.
    StallFsFolder(std::string folder, bool answer_interrupts);

    // Resumes any stall, ends the daemon (which unmounts), and unmounts
    // lazily what a daemon that would not end left behind.
    ~StallFsFolder() override;

    StallFsFolder(const StallFsFolder&) = delete;
    StallFsFolder& operator=(const StallFsFolder&) = delete;

    std::string unavailable() const override { return unavailable_; }
    Stall stall() override;

    // True while the file system holds a request (of any process: here only the run writes there).
    bool holds(pid_t pid) const override;

    // The control file's status line ("ignore held 1 total 3").
    std::string state() const override;

private:
    bool command(const std::string& word) const;
    bool mounted() const;

    std::string folder_;
    bool answer_interrupts_;
    std::string daemon_errors_;
    std::string unavailable_;
    pid_t daemon_ = -1;
};

}  // namespace kevra_test
