#ifndef KEVRA_COMMON_OUTPUT_FAILURES_H
#define KEVRA_COMMON_OUTPUT_FAILURES_H

// Writes of the program's output that failed: standard output (the agent's
// protocol lines among it), standard error and the log file. Each is noted
// where it fails (also in a signal handler) and reported later, in ordinary
// code, by one Error record per stream; a protocol line that did not reach the
// agent makes a run that would have succeeded fail.

#include <string>

namespace kelvomar {
namespace output {

enum class target { standard_output, standard_error, log_file };

// Notes that a write to `which` failed with the errno value `error`
// (ETIMEDOUT: the stream was given up, see common/stream_write.h);
// `protocol` when the text was one of the agent's protocol lines.
// Async-signal-safe.
void note_failed_write(target which, int error, bool protocol) noexcept;

// The same for the log file at `path`, whose name the report gives. Ordinary
// code only.
void note_failed_log_file_write(const std::string& path, int error) noexcept;

// Notes that the log file at `path` is given up for the run because what
// stands at its name is `what` (a static text, common/log_file_open.h); the
// first such note is reported. Async-signal-safe.
void note_log_file_refused(const char* path, const char* what) noexcept;

// The report of a log file given up for what stands at its name, made of
// kRefusalTexts[0] + path + kRefusalTexts[1] + what + kRefusalTexts[2].
extern const char* const kRefusalTexts[3];

// Claims the one report of a noted refusal for the caller: true (with the
// path and what stood there) only for the first caller after the note. For a
// signal handler's own writer, which makes the report where no ordinary code
// follows. Async-signal-safe.
bool claim_refusal_report(const char*& path, const char*& what) noexcept;

// True once a protocol line did not reach standard output.
bool protocol_lost() noexcept;

// Writes one Error record for each stream whose failure has not been
// reported yet (standard output's to the log file, the log file's to standard
// error, as records are routed), and one for a log file given up for what
// stands at its name. Does nothing inside the writing of a record
// or a line, where it would write into itself; never fails.
void report_failed_writes() noexcept;

}  // namespace output
}  // namespace kelvomar

#endif
