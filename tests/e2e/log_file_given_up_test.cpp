// What another local user can put at the log's name when the log folder lets
// them write there (a group's folder, a sticky one): a link to a file of
// root's, their own file, a FIFO they read. The shipped program writes none
// of its records through it and changes nothing there: it gives the log file
// up for the run with one Error record on standard error, and its records
// still reach the standard streams. A second name of a file of root's is
// given up the same way, also in a folder only root writes to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/e2e/lock_signal_support.h"
#include "tests/support/default_log_config.h"
#include "tests/support/fault_trigger.h"
#include "tests/support/run_program.h"
#include "tests/support/sandbox_guard.h"

namespace fs = boost::filesystem;

namespace {

const char kEtc[] = "/opt/kelvomar/etc";
const char kLogConfig[] = "/opt/kelvomar/etc/hx_logger.config";
const char kLogFolder[] = "/opt/kelvomar/log";
const char kLogFile[] = "/opt/kelvomar/log/kevra_template.log";
const char kPasswd[] = "/etc/passwd";
const char kModuleLog[] = "/opt/kelvomar/log/test_modules.log";  // the test module's
const char kMasterKey[] = "/opt/kelvomar/keys/master-key";  // root's, 0600, on the log's file system
constexpr uid_t kOtherUser = 4242;                            // the sandbox's "intruder"

enum class Standing { symbolic_link, second_link, another_users_file, fifo };
enum class Folder { group_writable, sticky, root_only };

struct GivenUpCase {
    const char* name;
    Standing standing;
    Folder folder;
};

void PrintTo(const GivenUpCase& c, std::ostream* os) { *os << c.name; }

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct stat lstat_of(const std::string& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// Runs `call` as the other local user in a child; true when it returned 0.
bool as_other_user(const std::function<int()>& call)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
            ::_exit(255);
        }
        ::umask(022);
        ::_exit(call() == 0 ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The logging configuration in place, so that standard error carries the
// run's own records only; the log folder new, as `mode` and its group say.
void make_log_folder(mode_t mode, gid_t group)
{
    fs::create_directories(kEtc);
    std::ofstream(kLogConfig, std::ios::binary | std::ios::trunc) << kevra_test::kDefaultLogConfig;
    fs::remove_all(kLogFolder);
    ASSERT_EQ(::mkdir(kLogFolder, 0755), 0);
    ASSERT_EQ(::chown(kLogFolder, 0, group), 0);
    ASSERT_EQ(::chmod(kLogFolder, mode), 0);
}

// How the record names what stood at the log's name.
const char* named(Standing standing)
{
    switch (standing) {
    case Standing::symbolic_link:
        return "a symbolic link";
    case Standing::second_link:
        return "a file with a second link";
    case Standing::another_users_file:
        return "another user's file";
    case Standing::fifo:
        return "a FIFO";
    }
    return "";
}

class LogFileGivenUp : public ::testing::TestWithParam<GivenUpCase> {
protected:
    static void make_folder(Folder folder)
    {
        switch (folder) {
        case Folder::group_writable:
            make_log_folder(0775, kOtherUser);
            break;
        case Folder::sticky:
            make_log_folder(01777, 0);
            break;
        case Folder::root_only:
            make_log_folder(0755, 0);
            break;
        }
    }

    // Puts `standing` at the log's name, made by the other user (a second
    // name of a file by root). Returns the file whose bytes and mode must stay.
    static std::string place(Standing standing)
    {
        switch (standing) {
        case Standing::symbolic_link:
            EXPECT_TRUE(as_other_user([] { return ::symlink(kPasswd, kLogFile); }));
            return kPasswd;
        case Standing::second_link:
            // The kernel lets only root link a file the user can't write
            // (protected hard links): root's own second name, or one that a
            // system without that protection let the user make.
            EXPECT_EQ(::link(kMasterKey, kLogFile), 0);
            return kMasterKey;
        case Standing::another_users_file:
            EXPECT_TRUE(as_other_user([] {
                const int fd = ::open(kLogFile, O_WRONLY | O_CREAT | O_EXCL, 0644);
                const bool written = fd >= 0 && ::write(fd, "the intruder's own\n", 19) == 19;
                return written && ::close(fd) == 0 ? 0 : 1;
            }));
            return kLogFile;
        case Standing::fifo:
            EXPECT_TRUE(as_other_user([] { return ::mkfifo(kLogFile, 0666); }));
            return kLogFile;
        }
        return "";
    }
};

TEST_P(LogFileGivenUp, NothingIsWrittenThroughWhatStandsAtTheLogsName)
{
    KEVRA_REQUIRE_SANDBOX();
    const GivenUpCase& c = GetParam();
    make_folder(c.folder);
    const std::string target = place(c.standing);
    ASSERT_FALSE(HasFailure());
    const struct stat name_before = lstat_of(kLogFile);
    const struct stat target_before = lstat_of(target);
    const std::string bytes_before = c.standing == Standing::fifo ? std::string() : read_file(target);
    // The other user reads the FIFO all along: an open of it for writing
    // would succeed, and every record written would reach them.
    int reader = -1;
    if (c.standing == Standing::fifo) {
        reader = ::open(kLogFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }

    // A query of the platform's versions: Info records on standard output, exit 0.
    const auto run = kevra_test::run_program({kevra_test::build_path("kevra_template"), "-t"},
                                             kevra_test::ProgramLimits{120});
    ASSERT_FALSE(run.timed_out) << "the run waited on what stands at the log's name\n" << run.err;

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("Info: OS: Nimra Linux"), std::string::npos) << run.out;
    const std::string record = std::string("Error: The log file ") + kLogFile +
                               " is given up for this run: what stands at its name is " + named(c.standing);
    EXPECT_NE(run.err.find(record), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one record only\n" << run.err;

    if (reader >= 0) {
        char byte = 0;
        const ssize_t got = ::read(reader, &byte, 1);
        EXPECT_LE(got, 0) << "a record reached the other user's FIFO";
        ::close(reader);
    } else {
        EXPECT_EQ(read_file(target), bytes_before) << target << " was written";
    }
    const struct stat target_after = lstat_of(target);
    EXPECT_EQ(target_after.st_mode, target_before.st_mode) << target << "'s mode was changed";
    EXPECT_EQ(target_after.st_uid, target_before.st_uid);
    const struct stat name_after = lstat_of(kLogFile);
    EXPECT_EQ(name_after.st_ino, name_before.st_ino) << "what stands at the log's name was replaced or moved";
    EXPECT_EQ(name_after.st_mode, name_before.st_mode);
    EXPECT_EQ(names_in(kLogFolder), std::vector<std::string>{"kevra_template.log"}) << "the run made a file there";
}

const GivenUpCase kCases[] = {
    {"SymbolicLinkToPasswdInAGroupsFolder", Standing::symbolic_link, Folder::group_writable},
    {"SymbolicLinkToPasswdInAStickyFolder", Standing::symbolic_link, Folder::sticky},
    {"SecondNameOfTheMasterKeyInAGroupsFolder", Standing::second_link, Folder::group_writable},
    {"SecondNameOfTheMasterKeyInAStickyFolder", Standing::second_link, Folder::sticky},
    {"SecondNameOfTheMasterKeyInRootsOwnFolder", Standing::second_link, Folder::root_only},
    {"AnotherUsersFileInAGroupsFolder", Standing::another_users_file, Folder::group_writable},
    {"AnotherUsersFileInAStickyFolder", Standing::another_users_file, Folder::sticky},
    {"FifoReadByAnotherUserInAGroupsFolder", Standing::fifo, Folder::group_writable},
    {"FifoReadByAnotherUserInAStickyFolder", Standing::fifo, Folder::sticky},
};

INSTANTIATE_TEST_SUITE_P(Standing, LogFileGivenUp, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GivenUpCase>& info) { return info.param.name; });

// A link to a file of root's put at the log's name while the run waits in its
// work, by the other user of a group's log folder; then the run is ended, and
// the termination's records are the first to find the link. The termination's
// records (the clean-up's and the signal handlers' own writer's) reach the
// standard streams, none the link's target, and one of them says why.
struct TerminationCase {
    const char* name;
    int signal;  // sent to the run; kWriteFault: its worker faults for real (a crash)
};

void PrintTo(const TerminationCase& c, std::ostream* os) { *os << c.name; }

class LogSwappedBeforeATermination : public ::testing::TestWithParam<TerminationCase> {};

TEST_P(LogSwappedBeforeATermination, NoRecordGoesThroughTheLink)
{
    KEVRA_REQUIRE_SANDBOX();
    make_log_folder(0775, kOtherUser);
    ASSERT_FALSE(HasFailure());
    lock_signal_test::ModuleRun run({"-t"}, {{"KEVRA_TEST_BLOCK_IN", "check_client"}});
    ASSERT_TRUE(run.wait_ready()) << run.err();
    const std::string passwd = read_file(kPasswd);
    const struct stat passwd_before = lstat_of(kPasswd);
    ASSERT_TRUE(as_other_user([] {
        return (::unlink(kModuleLog) == 0 || errno == ENOENT) && ::symlink(kPasswd, kModuleLog) == 0 ? 0 : 1;
    }));

    if (GetParam().signal == kevra_test::fault_trigger::kWriteFault) {
        ASSERT_TRUE(lock_signal_test::make_fault(run.pid(), run.pid(), GetParam().signal));
    } else {
        run.send(GetParam().signal);
    }
    EXPECT_EQ(run.wait(60), 17) << run.err();
    EXPECT_EQ(read_file(kPasswd), passwd) << "a record went through the link";
    EXPECT_EQ(lstat_of(kPasswd).st_mode, passwd_before.st_mode);
    EXPECT_NE(run.out().find("Module was terminated. PID: " + std::to_string(run.pid())), std::string::npos)
        << run.out();
    EXPECT_TRUE(S_ISLNK(lstat_of(kModuleLog).st_mode)) << "the link was replaced";
    EXPECT_EQ(names_in(kLogFolder), std::vector<std::string>{"test_modules.log"});
    // One record says why, by ordinary code or by the handler's own writer
    // where none follows (a crash).
    const std::string given_up = "is given up for this run: what stands at its name is a symbolic link";
    const auto first = run.err().find(given_up);
    ASSERT_NE(first, std::string::npos) << "no record says why the log file is given up\n" << run.err();
    EXPECT_EQ(run.err().find(given_up, first + 1), std::string::npos) << "more than one record\n" << run.err();
}

INSTANTIATE_TEST_SUITE_P(Signal, LogSwappedBeforeATermination,
                         ::testing::Values(TerminationCase{"Termination", SIGTERM},
                                           TerminationCase{"Crash", kevra_test::fault_trigger::kWriteFault}),
                         [](const ::testing::TestParamInfo<TerminationCase>& info) { return info.param.name; });

}  // namespace
