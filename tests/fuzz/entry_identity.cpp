// The record of an entry a run made, as a lock file holds it: whatever it
// reads back writes out again as the same record and is the same entry as
// itself; a second record after the first line is compared with it as the
// entry standing at the name now, within a run and as a dead run's leftover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/entry_identity.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = kevra_fuzz::input_text(data, size);
    const std::size_t line_end = text.find('\n');
    const kelvomar::entry_identity read = kelvomar::parse_identity(text.substr(0, line_end));
    if (read.none()) {
        return 0;
    }
    const std::string again = read.record();
    if (kelvomar::parse_identity(again).record() != again || !read.same_entry(read)) {
        std::abort();
    }
    if (line_end != std::string::npos) {
        const kelvomar::entry_identity now = kelvomar::parse_identity(text.substr(line_end + 1));
        const timespec written{static_cast<std::time_t>(read.inode % 4000000000u), 0};
        const bool left = kelvomar::left_as_recorded(read, now, &written);
        // A dead run's record never names what the run itself would not take for that entry.
        if (left && !read.same_entry(now)) {
            std::abort();
        }
        kelvomar::left_as_recorded(read, now, nullptr);
    }
    return 0;
}
