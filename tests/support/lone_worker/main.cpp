// A process whose first thread has ended while another one goes on, with a
// child of its own: its id shows a zombie in /proc, yet it runs.
//
//   lone_worker FILE
//
// Starts a thread that waits for ever and a child that waits for ever, appends
// the line "<child pid> child of <own pid>" to FILE, then ends its first thread
// (exit status 2 when any of that fails). The default action of SIGTERM ends
// the process, and the child, each for itself.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void* wait_for_ever(void*)
{
    for (;;) {
        ::pause();
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lone_worker FILE\n");
        return 2;
    }
    pthread_t worker;
    if (::pthread_create(&worker, nullptr, wait_for_ever, nullptr) != 0) {
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return 2;
    }
    if (child == 0) {
        wait_for_ever(nullptr);
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%d child of %d\n", static_cast<int>(child),
                                     static_cast<int>(::getpid()));
    const int fd = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line, static_cast<std::size_t>(length)) != length) {
        ::kill(child, SIGKILL);
        return 2;
    }
    ::close(fd);
    ::pthread_exit(nullptr);
}
