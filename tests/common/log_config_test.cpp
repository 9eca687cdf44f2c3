// The logging configuration file read by the first record of a process.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/hx_logger.h"
#include "tests/support/default_log_config.h"
#include "tests/support/path_files.h"

namespace fs = boost::filesystem;
using HxDestination::FileLogger;

namespace {

using kevra_test::read_file;

// The text the logging configuration holds by default; TearDown writes it back, and cases that
// find a key missing expect the file to be rewritten to exactly this text.
const char* const kDefaultFile = kevra_test::kDefaultLogConfig;

// A sink that drops every record, so a record here serves only to trigger the reading of the
// configuration.
class Discard : public HxDestination::HxLogger {
protected:
    int write_log_impl(const std::string&) override { return 0; }
};

// Counts the records that reach it.
class Counting : public HxDestination::HxLogger {
public:
    // Holds a reference to the caller's counter, so the counter must outlive every record that
    // uses this sink; the counter is atomic because several threads write through such sinks at
    // once.
    explicit Counting(std::atomic<int>& written) : written_(written) {}

protected:
    int write_log_impl(const std::string&) override {
        ++written_;
        return 0;
    }

private:
    std::atomic<int>& written_;
};

// A record that the configured level may or may not let through.
void first_record(HxLogLvl::Level level = HxLogLvl::Debug4) {
    // Debug4 is the most verbose level these tests use, so whether the record passes depends on
    // the configured level; reading the file does not depend on it.
    HxLogStream(level, std::make_unique<Discard>()) << "x" << std::endl;
}

class LogConfig : public ::testing::Test {
protected:
    // Each test gets a directory of its own, so one test's configuration file never meets
    // another's.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-logconfig-%%%%-%%%%");
        fs::create_directories(dir_);
        path_ = (dir_ / "hx_logger.config").string();
        HxLogStream::clear_loggers();
    }
    // Order matters: the path is set again so the next record reads the file, the default text is
    // written first so that read finds every key and warns nothing, and the directory goes only
    // after the record has read from it.
    void TearDown() override {
        HxLogStream::set_config_path(path_);
        std::ofstream(path_) << kDefaultFile;
        first_record();  // back to Info, 1 MiB, 10 for the tests that follow
        fs::remove_all(dir_);
    }

    // Points the configuration at `text` (nullptr: no file), runs the first
    // record and returns what it wrote to standard error.
    std::string read_config(const char* text) {
        // A null text leaves no file at all; the test loop removes any earlier file before
        // calling.
        if (text != nullptr) {
            std::ofstream(path_, std::ios::binary) << text;
        }
        HxLogStream::set_config_path(path_);
        // Level Error and limits of 77 are set as markers: after the record, any value that is
        // still Error or 77 was neither read from the file nor reset to the defaults.
        HxLogStream::set_global_log_level(HxLogLvl::Error);
        FileLogger::set_max_size(77);
        FileLogger::set_max_rotate(77);
        testing::internal::CaptureStderr();
        first_record();
        return testing::internal::GetCapturedStderr();
    }

    fs::path dir_;
    std::string path_;
};

// One configuration text and everything the first record should leave behind.
struct ConfigCase {
    const char* title;
    const char* text;  // nullptr: no file
    // The level as a bit mask: in these cases Warning gives 3, Info 7, Debug 15, Debug1 31 and
    // Debug2 63.
    std::uint32_t mask;
    // The file gives megabytes and this field holds bytes: "log_file_max_size 5" gives 5 * 1048576
    // = 5242880.
    std::uint64_t max_size;
    std::uint64_t max_rotate;
    const char* warning;   // the line on standard error, "" for none
    bool rewritten;        // the file then holds the default text
};

const char* const kFull = "log_level Debug2\nlog_file_max_size 5\nlog_file_max_rotate 3\n";

