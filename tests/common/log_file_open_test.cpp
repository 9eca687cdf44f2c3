// The one opener of the log file: what stands at the log's name is used only
// when it is the run's own regular file with one link, told from the opened
// descriptor; a link is never followed, a FIFO or a device never waited for,
// and nothing found there is written or changed. Anything else gives the log
// file up for the run, with one Error record, whether the first to find it
// is an ordinary record or the writer of a termination's records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include <boost/filesystem.hpp>

#include "common/hx_log_file.h"
#include "common/hx_logger.h"
#include "common/log_file_open.h"
#include "common/log_file_writer.h"
#include "tests/support/in_child.h"
#include "tests/support/log_capture.h"
#include "tests/support/path_files.h"

namespace fs = boost::filesystem;
using HxDestination::log_open;
using HxDestination::log_refusal;

namespace {

using kevra_test::read_file;
using kevra_test::write_file;

constexpr uid_t kOtherUser = 4242;
const char kRootsBytes[] = "root's own bytes\n";

// A scratch folder with a file of root's (0644) that a link may point to.
class LogName : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / fs::unique_path("kevra-logname-%%%%-%%%%");
        fs::create_directories(dir_);
        write_file(target(), kRootsBytes);
        ASSERT_EQ(::chmod(target().c_str(), 0644), 0);
    }
    void TearDown() override
    {
        if (reader_ >= 0) {
            ::close(reader_);
        }
        if (socket_ >= 0) {
            ::close(socket_);
        }
        fs::remove_all(dir_);
    }

    fs::path log() const { return dir_ / "app.log"; }
    fs::path target() const { return dir_ / "roots-file"; }

    fs::path dir_;
    int reader_ = -1;  // a FIFO's reader, held by the test
    int socket_ = -1;
};

struct StandingCase {
    const char* name;
    log_refusal refused;
    // Puts it at `log` (target: a file of root's); false when this system can't.
    bool (*place)(const fs::path& log, const fs::path& target, int& reader, int& socket);
};

void PrintTo(const StandingCase& c, std::ostream* os) { *os << c.name; }

bool symbolic_link(const fs::path& log, const fs::path& target, int&, int&)
{
    return ::symlink(target.c_str(), log.c_str()) == 0;
}

bool dangling_link(const fs::path& log, const fs::path& target, int&, int&)
{
    return ::symlink((target.string() + ".absent").c_str(), log.c_str()) == 0;
}

bool second_link(const fs::path& log, const fs::path& target, int&, int&)
{
    return ::link(target.c_str(), log.c_str()) == 0;
}

bool another_users_file(const fs::path& log, const fs::path&, int&, int&)
{
    write_file(log, "theirs\n");
    return ::chown(log.c_str(), kOtherUser, kOtherUser) == 0;
}

bool fifo_with_a_reader(const fs::path& log, const fs::path&, int& reader, int&)
{
    if (::mkfifo(log.c_str(), 0666) != 0) {
        return false;
    }
    reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return reader >= 0;
}

bool fifo_without_a_reader(const fs::path& log, const fs::path&, int&, int&)
{
    return ::mkfifo(log.c_str(), 0666) == 0;
}

bool folder(const fs::path& log, const fs::path&, int&, int&)
{
    return ::mkdir(log.c_str(), 0755) == 0;
}

bool listening_socket(const fs::path& log, const fs::path&, int&, int& socket)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (log.string().size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::strcpy(address.sun_path, log.c_str());
    socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(socket, 1) == 0;
}

