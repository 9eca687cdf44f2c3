/*
 * Keeps checked input files open and names each by its /proc/self/fd path; descriptors() lists
 * their numbers, in the order held.
 */
#include "modules/engine_inputs.h"

#include <utility>

namespace kelvomar {
namespace module {

std::string engine_inputs::hold(kelvomar::untrusted_files::descriptor file)
{
    // The path is built before the move, while file still holds the descriptor.
    const std::string path = "/proc/self/fd/" + std::to_string(file.get());
    files_.push_back(std::move(file));
    return path;
}

std::vector<int> engine_inputs::descriptors() const
{
    std::vector<int> fds;
    fds.reserve(files_.size());
    for (const auto& file : files_) {
        fds.push_back(file.get());
    }
    return fds;
}

}  // namespace module
}  // namespace kelvomar
