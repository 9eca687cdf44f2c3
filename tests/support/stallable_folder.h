#pragma once
// A folder whose file system a test can make stop answering changes, as a
// file system frozen by an administrator or served by a server that hangs,
// and make answer again. Used inside the sandbox only.

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

namespace kevra_test {

// While it lives, the folder's file system holds every change; its end (or
// resume()) lets the held changes go on. Declare it after whatever process
// the stall may hold, so that it goes first.
class Stall {
public:
    Stall() = default;
    explicit Stall(std::function<void()> resume) : resume_(std::move(resume)) {}
    Stall(Stall&& other) noexcept : resume_(std::move(other.resume_)) { other.resume_ = nullptr; }
    Stall& operator=(Stall&&) = delete;
    Stall(const Stall&) = delete;
    ~Stall() { resume(); }

    // Lets the file system answer again (once; later calls do nothing).
    void resume()
    {
        if (resume_) {
            std::function<void()> resume = std::move(resume_);
            resume_ = nullptr;
            resume();
        }
    }

private:
    std::function<void()> resume_;
};

class StallableFolder {
public:
    virtual ~StallableFolder() = default;

    // "" when the folder's own file system is mounted and can stall; otherwise why not.
    virtual std::string unavailable() const = 0;

    // Stops the file system answering changes (a write, an open for writing,
    // a create, a rename) from now on, until the returned Stall ends.
    virtual Stall stall() = 0;

    // True while process `pid` has a thread held by the stall (a request
    // of it the file system has not answered).
    virtual bool holds(pid_t pid) const = 0;

    // What the file system says of its stall, for a failure's message.
    virtual std::string state() const = 0;
};

}  // namespace kevra_test
