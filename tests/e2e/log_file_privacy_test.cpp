// The log file that an earlier release left readable by everybody (root's,
// 0644), or that a killed run left with a record cut short: the shipped
// program's first record of the next run makes it private, so that another
// local user reads none of the records, and starts on a line of its own. (A
// file at the log's name that is not the run's own: log_file_given_up_test.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace {

const char kLogFolder[] = "/opt/kelvomar/log";
const char kLogFile[] = "/opt/kelvomar/log/kevra_template.log";
constexpr uid_t kOtherUser = 4242;  // the sandbox's "intruder"

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The errno of an open of `path` for reading by the other local user; 0 when it could.
int other_user_open_error(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
            ::_exit(255);
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A backup of a template that does not exist, for a task without its secret:
// the run ends at its start with Error records, in the log file too.
kevra_test::ProgramResult run_with_records()
{
    return kevra_test::run_program({kevra_test::build_path("kevra_template"), "-1", "-b", "nosuch", "-d",
                                    "/var/tmp/op", "-n", "a1", "-m", "srv1", "-T", "T9"},
                                   kevra_test::ProgramLimits{120});
}

TEST(LogFilePrivacy, AnOlderReadableLogEndingInACutRecordIsMadePrivateAndEndedFirst)
{
    KEVRA_REQUIRE_SANDBOX();
    ASSERT_EQ(::mkdir(kLogFolder, 0755) == 0 || errno == EEXIST, true);
    const std::string older = "[2026-01-01 00:00:00] Info: a record of an earlier run cut sh";
    write_file(kLogFile, older, 0644);
    ASSERT_EQ(other_user_open_error(kLogFile), 0) << "the other user reads the older log";

    const auto run = run_with_records();
    ASSERT_FALSE(run.timed_out) << run.err;
    EXPECT_EQ(mode_of(kLogFile), 0600u);
    EXPECT_EQ(other_user_open_error(kLogFile), EACCES) << "another user still reads the run's records";
    const std::string log = read_file(kLogFile);
    ASSERT_EQ(log.compare(0, older.size(), older), 0) << log;
    ASSERT_GT(log.size(), older.size() + 2) << "the run wrote no record\n" << log;
    EXPECT_EQ(log.substr(older.size(), 2), "\n[") << "the run's first record is glued to the cut one\n" << log;
}

}  // namespace
