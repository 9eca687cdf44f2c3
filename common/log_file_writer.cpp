#include "common/log_file_writer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/alternate_signal_stack.h"
#include "common/running_time.h"
#include "common/stream_write.h"

namespace kelvomar {
namespace log_file_writer {

namespace {

std::atomic<bool> g_given_up{false};
std::atomic<bool> g_refused{false};

// One write asked for: what it runs and, once done, its result.
struct job {
    std::function<int()> append;
    bool done = false;
    int result = 0;
};

// The queue of the log file's thread. Never destroyed: the thread may still
// wait on it (or be stuck in a write) while the process exits.
struct writer {
    std::mutex mutex;
    std::condition_variable asked;
    std::condition_variable finished;
    std::deque<std::shared_ptr<job>> jobs;
    bool running = false;
    pid_t process = 0;  // the process it serves
};

// The writer of this process. A child made by fork(2) has none of its
// parent's threads, so it makes its own (and never touches its parent's
// lock, which fork may have copied held).
std::atomic<writer*> g_writer{nullptr};

writer& the_writer()
{
    const pid_t self = ::getpid();
    writer* current = g_writer.load();
    if (current == nullptr || current->process != self) {
        writer* made = new writer;
        made->process = self;
        if (g_writer.compare_exchange_strong(current, made)) {
            current = made;
        } else {
            delete made;
            current = g_writer.load();
        }
    }
    return *current;
}

void serve(writer* w)
{
    ::pthread_setname_np(::pthread_self(), "log-file");
    // A stack overflow here ends the run through its SIGSEGV handler too.
    const alternate_signal_stack fault_stack;
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->asked.wait(lock, [&] { return !w->jobs.empty(); });
        const std::shared_ptr<job> next = w->jobs.front();
        w->jobs.pop_front();
        // The write itself runs without the lock: it is what may never return.
        lock.unlock();
        int result = EIO;
        try {
            result = next->append();
        } catch (...) {
        }
        lock.lock();
        next->result = result;
        next->done = true;
        w->finished.notify_all();
    }
}

// Starts the thread once, with every asynchronous signal blocked: they are
// taken by the thread that waits for them, never by one stuck in a file system.
bool start(writer& w)
{
    if (w.running) {
        return true;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    for (const int synchronous : {SIGBUS, SIGFPE, SIGILL, SIGSEGV}) {
        sigdelset(&all, synchronous);
    }
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        std::thread(&serve, &w).detach();
        w.running = true;
    } catch (...) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return w.running;
}

}  // namespace

int run(std::function<int()> append) noexcept
{
    if (g_given_up.load()) {
        return ETIMEDOUT;
    }
    writer& w = the_writer();
    std::shared_ptr<job> mine;
    std::unique_lock<std::mutex> lock(w.mutex);
    try {
        if (!start(w)) {
            lock.unlock();
            return append();
        }
        mine = std::make_shared<job>();
        mine->append = std::move(append);
        w.jobs.push_back(mine);
    } catch (...) {
        return ENOMEM;
    }
    w.asked.notify_one();
    running_time::budget bound(kStalledLogLimitMs);
    while (!mine->done) {
        if (g_given_up.load()) {
            return ETIMEDOUT;
        }
        const bool bounded = stream_write::waits_bounded();
        if (bounded && !bound.left()) {
            give_up();
            return ETIMEDOUT;
        }
        const int length = bounded ? bound.slice() : running_time::kSliceMs;
        const long long started = running_time::now_ms();
        w.finished.wait_for(lock, std::chrono::milliseconds(length));
        if (bounded) {
            bound.charge(started, length);
        }
    }
    return mine->result;
}

void give_up() noexcept
{
    g_given_up.store(true);
}

bool given_up() noexcept
{
    return g_given_up.load();
}

void give_up_refused() noexcept
{
    // Refused first: whoever finds the log file given up can tell why.
    g_refused.store(true);
    g_given_up.store(true);
}

bool refused() noexcept
{
    return g_refused.load();
}

}  // namespace log_file_writer
}  // namespace kelvomar
