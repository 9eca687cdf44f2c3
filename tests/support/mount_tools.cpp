/*
 * Helpers for the tests' own mounts, each on its own: a tool's path from fixed folders, a scan of
 * /proc/self/mountinfo, a fork and execve with chosen descriptors and environment, a polling wait
 * on a child, and the sandbox root from the environment.
 */
#include "tests/support/mount_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kevra_test {

std::string system_tool(const std::string& name)
{
    // The sbin folders are searched first; only a file this process may execute counts.
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

bool mounted_at(const std::string& folder, const std::string& type)
{
    // Fields: id parent major:minor root mount-point options [optional...] - type source super-options
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const std::size_t dash = line.find(" - ");
        // The type is the first field after " - ", and only its start is compared, so "fuse"
        // matches "fuse.x"; the mount point must match exactly.
        if (point == folder && dash != std::string::npos && line.compare(dash + 3, type.size(), type) == 0) {
            return true;
        }
    }
    return false;
}

pid_t start_helper(const std::vector<std::string>& argv, int in, const std::string& log)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // execve takes a null-terminated array; its pointers point into argv's strings.
    args.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || null < 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    // In the child, standard input, output and error are set before close_range closes every
    // descriptor from 3 up; _exit(127) reports a failed execve.
    if (pid == 0) {
        ::dup2(in >= 0 ? in : null, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        // Nothing of the test's environment: a helper is no process of the
        // run under test (those are found by the sandbox's variables).
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* environment[] = {path, nullptr};
        ::execve(args[0], args.data(), environment);
        ::_exit(127);
    }
    ::close(out);
    ::close(null);
    return pid;
}

bool reaped_within(pid_t pid, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A do-while, so even a wait of zero seconds checks once; the child is polled every 20 ms.
    do {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

std::string sandbox_scratch()
{
    const char* root = std::getenv("KEVRA_SANDBOX_ROOT");
    // An unset variable gives "", which callers take as being outside the sandbox.
    return root != nullptr ? root : "";
}

}  // namespace kevra_test
