/*
 * Runs a story callback in a forked child and brings back the text it returns, so a test can do
 * things, such as mounting, that must not touch the test process. The child optionally gets its
 * own mount namespace with private propagation and is bounded by an alarm. It writes the story's
 * text, or the message of what it threw, to a pipe and exits 0, or exits kUnavailable when no
 * namespace could be made. The parent reads the pipe to its end, reaps the child, and sorts its
 * exit status into the report's fields.
 */
#include "tests/support/child_story.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace kevra_test {

namespace {

// An exit status that no ordinary story ends with, so the parent can tell "could not set up" from
// a story that failed.
constexpr int kUnavailable = 77;

void write_text(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

[[noreturn]] void child(const std::function<std::string()>& story, bool own_mounts, unsigned seconds, int out)
{
    ::alarm(seconds);
    // Private propagation keeps mounts made by the story from spreading back into the parent's
    // namespace; without it, a shared root would carry them over.
    if (own_mounts && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
        write_text(out, std::string("no mount namespace of its own: ") + std::strerror(errno));
        ::_exit(kUnavailable);
    }
    std::string text;
    try {
        text = story();
    } catch (const std::exception& e) {
        text = std::string("the story threw: ") + e.what();
    }
    write_text(out, text);
    ::_exit(0);
}

}  // namespace

ChildReport tell_in_child(const std::function<std::string()>& story, bool own_mounts, unsigned seconds)
{
    ChildReport report;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        report.text = std::string("no pipe: ") + std::strerror(errno);
        return report;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        child(story, own_mounts, seconds, ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        report.text = std::string("no child: ") + std::strerror(errno);
        return report;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file, after the child's write end is closed; any other error also stops
        // reading, keeping what came so far.
        if (got <= 0) {
            break;
        }
        report.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    // Retried on EINTR only; a child killed by its alarm is still reaped here and falls to the
    // signal branch.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable) {
        report.unavailable = true;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        report.ended = true;
    } else {
        report.text += WIFSIGNALED(status) ? "\nthe child ended on signal " + std::to_string(WTERMSIG(status))
                                           : "\nthe child ended with status " + std::to_string(WEXITSTATUS(status));
    }
    return report;
}

}  // namespace kevra_test
