#ifndef KEVRA_MODULES_ENGINE_INPUTS_H
#define KEVRA_MODULES_ENGINE_INPUTS_H

// The files a backup checked and opened for the engine. The engine's file list
// names each by the descriptor the engine inherits (/proc/self/fd/N), so the
// engine reads the very file that was checked, whatever stands at its path by
// then. They stay close-on-exec here: only the engine's start hands them on.

#include <string>
#include <vector>

#include "common/untrusted_files.h"

namespace kelvomar {
namespace module {

class engine_inputs {
public:
    // Keeps `file` (open, close-on-exec) open until clear(); returns the path under
    // which the engine, started with descriptors(), opens the same file.
    std::string hold(kelvomar::untrusted_files::descriptor file);

    // The descriptors held, for the engine's start to hand on.
    std::vector<int> descriptors() const;

    bool empty() const { return files_.empty(); }

    // Closes every descriptor held.
    void clear() { files_.clear(); }

private:
    std::vector<kelvomar::untrusted_files::descriptor> files_;
};

}  // namespace module
}  // namespace kelvomar

#endif