// When any of the three keys is missing, all three defaults are applied (mask 7, 1 MiB, 10) and
// the file is rewritten. A level that is unknown, empty or differs in case reads as Info, the
// limits are still taken and the file stays. A number stops at its first non-digit ("12MB" gives
// 12 MiB), and a non-number or a negative number gives 0.
const ConfigCase kCases[] = {
    {"complete file", kFull, 63, 5 * 1048576ull, 3, "", false},
    {"comments and other keys are kept",
     "# mine\nlog_file_max_rotate 4\nother x\nlog_level Warning\nlog_file_max_size 2\n", 3,
     2 * 1048576ull, 4, "", false},
    {"missing file", nullptr, 7, 1048576, 10, "file is absent: Can't open file '", true},
    {"level only", "log_level Debug\n", 7, 1048576, 10, "variable is absent: log_file_max_size\n",
     true},
    {"no rotation count", "log_level Debug\nlog_file_max_size 4\n", 7, 1048576, 10,
     "variable is absent: log_file_max_rotate\n", true},
    {"no level", "log_file_max_size 4\nlog_file_max_rotate 4\n# note\n", 7, 1048576, 10,
     "variable is absent: log_level\n", true},
    {"empty file", "", 7, 1048576, 10, "variable is absent: log_level\n", true},
    {"unknown level means Info", "log_level Verbose\nlog_file_max_size 2\nlog_file_max_rotate 2\n",
     7, 2 * 1048576ull, 2, "", false},
    {"level names are case-sensitive", "log_level debug\nlog_file_max_size 2\nlog_file_max_rotate 2\n",
     7, 2 * 1048576ull, 2, "", false},
    {"empty level means Info", "log_level\nlog_file_max_size 2\nlog_file_max_rotate 2\n", 7,
     2 * 1048576ull, 2, "", false},
    {"white space around the level", "log_level \f Debug1 \v\nlog_file_max_size 2\nlog_file_max_rotate 2\n",
     31, 2 * 1048576ull, 2, "", false},
    {"inner blanks are compressed, not removed",
     "log_level De bug\nlog_file_max_size 2\nlog_file_max_rotate 2\n", 7, 2 * 1048576ull, 2, "",
     false},
    {"mask names", "log_level WarningMask\nlog_file_max_size 2\nlog_file_max_rotate 2\n", 3,
     2 * 1048576ull, 2, "", false},
    {"non-numeric limits are 0", "log_level Info\nlog_file_max_size abc\nlog_file_max_rotate x7\n", 7,
     0, 0, "", false},
    {"numbers end at the first other character",
     "log_level Info\nlog_file_max_size 12MB\nlog_file_max_rotate 3 rotations\n", 7,
     12 * 1048576ull, 3, "", false},
    {"negative numbers are not numbers", "log_level Info\nlog_file_max_size -1\nlog_file_max_rotate -2\n",
     7, 0, 0, "", false},
};

TEST_F(LogConfig, FirstRecordAppliesTheFileOrWritesTheDefaults) {
    for (const auto& c : kCases) {
        // Without this, the missing-file case would find the file that the case before it left.
        fs::remove(path_);
        const std::string warning = read_config(c.text);
        EXPECT_EQ(HxLogStream::global_log_level(), c.mask) << c.title;
        EXPECT_EQ(FileLogger::max_size(), c.max_size) << c.title;
        EXPECT_EQ(FileLogger::max_rotate(), c.max_rotate) << c.title;
        if (*c.warning == '\0') {
            EXPECT_EQ(warning, "") << c.title;
        } else {
            // A warning must start with the fixed prefix, contain the case's fragment, and be
            // exactly one line with its newline at the end.
            EXPECT_EQ(warning.rfind("Warning: HxLogStream config ", 0), 0u) << c.title << ": " << warning;
            EXPECT_NE(warning.find(c.warning), std::string::npos) << c.title << ": " << warning;
            EXPECT_EQ(warning.find('\n'), warning.size() - 1) << c.title << ": one line";
        }
        // The file holds either the default text after a rewrite or the case's own text untouched.
        EXPECT_EQ(read_file(path_), c.rewritten ? kDefaultFile : c.text) << c.title;
    }
}

TEST_F(LogConfig, MissingFileWarningNamesTheQuotedPath) {
    EXPECT_EQ(read_config(nullptr),
              "Warning: HxLogStream config file is absent: Can't open file '" + path_ + "'\n");
}

