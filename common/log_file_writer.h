#ifndef KEVRA_COMMON_LOG_FILE_WRITER_H
#define KEVRA_COMMON_LOG_FILE_WRITER_H

// The writes of the log file, made by a thread of their own. A log folder on a
// file system that stops answering (frozen, a FUSE or NFS server that hangs)
// holds a write there in a call no signal interrupts; the thread that asked
// for the write only waits for it. Until a termination is under way it waits
// as long as the write takes (a slow log may hold the run); from then on a
// bounded time of running time only, and a write that has not completed by
// then gives the log file up for the rest of the run: later records go to the
// standard streams only, and the handlers' records skip the log file too.

#include <functional>

namespace kelvomar {
namespace log_file_writer {

// How long, once a termination is under way, a record waits for the log file.
constexpr int kStalledLogLimitMs = 3000;

// Runs `append` (which writes one record to the log file and returns 0, or an
// errno value) on the log file's thread and waits for it as said above.
// Returns what it returned; ETIMEDOUT when it did not complete in time (the
// log file is then given up) or when the log file was given up before.
// `append` must own what it uses: it may run on after this call returned.
int run(std::function<int()> append) noexcept;

// Gives the log file up for the rest of the run: a termination goes on
// without a worker that may be stuck in the log's file system. Async-signal-safe.
void give_up() noexcept;

// True once the log file has been given up. Async-signal-safe.
bool given_up() noexcept;

// Gives the log file up for the rest of the run because what stands at its
// name is not a file the run writes to (common/log_file_open.h); the one
// record that says so is the opener's. Async-signal-safe.
void give_up_refused() noexcept;

// True when the log file was given up for what stands at its name.
// Async-signal-safe.
bool refused() noexcept;

}  // namespace log_file_writer
}  // namespace kelvomar

#endif
