#ifndef KEVRA_COMMON_LOG_FILE_OPEN_H
#define KEVRA_COMMON_LOG_FILE_OPEN_H

// The one way the log file is opened. The log folder may be writable by
// another local user (a group, a sticky folder): what stands at the log's name
// is then whatever that user put there. The run appends only to a regular file
// of its own user with one link, told from the opened descriptor itself, and
// never follows a link, never waits on a FIFO or a device, never writes to
// another user's file.

#include <sys/stat.h>

namespace HxDestination {

// What stands at the log's name when the run does not use it.
enum class log_refusal {
    none,
    symbolic_link,
    folder,
    fifo,
    device,
    socket,
    another_users_file,
    second_link,
};

// What was found at the log's name. Exactly one holds: fd >= 0 (usable),
// refused != none (something stands there the run must not write; nothing
// was written or changed), or error != 0 (it could not be opened: a missing
// folder, a full or read-only file system).
struct log_open {
    int fd = -1;       // open for appending, close-on-exec
    bool made = false;  // the open made the file (empty, mode 0600)
    int error = 0;     // errno of the failed open
    log_refusal refused = log_refusal::none;
    struct stat status {};  // of the open file, when fd >= 0
};

// Opens the log file at `path` for appending. With `create`, a missing file is
// made by this call alone (O_EXCL, never through a link), mode 0600 whatever
// the umask or a default access control list. The file is used only when its
// descriptor shows a regular file of the run's user with one link; the open
// neither follows a link nor waits (a FIFO without a reader, a device).
// Async-signal-safe.
log_open open_log(const char* path, bool create) noexcept;

// How a record says what stood at the log's name ("a symbolic link", ...).
// Never null; async-signal-safe.
const char* refusal_text(log_refusal refused) noexcept;

// True when `status` describes a file the run writes its log to: a regular
// file of the run's user with one link.
bool own_log_file(const struct stat& status) noexcept;

}  // namespace HxDestination

#endif
