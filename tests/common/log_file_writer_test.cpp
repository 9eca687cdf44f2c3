// The log file's own thread: a slow write holds the record as long as it
// takes until a termination is under way; from then on a write that does not
// complete within the bound gives the log file up, and no later record waits
// for it again. Each case runs in a child process (the state is the
// process's), under a deadline that a hang would pass.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/log_file_writer.h"
#include "common/running_time.h"
#include "common/stream_write.h"
#include "tests/support/in_child.h"

namespace {

namespace writer = kelvomar::log_file_writer;
using kelvomar::running_time::now_ms;

TEST(LogFileWriter, BeforeATerminationASlowWriteIsWaitedForWhole)
{
    const int status = kevra_test::exit_status_in_child(60, [] {
        // Longer than the bound a termination would set.
        const int result = writer::run([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(writer::kStalledLogLimitMs + 1000));
            return 7;
        });
        return result == 7 && !writer::given_up() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "-1: the wait did not end; 1: the slow write was not waited for";
}

TEST(LogFileWriter, OnceATerminationIsUnderWayAStalledWriteGivesTheLogFileUp)
{
    const int status = kevra_test::exit_status_in_child(60, [] {
        kelvomar::stream_write::bound_waits();
        const long long began = now_ms();
        // A write that never completes, as one on a frozen file system.
        const int stalled = writer::run([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return 0;
        });
        const long long waited = now_ms() - began;
        const long long later_began = now_ms();
        bool ran = false;
        const int later = writer::run([&ran] {
            ran = true;
            return 0;
        });
        const long long later_waited = now_ms() - later_began;
        if (stalled != ETIMEDOUT || !writer::given_up()) {
            return 1;
        }
        // The bound, with room for a busy machine; a later record waits not at all.
        if (waited < writer::kStalledLogLimitMs - 100 || waited > 30000) {
            return 2;
        }
        return later == ETIMEDOUT && !ran && later_waited < 1000 ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "-1: the stalled write held the record for good; 1: not given up; "
                            "2: not waited for its bound; 3: a later record was tried again";
}

}  // namespace
