#ifndef KEVRA_COMMON_FOLDER_REMOVAL_H
#define KEVRA_COMMON_FOLDER_REMOVAL_H

// Removal of an entry of an open folder and of everything below it, through
// descriptors only: each directory on the way is opened from the one above
// without following a link, and a link found inside is removed as a link.
// Whatever a path spells meanwhile (the folder moved, another put in its
// place) nothing outside the folder is touched. The walk stays on the
// folder's file system: a mount point inside (another file system, or a bind
// mount of the same one) is neither entered nor removed, nor is anything
// above it. It keeps a fixed number of descriptors open however deep the tree
// is, and returns to a directory whose descriptor it let go through ".." only
// when that is still the directory it left. Nothing here throws or logs.

#include <functional>
#include <string>

namespace kelvomar {
namespace folder_removal {

// Removes the entry `name` of the open folder `folder` (a directory with all
// it holds, anything else as it is). True when it is gone (also when nothing
// stood there); false with the reason, naming the path below `shown` where
// the walk stopped (or the first mount point it left), in `error`.
// A termination stops the walk between two entries.
bool remove_entry(int folder, const std::string& name, const std::string& shown, std::string& error);

// Called with the path (below `shown`) of each entry before the walk examines
// it; lets a test change the tree in the middle of a walk.
using entry_hook = std::function<void(const std::string& path)>;

// remove_entry, calling `before_entry` (when set) before each entry.
bool remove_entry(int folder, const std::string& name, const std::string& shown, std::string& error,
                  const entry_hook& before_entry);

}  // namespace folder_removal
}  // namespace kelvomar

#endif
