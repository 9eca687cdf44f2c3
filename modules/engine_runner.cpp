/*
 * Runs the archive engine as a shell command through a pipe, sorts its output lines and turns its
 * end status into success or failure. run_engine_command starts the command with the given
 * inherited descriptors and has read_engine_lines split the stream at each newline or carriage
 * return. handle_line then records the engine's process id, keeps the result line and gathers
 * every other line into output. Closing the pipe waits for the engine before the status is
 * decoded, and the shared pid is reset to 0 at that point. The remaining helpers build command
 * text, and three of the HxModuleUniversal members forward to them.
 */
#include "modules/engine_runner.h"

#include "modules/hx_module_universal.h"

#include "common/hx_logger.h"
#include "common/shell_quote.h"
#include "common/termination.h"
#include "common/output_lines.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace kelvomar {
namespace module {

namespace {

// Logged as the prefix of the messages below, so they read as coming from run_hxfd_command.
const char kSignature[] =
    "bool HxModuleUniversal::run_hxfd_command(const std::string&, std::string&, pid_t&, std::string&)";

bool starts_with(const std::string& line, const std::string& prefix)
{
    // A line shorter than the prefix compares only the characters it has and so does not match.
    return line.compare(0, prefix.size(), prefix) == 0;
}

void echo(const std::string& line)
{
    kelvomar::output::print_line(line);
}

// Handles one completed engine line; throws when a process-id line holds no number.
void handle_line(const std::string& line, std::string& output, std::atomic<pid_t>& pid, std::string& result)
{
    static const std::string kPid = "HXFD PID: ";
    static const std::string kResults[] = {"Packed: ", "Unpacked: ", "Transferred: "};
    if (starts_with(line, kPid)) {
        // stoi throws on a value without leading digits, such as "HXFD PID: x", and
        // run_engine_command catches that as a read failure; the atomic store lets the pid be read
        // elsewhere while reading goes on.
        pid = static_cast<pid_t>(std::stoi(line.substr(kPid.size())));
        echo(line);
        return;
    }
    // The first matching prefix wins, and a later result line overwrites an earlier one: "Packed:
    // 12 MB" leaves result as "12 MB".
    for (const std::string& prefix : kResults) {
        if (starts_with(line, prefix)) {
            result = line.substr(prefix.size());
            echo(line);
            return;
        }
    }
    // Other lines are not echoed, only gathered, each ending in a newline.
    output += line;
    output += "\n";
}

}  // namespace

// A "\r\n" pair ends a line at "\r" and then ends an empty one at "\n", which adds a bare newline
// to output.
void read_engine_lines(FILE* pipe, std::string& output, std::atomic<pid_t>& pid, std::string& result)
{
    std::string line;
    for (;;) {
        // Cleared so that errno after a failing fgetc tells only of that read.
        errno = 0;
        const int c = std::fgetc(pipe);
        if (c == EOF) {
            // EOF without the error flag is the engine closing its output, the normal end.
            if (!std::ferror(pipe))
                break;
            // A handled signal (a stop or continue forwarded to the engine) interrupts
            // the read without ending the engine's output: read on.
            if (errno == EINTR) {
                std::clearerr(pipe);
                continue;
            }
            throw std::runtime_error(std::string("reading the engine's output failed: ") +
                                     std::strerror(errno));
        }
        if (c == '\n' || c == '\r') {
            handle_line(line, output, pid, result);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
}

namespace {

// Decodes the status word of the finished engine: true for exit 0 and 100.
bool decode_engine_status(int status, bool& data_incomplete)
{
    HxLogStream(HxLogLvl::Debug) << "hxfd process status 0x" << std::hex << status << std::dec
                                 << "." << std::endl;
    // In the wait status word the low seven bits hold a terminating signal, bit 0x80 a core dump,
    // a low byte of 0x7f a stop, and bits 8 to 15 the exit code or stop signal.
    const int low7 = status & 0x7f;
    // Low seven bits from 1 to 126 mean the engine was killed by that signal; 127 is left to the
    // stop check below.
    if (low7 >= 1 && low7 <= 126) {
        HxLogStream(HxLogLvl::Warning) << "hxfd process terminates with 0x" << std::hex << low7
                                       << std::dec << " signal." << std::endl;
        if (status & 0x80)
            HxLogStream(HxLogLvl::Warning) << "core dump occured." << std::endl;
        return false;
    }
    if ((status & 0xff) == 0x7f) {
        HxLogStream(HxLogLvl::Warning) << "hxfd process stops with 0x" << std::hex
                                       << ((status >> 8) & 0xff) << std::dec << " signal."
                                       << std::endl;
        return false;
    }
    // Only low7 of 0 passes; for example status 0xff, with low7 127 but a low byte other than
    // 0x7f, lands here.
    if (low7 != 0) {
        HxLogStream(HxLogLvl::Warning) << "hxfd process unknown exit." << std::endl;
        return false;
    }
    // Status 0x6400 gives code 100, which is accepted with data_incomplete set.
    const int code = (status >> 8) & 0xff;
    HxLogStream(HxLogLvl::Debug) << "hxfd process exits with 0x" << std::hex << code << std::dec
                                 << " status." << std::endl;
    switch (code) {
    case 0:
        return true;
    case 1:
        HxLogStream(HxLogLvl::Warning) << "hxfd finished with an error flag" << std::endl;
        return false;
    case 100:
        HxLogStream(HxLogLvl::Warning) << "hxfd finished with a defect flag" << std::endl;
        data_incomplete = true;
        return true;
    default:
        // Exit codes other than 0, 1 and 100 fail with only the debug line above.
        return false;
    }
}

}  // namespace

bool run_engine_command(const std::string& command, std::string& output, std::atomic<pid_t>& pid,
                        std::string& result, bool& data_incomplete, const std::vector<int>& inherited)
{
    HxLogStream(HxLogLvl::Info) << kSignature << ":hxfd command: " << command << std::endl;
    // Output already buffered in this process is flushed before the command starts, so it is not
    // written after the engine's.
    kelvomar::output::flush_standard_streams();
    // Once the run is being terminated the engine is not started.
    kelvomar::termination::command_pipe pipe(command, inherited);
    // On a failed start output, pid and result are left as they were.
    if (pipe.stream() == nullptr) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": couldn't start OS command: " << command
                                     << std::endl;
        return false;
    }
    bool read_failed = false;
    // A failed read or a malformed pid line only marks the failure, so the pipe is still closed
    // below.
    try {
        read_engine_lines(pipe.stream(), output, pid, result);
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": " << e.what() << std::endl;
        read_failed = true;
    }
    // Close the pipe in every case: this waits for the engine, so no clean-up that
    // follows can run while it still works, and no stale pid is left to be signalled.
    const int status = pipe.close();
    pid = 0;
    // The exit status is not looked at once reading failed, so a clean exit does not turn lost
    // output into success.
    if (read_failed)
        return false;
    try {
        // Exit 100 returns true yet sets data_incomplete, so callers need both values.
        return decode_engine_status(status, data_incomplete);
    } catch (const std::exception& e) {
        HxLogStream(HxLogLvl::Error) << kSignature << ": " << e.what() << std::endl;
        return false;
    }
}

// Modes 1 to 4 map to the engine's words; any other value gives an error sentence instead, for
// example 7 gives "Wrong or deprecated compression type: 7".
std::string engine_compress_word(unsigned int mode)
{
    switch (mode) {
    case 1: return "None";
    case 2: return "fast";
    case 3: return "optimal";
    case 4: return "best";
    default: return "Wrong or deprecated compression type: " + std::to_string(mode);
    }
}

std::string engine_flags_argument(const std::vector<std::string>& names,
                                  const std::map<std::string, std::string>& flags)
{
    std::string list;
    // The list follows the order of names, not the map's order, and skips names with no flag:
    // names a, b with only b set to 2 give the list "b:2".
    for (const std::string& name : names) {
        const auto found = flags.find(name);
        if (found == flags.end())
            continue;
        if (!list.empty())
            list += ",";
        list += name + ":" + found->second;
    }
    // With no flag set no -e argument is added, not even an empty one.
    if (list.empty())
        return std::string();
    // The comma list is quoted as one shell word, since flag values go into a command line.
    return " -e " + kelvomar::shell_quote(list);
}

const std::vector<std::string>& engine_flag_names()
{
    static const std::vector<std::string> names = {
        "worker_parallelism", "network_parallelism", "enable_multithreading",
        "enable_flexible_dedup"};
    return names;
}

}  // namespace module
}  // namespace kelvomar

// ---- The members of the module that run the engine -----------------------

bool HxModuleUniversal::run_hxfd_command(const std::string& command, std::string& output,
                                         std::atomic<pid_t>& hxfd_pid,
                                         std::string& result)
{
    // data_incomplete_ is the module's own member, so an exit code of 100 marks the module itself.
    return kelvomar::module::run_engine_command(command, output, hxfd_pid, result, data_incomplete_);
}

std::string HxModuleUniversal::compress_mode_str(unsigned int mode)
{
    return kelvomar::module::engine_compress_word(mode);
}

std::string HxModuleUniversal::get_task_secret()
{
    // An empty task id is only logged, and the path is still returned, ending in "task_secret_".
    if (options_.task_id.empty())
        HxLogStream(HxLogLvl::Error) << "Task ID is empty" << std::endl;
    return "/opt/kelvomar/var/tasks//task_secret_" + options_.task_id;
}

void HxModuleUniversal::add_hxfd_options_to_command(std::string& command) const
{
    // Appends nothing when no listed flag is set, so the command stays as it was.
    command += kelvomar::module::engine_flags_argument(hxfd_flag_names_, hxfd_flags_);
}
