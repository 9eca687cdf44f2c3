#include "common/proc_stat_text.h"

#include <climits>

namespace hx_utils_common {

namespace {

// The stat line's field of the number of threads, the 20th; the parent id is
// the 4th, and `at` is just behind it. -1 when the text stops before it ends.
int threads_field(const char* text, std::size_t length, std::size_t at) noexcept
{
    constexpr int kParentField = 4;
    constexpr int kThreadsField = 20;
    for (int field = kParentField + 1; field <= kThreadsField; ++field) {
        if (at >= length || text[at] != ' ') {
            return -1;
        }
        const std::size_t start = ++at;
        while (at < length && text[at] != ' ' && text[at] != '\n') {
            ++at;
        }
        if (at == start) {
            return -1;
        }
        if (field == kThreadsField) {
            if (at >= length) {
                return -1;  // perhaps cut inside the number
            }
            long long threads = 0;
            for (std::size_t i = start; i < at; ++i) {
                if (text[i] < '0' || text[i] > '9') {
                    return -1;
                }
                threads = threads * 10 + (text[i] - '0');
                if (threads > INT_MAX) {
                    return -1;
                }
            }
            return static_cast<int>(threads);
        }
    }
    return -1;
}

}  // namespace

bool parse_proc_stat(const char* text, std::size_t length, proc_stat_fields& fields) noexcept
{
    if (text == nullptr) {
        return false;
    }
    std::size_t name_end = length;
    for (std::size_t i = length; i > 0; --i) {
        if (text[i - 1] == ')') {
            name_end = i - 1;
            break;
        }
    }
    if (name_end == length) {
        return false;
    }
    // ") S ppid " : the state letter and the parent id, each after one blank.
    std::size_t at = name_end + 1;
    if (at + 2 >= length || text[at] != ' ' || text[at + 2] != ' ') {
        return false;
    }
    const char state = text[at + 1];
    if (state < 'A' || state > 'z') {
        return false;
    }
    at += 3;
    long long parent = 0;
    std::size_t digits = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        parent = parent * 10 + (text[at] - '0');
        if (parent > INT_MAX) {
            return false;
        }
    }
    // The parent id must be whole: a blank or the line's end follows it.
    if (digits == 0 || at >= length || (text[at] != ' ' && text[at] != '\n')) {
        return false;
    }
    fields.state = state;
    fields.parent = static_cast<int>(parent);
    fields.threads = threads_field(text, length, at);
    return true;
}

}  // namespace hx_utils_common
