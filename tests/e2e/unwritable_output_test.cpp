// A template backup whose standard output cannot be written (a full device,
// a pipe whose reader has gone, a socket that only listens): its lines for
// the agent are lost, so the run does not succeed; the log file says why, and
// so does standard error.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/backup_e2e_support.h"
#include "tests/support/run_program.h"

namespace {

using kevra_e2e::contains;

enum class Stdout { full_device, closed_pipe };

struct UnwritableCase {
    const char* name;
    Stdout out;
    const char* reason;  // the system's text for the failure
};

std::ostream& operator<<(std::ostream& out, const UnwritableCase& c) { return out << c.name; }

// Runs `argv` after `streams` has set up the child's standard descriptors and
// `started` has run in the test once the child is made; its exit status, or
// -1 when it did not end within two minutes.
int run_with_streams(const std::vector<std::string>& argv, const std::function<void()>& streams,
                     const std::function<void()>& started = [] {})
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        streams();
        // The agent's pipe has gone before the program writes its first line;
        // the program must not end by SIGPIPE before it can say so.
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    started();
    for (int waited = 0; waited < 1200; ++waited) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(100000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Runs `argv` with standard output on /dev/full or on a pipe without a reader
// and standard error in `err_file`; its exit status, or -1 when it did not end
// within two minutes.
int run_with_stdout(const std::vector<std::string>& argv, Stdout out, const std::string& err_file)
{
    int fds[2] = {-1, -1};
    if (out == Stdout::closed_pipe && ::pipe(fds) != 0) {
        return -1;
    }
    return run_with_streams(
        argv,
        [&] {
            const int target = out == Stdout::full_device ? ::open("/dev/full", O_WRONLY) : fds[1];
            ::dup2(target, STDOUT_FILENO);
            const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, STDIN_FILENO);
            if (fds[0] >= 0) {
                ::close(fds[0]);
            }
        },
        [&] {
            if (fds[0] >= 0) {
                ::close(fds[0]);
                ::close(fds[1]);
            }
        });
}

class UnwritableStdout : public kevra_e2e::TemplateBackupTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableStdout, BackupFailsWithAnErrorRecord)
{
    const UnwritableCase& c = GetParam();
    declare_four_image_template("web");
    const std::string err_file = kevra_test::scratch_dir("err") + "/stderr";
    const int status = run_with_stdout({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_,
                                        "-n", "bk1", "-m", kServer, "-T", kTask},
                                       c.out, err_file);
    EXPECT_EQ(status, 6) << "a backup whose lines did not reach the agent is a failed backup\n"
                         << kevra_test::read_file(err_file);
    const std::string record = std::string("Error: Standard output can't be written: ") + c.reason;
    EXPECT_TRUE(contains(log(), record)) << log();
    EXPECT_TRUE(contains(log(), "lines of the module's output did not reach the agent; the operation fails"))
        << log();
    EXPECT_TRUE(contains(kevra_test::read_file(err_file), record)) << kevra_test::read_file(err_file);
}

INSTANTIATE_TEST_SUITE_P(Streams, UnwritableStdout,
                         ::testing::Values(UnwritableCase{"FullDevice", Stdout::full_device, "No space left on device"},
                                           UnwritableCase{"ClosedPipe", Stdout::closed_pipe, "Broken pipe"}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.name);
                         });

// Standard output a socket that listens (a Unix one, a TCP one on the
// loopback address): no line can ever be written there, and it never says
// so by itself (no hang-up, no error, never writable). The run is refused at
// once, like one whose standard output is read-only, instead of waiting for
// good: it ends by itself with 6 and says why.
enum class Listener { unix_socket, tcp_socket };

std::ostream& operator<<(std::ostream& out, Listener kind)
{
    return out << (kind == Listener::unix_socket ? "Unix" : "TcpOnLoopback");
}

// A new socket of that kind, bound and listening; -1 when it can't be made.
int listening_socket(Listener kind)
{
    const int fd = ::socket(kind == Listener::unix_socket ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int bound = -1;
    if (kind == Listener::unix_socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = kevra_test::scratch_dir("listener") + "/socket";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;  // any free port
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class ListeningSocketStdout : public kevra_e2e::TemplateBackupTest, public ::testing::WithParamInterface<Listener> {};

TEST_P(ListeningSocketStdout, RunEndsByItselfWithSix)
{
    declare_four_image_template("web");
    const int listener = listening_socket(GetParam());
    ASSERT_GE(listener, 0) << "no listening socket";
    const std::string err_file = kevra_test::scratch_dir("err") + "/stderr";
    // run_with_streams kills a run that has not ended within its bound.
    const int status = run_with_streams({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_,
                                         "-n", "bk1", "-m", kServer, "-T", kTask},
                                        [&] {
                                            ::dup2(listener, STDOUT_FILENO);
                                            const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                            ::dup2(err, STDERR_FILENO);
                                            const int in = ::open("/dev/null", O_RDONLY);
                                            ::dup2(in, STDIN_FILENO);
                                        });
    ::close(listener);
    EXPECT_EQ(status, 6) << "the run did not end by itself with 6 (-1: it was killed)\n"
                         << kevra_test::read_file(err_file) << log();
    EXPECT_TRUE(contains(log(), "Error: Standard output can't be written: ")) << log();
    EXPECT_TRUE(contains(kevra_test::read_file(err_file), "Error: Standard output can't be written: "))
        << kevra_test::read_file(err_file);
    expect_nothing_left("bk1");
}

INSTANTIATE_TEST_SUITE_P(Sockets, ListeningSocketStdout, ::testing::Values(Listener::unix_socket, Listener::tcp_socket),
                         [](const ::testing::TestParamInfo<Listener>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// A run started with one of its standard descriptors closed: the program
// holds that number with /dev/null before it makes any descriptor of its own,
// so none of them (the signal handler's pipe) stands as a standard stream and
// no write waits for it for ever. The backup ends by itself and succeeds.
class ClosedStandardDescriptor : public kevra_e2e::TemplateBackupTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClosedStandardDescriptor, BackupEndsByItselfWithItsStatus)
{
    const int closed = GetParam();
    declare_four_image_template("web");
    const std::string files = kevra_test::scratch_dir("streams");
    const int status = run_with_streams({kevra_test::build_path("kevra_template"), "-1", "-b", "web", "-d", op_dir_,
                                         "-n", "bk1", "-m", kServer, "-T", kTask},
                                        [&] {
                                            const int in = ::open("/dev/null", O_RDONLY);
                                            ::dup2(in, STDIN_FILENO);
                                            const int out = ::open((files + "/stdout").c_str(),
                                                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                            ::dup2(out, STDOUT_FILENO);
                                            const int err = ::open((files + "/stderr").c_str(),
                                                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                            ::dup2(err, STDERR_FILENO);
                                            for (int fd = 3; fd < 1024; ++fd) {
                                                ::close(fd);
                                            }
                                            ::close(closed);
                                        });
    EXPECT_EQ(status, 0) << "the run with descriptor " << closed << " closed\n"
                         << kevra_test::read_file(files + "/stderr") << log();
    if (closed != STDOUT_FILENO) {
        EXPECT_TRUE(contains(kevra_test::read_file(files + "/stdout"), "MODULE PID:"));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStandardDescriptor, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Descriptor" + std::to_string(info.param);
                         });

}  // namespace