TEST_F(LogConfig, FolderThatDoesNotExistGetsNoFile) {
    // When the folder is missing, the defaults still apply but nothing creates the folder; path_
    // is set back afterwards so TearDown writes into dir_.
    path_ = (dir_ / "missing" / "hx_logger.config").string();
    read_config(nullptr);
    EXPECT_EQ(HxLogStream::global_log_level(), 7u);
    EXPECT_EQ(FileLogger::max_size(), 1048576u);
    EXPECT_EQ(FileLogger::max_rotate(), 10u);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    path_ = (dir_ / "hx_logger.config").string();
}

TEST_F(LogConfig, ReadByTheFirstRecordOnlyEvenWhenItIsFilteredOut) {
    read_config(kFull);  // a Debug4 record, not written at Debug2
    EXPECT_EQ(HxLogStream::global_log_level(), 63u);
    // A different file and a hand-set Warning (mask 3): if the Error record read the file again,
    // the level would become Error and the rotation count 9, not stay 3 as kFull left it.
    std::ofstream(path_) << "log_level Error\nlog_file_max_size 9\nlog_file_max_rotate 9\n";
    HxLogStream::set_global_log_level(HxLogLvl::Warning);
    first_record(HxLogLvl::Error);
    EXPECT_EQ(HxLogStream::global_log_level(), 3u) << "the file was read again";
    EXPECT_EQ(FileLogger::max_rotate(), 3u);
}

// Threads whose records are the first of the process, all at once (the
// worker and the thread that writes a pause's record): every one of them is
// filtered by the configured level, none by the level set before, and the
// file is read once (its warning comes once).
TEST_F(LogConfig, FirstRecordsOfSeveralThreadsAtOnceAllWaitForTheConfiguredLevel) {
    // Twenty rounds raise the chance that the threads' first records really overlap;
    // set_config_path at the start of each round makes the file be read again.
    for (int round = 0; round < 20; ++round) {
        // A file without its last key: one warning, the defaults (Info) applied.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << "log_level Warning\nlog_file_max_size 2\n";
        HxLogStream::set_config_path(path_);
        HxLogStream::set_global_log_level(HxLogLvl::Debug);  // as the entry point sets it
        std::atomic<int> written{0};
        std::atomic<int> ready{0};
        constexpr int kThreads = 8;
        testing::internal::CaptureStderr();
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                ++ready;
                // A spin wait, so that all eight threads reach their first record together.
                while (ready.load() < kThreads) {
                }
                // Debug is let through by the level set before the file is read, but not by Info,
                // which the file's missing key brings in; a count of 0 shows that every thread
                // waited for the configuration.
                HxLogStream(HxLogLvl::Debug, std::make_unique<Counting>(written)) << "debug" << std::endl;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written.load(), 0) << "round " << round << ": a Debug record passed the level set before the "
                                     << "configuration was applied";
        EXPECT_EQ(warnings, "Warning: HxLogStream config variable is absent: log_file_max_rotate\n")
            << "round " << round << ": the file was not read exactly once";
        EXPECT_EQ(HxLogStream::global_log_level(), 7u);
    }
}

TEST_F(LogConfig, SetPropertiesAppliesAndWritesTheFile) {
    HxLogStream::set_config_path(path_);
    std::ofstream(path_) << kFull;
    first_record();
    // The file was read first (Debug2, 5 MiB, 3), so this shows set_properties overriding applied
    // values: Debug gives mask 15, size 4 * 1048576, rotation 2, and the file is rewritten in its
    // commented form.
    HxLogStream::set_properties(HxLogLvl::Debug, 4, 2);
    EXPECT_EQ(HxLogStream::global_log_level(), 15u);
    EXPECT_EQ(FileLogger::max_size(), 4 * 1048576u);
    EXPECT_EQ(FileLogger::max_rotate(), 2u);
    EXPECT_EQ(read_file(path_),
              "#Logging level: Error, Warning, Info, Debug, Debug1, Debug2, Debug3, Debug4\n"
              "log_level Debug\n"
              "#Maximum size of log file in Mb\n"
              "log_file_max_size 4\n"
              "#Number of stored log file rotations, log file itself is not included\n"
              "log_file_max_rotate 2\n");
}

}  // namespace
