#pragma once
// The operations of the stalling file system: each passes through to the
// same path below a backing folder; those that change something first pass
// the stall gate. The file "/.stall-control" at the root is the control
// file: it reads as the gate's status and takes its commands when written.

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <string>

#include "tests/support/stall_fs/stall_gate.h"

namespace stall_fs {

// What every operation reaches through fuse_get_context()->private_data.
struct Mounted {
    std::string backing;  // the backing folder, an absolute path without a trailing '/'
    StallGate gate;
};

// The path of the control file, below the mount point.
constexpr const char* kControlPath = "/.stall-control";

// The operations table for fuse_main; its private data must be a Mounted.
const fuse_operations& passthrough_operations();

}  // namespace stall_fs
