// The state and parent id of a /proc/<pid>/stat line, from whole and cut texts.
#include "common/proc_stat_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hx_utils_common::parse_proc_stat;
using hx_utils_common::proc_stat_fields;

// On a failed parse, the fields are expected to read state 0 and parent -1.
struct StatCase {
    const char* name;
    std::string text;
    bool parsed;
    char state;
    int parent;
};

TEST(ProcStatText, ReadsStateAndParentAfterTheLastParenthesis)
{
    // Only the last ')' ends the name, so "(a) R (b) x)" is one name and Z is the state. A cut
    // text parses only when a blank or newline follows the parent: "S 76 " parses, but "S 76" does
    // not, since more digits could follow.
    const StatCase cases[] = {
        {"plain", "4242 (hxfd) S 17 4242 17 0 -1 4194560 1 0 0 0\n", true, 'S', 17},
        {"name with blanks and parentheses", "9 (a) R (b) x) Z 1 9 9\n", true, 'Z', 1},
        {"name that looks like fields", "9 (x) S 5 ) T 3 4\n", true, 'T', 3},
        {"parent zero", "1 (init) S 0 1 1\n", true, 'S', 0},
        {"cut after the parent", "77 (sh) S 76 ", true, 'S', 76},
        {"parent at the line end", "77 (sh) S 76\n", true, 'S', 76},
        {"cut inside the parent", "77 (sh) S 76", false, 0, -1},
        {"no parent", "77 (sh) S \n", false, 0, -1},
        {"no closing parenthesis", "77 (sh S 76 1\n", false, 0, -1},
        {"state missing", "77 (sh)  76 1\n", false, 0, -1},
        {"parent not a number", "77 (sh) S x6 1\n", false, 0, -1},
        {"parent beyond int", "77 (sh) S 99999999999 1\n", false, 0, -1},
        {"empty", "", false, 0, -1},
    };
    for (const StatCase& c : cases) {
        proc_stat_fields fields;
        EXPECT_EQ(parse_proc_stat(c.text.data(), c.text.size(), fields), c.parsed) << c.name;
        EXPECT_EQ(fields.state, c.state) << c.name;
        EXPECT_EQ(fields.parent, c.parent) << c.name;
    }
}

TEST(ProcStatText, ReadsNoByteBeyondTheGivenLength)
{
    // The buffer of a short read holds more than was read: only `length` counts.
    const std::string text = "5 (a) S 12 1\n";
    proc_stat_fields fields;
    // The first ten bytes end right after 12 with nothing following it; eleven bytes take in the
    // blank.
    EXPECT_FALSE(parse_proc_stat(text.data(), 10, fields));  // "5 (a) S 12"
    EXPECT_TRUE(parse_proc_stat(text.data(), 11, fields));
    EXPECT_EQ(fields.parent, 12);
    // No text at all is a failed parse.
    EXPECT_FALSE(parse_proc_stat(nullptr, 0, fields));
}

TEST(ProcStatText, ReadsTheNumberOfThreadsWhenTheTextReachesIt)
{
    // threads is the 20th field. In the first case, counting the state Z as the third field, the
    // 20th is the 1 that comes after "20 0".
    const struct {
        const char* name;
        std::string text;
        int threads;
    } cases[] = {
        {"a zombie whose threads are all gone",
         "28371 (pe) Z 28370 28361 21368 0 -1 4227148 66 0 1 0 0 0 0 0 20 0 1 0 68046 0 0\n", 1},
        {"a zombie's letter with a thread left",
         "28371 (pe) Z 28370 28361 21368 0 -1 4227148 66 0 1 0 0 0 0 0 20 0 2 0 68046 0 0\n", 2},
        {"negative fields before it", "5 (a b) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 -2 -20 12 0\n", 12},
        {"at the line end", "5 (a) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 20 0 3\n", 3},
        {"cut inside it", "5 (a) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 20 0 3", -1},
        {"cut before it", "5 (a) S 1 5 5 0 -1 0 0 0\n", -1},
        {"only state and parent", "77 (sh) S 76\n", -1},
        {"not a number", "5 (a) S 1 5 5 0 -1 0 0 0 0 0 0 0 0 0 20 0 3x 0\n", -1},
        {"an empty field", "5 (a) S 1 5 5 0 -1 0 0 0 0 0 0 0  0 20 0 3 0\n", -1},
    };
    for (const auto& c : cases) {
        proc_stat_fields fields;
        // The parse succeeds even when the thread count cannot be read, and threads is then -1.
        EXPECT_TRUE(parse_proc_stat(c.text.data(), c.text.size(), fields)) << c.name;
        EXPECT_EQ(fields.threads, c.threads) << c.name;
    }
}

}  // namespace
