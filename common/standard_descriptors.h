#ifndef KEVRA_COMMON_STANDARD_DESCRIPTORS_H
#define KEVRA_COMMON_STANDARD_DESCRIPTORS_H

namespace kelvomar {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed (0 for
// reading, 1 and 2 for writing), so that no descriptor the program makes
// later stands as a standard stream. Called first thing, before any other
// descriptor is made. Async-signal-safe; a descriptor that cannot be had is
// left closed (a write to it then fails at once).
void reserve_standard_descriptors() noexcept;

}  // namespace kelvomar

#endif
