// Failed writes of the program's output, noted where they happen and reported
// once per stream.
#include "common/output_failures.h"

#include <limits.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "common/hx_logger.h"
#include "common/output_lines.h"
#include "common/stream_write.h"

namespace kelvomar {
namespace output {

namespace {

// One per target: error is claimed once by compare-exchange and reported is exchanged once, so
// each stream gives at most one report.
struct failure {
    std::atomic<int> error{0};  // the first failure's errno; 0: none
    std::atomic<bool> reported{false};
};

// Indexed by the target enum's value, in its declared order: standard output, standard error, log
// file.
failure g_failures[3];
std::atomic<bool> g_protocol_lost{false};

// The log file given up for what stands at its name: written once by the
// first note (also in a signal handler), read once published.
enum refusal_state { kNone, kNoting, kNoted };
// kNoting marks a note whose copy is in progress; readers act only on kNoted, once the path and
// text are in place.
std::atomic<int> g_refusal{kNone};
std::atomic<bool> g_refusal_reported{false};
char g_refused_path[PATH_MAX];
const char* g_refused_what = "";

// Allocated and never destroyed, as is the path below, so reports made while the process exits
// still find them.
std::mutex& log_path_mutex()
{
    static std::mutex* instance = new std::mutex;
    return *instance;
}

std::string& failed_log_path()
{
    static std::string* instance = new std::string;
    return *instance;
}

// The report is an Error record, and writing it may fail again: that is noted,
// not reported a second time.
thread_local bool t_reporting = false;

std::string error_text(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::string report_text(target which, int error)
{
    switch (which) {
    case target::standard_output:
        if (error == ETIMEDOUT) {
            return "Standard output was not read for " +
                   std::to_string(stream_write::kStalledStreamLimitMs / 1000) +
                   " seconds while the module ends: it writes no more to it; its records stay in the log file";
        }
        return "Standard output can't be written: " + error_text(error) +
               "; the lines it should carry to the agent are lost";
    case target::standard_error:
        if (error == ETIMEDOUT) {
            return "Standard error was not read for " +
                   std::to_string(stream_write::kStalledStreamLimitMs / 1000) +
                   " seconds while the module ends: it writes no more to it";
        }
        return "Standard error can't be written: " + error_text(error);
    case target::log_file: {
        // The path is read under the same lock that note_failed_log_file_write writes it under.
        std::lock_guard<std::mutex> lock(log_path_mutex());
        if (error == ETIMEDOUT) {
            return "The log file " + failed_log_path() +
                   " is given up while the module ends (a record did not reach it in time, or the module's work "
                   "is stuck, perhaps in the log's file system): the remaining records go to standard output "
                   "and standard error only";
        }
        return "The log file " + failed_log_path() + " can't be written: " + error_text(error);
    }
    }
    return std::string();
}

}  // namespace

void note_failed_write(target which, int error, bool protocol) noexcept
{
    int none = 0;
    // Only the first failure is kept; an error of 0 is stored as EIO, since 0 means none.
    g_failures[static_cast<int>(which)].error.compare_exchange_strong(none, error == 0 ? EIO : error);
    if (protocol) {
        g_protocol_lost.store(true);
    }
}

void note_failed_log_file_write(const std::string& path, int error) noexcept
{
    try {
        std::lock_guard<std::mutex> lock(log_path_mutex());
        // The path is set only while no log-file failure is noted, so the report names the file of
        // the first one.
        if (g_failures[static_cast<int>(target::log_file)].error.load() == 0) {
            failed_log_path() = path;
        }
    } catch (...) {
        // The report then names no path.
    }
    note_failed_write(target::log_file, error, false);
}

void note_log_file_refused(const char* path, const char* what) noexcept
{
    int none = kNone;
    // Only the first caller moves kNone to kNoting; every later note, including one from a signal
    // handler, returns at once.
    if (!g_refusal.compare_exchange_strong(none, kNoting)) {
        return;
    }
    std::size_t i = 0;
    // Copied byte by byte, truncated to PATH_MAX - 1 characters and always terminated; a null path
    // yields an empty one.
    for (; path != nullptr && path[i] != '\0' && i + 1 < sizeof(g_refused_path); ++i) {
        g_refused_path[i] = path[i];
    }
    g_refused_path[i] = '\0';
    g_refused_what = what != nullptr ? what : "";
    g_refusal.store(kNoted);
}

const char* const kRefusalTexts[3] = {
    "The log file ", " is given up for this run: what stands at its name is ",
    ", and the log is written only to root's own regular file with one link there; the records go to standard "
    "output and standard error only"};

bool claim_refusal_report(const char*& path, const char*& what) noexcept
{
    // A note still being copied is not claimed, and the exchange lets only one caller, here or in
    // a signal handler's writer, take the report.
    if (g_refusal.load() != kNoted || g_refusal_reported.exchange(true)) {
        return false;
    }
    path = g_refused_path;
    what = g_refused_what;
    return true;
}

bool protocol_lost() noexcept
{
    return g_protocol_lost.load();
}

void report_failed_writes() noexcept
{
    if (t_reporting || inside_ordered_write()) {
        return;
    }
    // Set on this thread for the whole report, so when the Error record's own write fails and
    // calls back here, that call returns at once.
    t_reporting = true;
    try {
        for (const target which : {target::standard_output, target::standard_error, target::log_file}) {
            failure& f = g_failures[static_cast<int>(which)];
            const int error = f.error.load();
            // reported is exchanged only once error is set, so a failure noted after this pass is
            // still reported by a later one.
            if (error != 0 && !f.reported.exchange(true)) {
                HxLogStream(HxLogLvl::Error) << report_text(which, error) << std::endl;
            }
        }
        const char* path = nullptr;
        const char* what = nullptr;
        if (claim_refusal_report(path, what)) {
            HxLogStream(HxLogLvl::Error) << kRefusalTexts[0] << path << kRefusalTexts[1] << what << kRefusalTexts[2]
                                         << std::endl;
        }
    } catch (...) {
        // A report never fails its caller.
    }
    t_reporting = false;
}

}  // namespace output
}  // namespace kelvomar
