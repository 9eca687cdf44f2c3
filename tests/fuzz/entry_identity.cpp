// The record of an entry a run made, as a lock file holds it: whatever it
// reads back writes out again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/entry_identity.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = kevra_fuzz::input_text(data, size);
    const kelvomar::entry_identity read = kelvomar::parse_identity(text);
    if (read.none()) {
        return 0;
    }
    const std::string again = read.record();
    if (kelvomar::parse_identity(again).record() != again) {
        std::abort();
    }
    return 0;
}
