// The logging configuration file: read by the first log record of a process,
// rewritten with the defaults when it is missing or incomplete.
#include <chrono>
#include <iostream>
#include <mutex>

#include "common/config_file.h"
#include "common/output_lines.h"
#include "common/hx_log_file.h"
#include "common/hx_log_stream.h"
#include "common/log_properties.h"
#include "common/running_time.h"
#include "common/stream_write.h"

namespace {

std::string& configured_path() {
    static std::string path = "/opt/kelvomar/etc/hx_logger.config";
    return path;
}

// Held while the configuration is read and applied, and while its path
// changes: records of other threads that come meanwhile wait for the level.
std::timed_mutex& config_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

constexpr std::chrono::milliseconds kConfigWaitSlice{100};

// Takes the configuration's lock. Once a termination is under way a record
// waits for it a bounded time only (counted in running time, as a write to a
// stream is): a reader stuck on the file's file system does not hold up the
// termination's records, which then go at the level set so far. False when
// it was not taken.
bool take_config_lock(std::unique_lock<std::timed_mutex>& lock) {
    kelvomar::running_time::budget bound(kelvomar::stream_write::kStalledStreamLimitMs);
    for (;;) {
        const bool bounded = kelvomar::stream_write::waits_bounded();
        if (bounded && !bound.left()) {
            return false;
        }
        const long long started = kelvomar::running_time::now_ms();
        if (lock.try_lock_for(kConfigWaitSlice)) {
            return true;
        }
        if (bounded) {
            bound.charge(started, static_cast<int>(kConfigWaitSlice.count()));
        }
    }
}

}  // namespace

const std::string& HxLogStream::config_path() { return configured_path(); }

void HxLogStream::set_config_path(const std::string& path) {
    const std::lock_guard<std::timed_mutex> lock(config_mutex());
    configured_path() = path;
    read_config_.store(true, std::memory_order_release);
}

void HxLogStream::read_config_once() {
    // A record made while this thread reads the file goes at the level set so far.
    static thread_local bool reading = false;
    if (reading) {
        return;
    }
    std::unique_lock<std::timed_mutex> lock(config_mutex(), std::defer_lock);
    if (!take_config_lock(lock)) {
        return;
    }
    if (!read_config_.load(std::memory_order_relaxed)) {
        return;  // another thread has read it meanwhile
    }
    reading = true;
    bool loaded = false;
    try {
        loaded = load_properties();
    } catch (...) {
        // treated as an unreadable file: the defaults follow
    }
    if (!loaded) {
        try {
            set_properties(HxLogLvl::Info, 1, 10);
        } catch (...) {
            // the record is still written, at the level set so far
        }
    }
    reading = false;
    read_config_.store(false, std::memory_order_release);
}

bool HxLogStream::load_properties() {
    try {
        const hx_config::ConfigFile config(configured_path());
        const hx_log_config::log_properties properties = hx_log_config::read_log_properties(config);
        global_log_level_.store(HxLogLvl::get_mask(properties.level), std::memory_order_relaxed);
        HxDestination::FileLogger::set_max_size(properties.max_size_mb);
        HxDestination::FileLogger::set_max_rotate(properties.max_rotate);
        return true;
    } catch (const hx_config::VariableAbsentException& absent) {
        kelvomar::output::print_error_line(std::string("Warning: HxLogStream config variable is absent: ") +
                                           absent.what());
    } catch (const hx_config::WrongConfigException& error) {
        kelvomar::output::print_error_line(std::string("Warning: HxLogStream config file is absent: ") + error.what());
    }
    return false;
}

void HxLogStream::set_properties(HxLogLvl::Level level, unsigned long max_size_mb,
                                 unsigned long max_rotate) {
    global_log_level_.store(HxLogLvl::get_mask(level), std::memory_order_relaxed);
    HxDestination::FileLogger::set_max_size(max_size_mb);
    HxDestination::FileLogger::set_max_rotate(max_rotate);

    hx_config::ConfigFile config;
    config.addComment("Logging level: Error, Warning, Info, Debug, Debug1, Debug2, Debug3, Debug4");
    config.addVariable("log_level", HxLogLvl::to_string(level));
    config.addComment("Maximum size of log file in Mb");
    config.addVariable("log_file_max_size", std::to_string(max_size_mb));
    config.addComment("Number of stored log file rotations, log file itself is not included");
    config.addVariable("log_file_max_rotate", std::to_string(max_rotate));
    try {
        config.save(configured_path());  // a failure to save is not reported
    } catch (...) {
    }
}