bool null_device(const fs::path& log, const fs::path&, int&, int&)
{
    return ::mknod(log.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

class LogNameRefused : public LogName, public ::testing::WithParamInterface<StandingCase> {};

TEST_P(LogNameRefused, NothingThereIsWrittenOrChanged)
{
    const StandingCase& c = GetParam();
    if (!c.place(log(), target(), reader_, socket_)) {
        GTEST_SKIP() << c.name << " can't be made here: " << std::strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(log().c_str(), &before), 0);

    for (const bool create : {true, false}) {
        const log_open opened = HxDestination::open_log(log().c_str(), create);
        EXPECT_EQ(opened.fd, -1) << c.name;
        if (opened.fd >= 0) {
            ::close(opened.fd);
        }
        EXPECT_EQ(opened.refused, c.refused) << c.name << ", made when missing: " << create;
        EXPECT_EQ(opened.error, 0) << std::strerror(opened.error);
    }

    struct stat after {};
    ASSERT_EQ(::lstat(log().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode) << "its mode was changed";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(read_file(target()), kRootsBytes);
    struct stat target_status {};
    ASSERT_EQ(::stat(target().c_str(), &target_status), 0);
    EXPECT_EQ(target_status.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(target().string() + ".absent")) << "made through a dangling link";
    if (reader_ >= 0) {
        char byte = 0;
        EXPECT_LE(::read(reader_, &byte, 1), 0) << "written to the FIFO";
    }
}

const StandingCase kStandings[] = {
    {"SymbolicLinkToRootsFile", log_refusal::symbolic_link, &symbolic_link},
    {"DanglingSymbolicLink", log_refusal::symbolic_link, &dangling_link},
    {"SecondNameOfRootsFile", log_refusal::second_link, &second_link},
    {"AnotherUsersFile", log_refusal::another_users_file, &another_users_file},
    {"FifoWithAReader", log_refusal::fifo, &fifo_with_a_reader},
    {"FifoWithoutAReader", log_refusal::fifo, &fifo_without_a_reader},
    {"Folder", log_refusal::folder, &folder},
    {"ListeningSocket", log_refusal::socket, &listening_socket},
    {"NullDevice", log_refusal::device, &null_device},
};

INSTANTIATE_TEST_SUITE_P(Standing, LogNameRefused, ::testing::ValuesIn(kStandings),
                         [](const ::testing::TestParamInfo<StandingCase>& info) { return info.param.name; });

// The run's own file is used as it stands; a missing one is made by the open,
// 0600 whatever the umask, and only when asked to.
TEST_F(LogName, TheRunsOwnFileIsUsedAndAMissingOneMadePrivate)
{
    write_file(log(), "older\n");
    log_open own = HxDestination::open_log(log().c_str(), true);
    ASSERT_GE(own.fd, 0) << std::strerror(own.error);
    EXPECT_FALSE(own.made);
    EXPECT_EQ(own.refused, log_refusal::none);
    ::close(own.fd);

    fs::remove(log());
    const log_open absent = HxDestination::open_log(log().c_str(), false);
    EXPECT_EQ(absent.fd, -1);
    EXPECT_EQ(absent.error, ENOENT);
    EXPECT_FALSE(fs::exists(log()));

    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        fs::remove(log());
        const mode_t saved = ::umask(mask);
        const log_open made = HxDestination::open_log(log().c_str(), true);
        ::umask(saved);
        ASSERT_GE(made.fd, 0) << std::strerror(made.error);
        EXPECT_TRUE(made.made);
        EXPECT_EQ(made.status.st_mode & 07777, 0600u) << "umask " << mask;
        ::close(made.fd);
    }

    const log_open in_missing_folder = HxDestination::open_log((dir_ / "missing" / "app.log").c_str(), true);
    EXPECT_EQ(in_missing_folder.fd, -1);
    EXPECT_EQ(in_missing_folder.refused, log_refusal::none) << "a missing folder is a failure, not a refusal";
    EXPECT_EQ(in_missing_folder.error, ENOENT);
}

// Who finds the link first: the writer of a termination's records (through
// its opener), or an ordinary record. Either way the log file is given up,
// the records reach the standard streams, and one Error record says why.
struct FirstFinder {
    const char* name;
    bool termination_writer;
};

void PrintTo(const FirstFinder& c, std::ostream* os) { *os << c.name; }

class LogFileRefusal : public LogName, public ::testing::WithParamInterface<FirstFinder> {};

TEST_P(LogFileRefusal, GivesTheLogFileUpWithOneRecord)
{
    ASSERT_EQ(::symlink(target().c_str(), log().c_str()), 0);
    const std::string path = log().string();
    const bool termination_writer = GetParam().termination_writer;
    const int status = kevra_test::exit_status_in_child(60, [&path, termination_writer] {
        const auto config = kevra_test::temp_log_config("kevra-logname");
        const kevra_test::LogCapture capture(config);
        auto out = std::make_shared<kevra_test::CapturedLog>();
        auto err = std::make_shared<kevra_test::CapturedLog>();
        // The program's routing: the log file and standard output; for Error
        // the log file and standard error.
        HxLogStream::set_default_loggers(HxDestination::File(path), std::make_unique<kevra_test::MemoryLogger>(out));
        HxLogStream::set_log_level_logger(HxLogLvl::Error, HxDestination::File(path),
                                          std::make_unique<kevra_test::MemoryLogger>(err));
        if (termination_writer) {
            errno = 0;
            const int fd = HxDestination::open_log_for_append(path.c_str());
            if (fd >= 0 || errno != EPERM) {
                return 1;
            }
        }
        HxLogStream(HxLogLvl::Info) << "a record of the run" << std::endl;
        HxLogStream(HxLogLvl::Error) << "an error of the run" << std::endl;
        HxLogStream(HxLogLvl::Info) << "a later record" << std::endl;
        if (!kelvomar::log_file_writer::given_up() || !kelvomar::log_file_writer::refused()) {
            return 2;
        }
        if (out->text.find("a record of the run") == std::string::npos ||
            out->text.find("a later record") == std::string::npos) {
            return 3;
        }
        const std::string given_up = "Error: The log file " + path +
                                     " is given up for this run: what stands at its name is a symbolic link";
        if (err->records.size() != 2 || err->records[0].find(given_up) == std::string::npos ||
            err->records[1].find("an error of the run") == std::string::npos) {
            return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "-1: the child did not end; 1: the opener did not refuse; 2: not given up; "
                            "3: a record did not reach standard output; 4: not exactly the one record on "
                            "standard error (and the run's own)";
    EXPECT_EQ(read_file(target()), kRootsBytes);
    struct stat target_status {};
    ASSERT_EQ(::stat(target().c_str(), &target_status), 0);
    EXPECT_EQ(target_status.st_mode & 07777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(FirstFinder, LogFileRefusal,
                         ::testing::Values(FirstFinder{"TerminationWriter", true},
                                           FirstFinder{"OrdinaryRecord", false}),
                         [](const ::testing::TestParamInfo<FirstFinder>& info) { return info.param.name; });

}  // namespace
