#ifndef KEVRA_COMMON_FOLDER_REMOVAL_H
#define KEVRA_COMMON_FOLDER_REMOVAL_H

// Removal of an entry of an open folder and of everything below it, through
// descriptors only: each directory on the way is opened from the one above
// without following a link, and a link found inside is removed as a link.
// Whatever a path spells meanwhile (the folder moved, another put in its
// place) nothing outside the folder is touched. Nothing here throws or logs.

#include <string>

namespace kelvomar {
namespace folder_removal {

// Removes the entry `name` of the open folder `folder` (a directory with all
// it holds, anything else as it is). True when it is gone (also when nothing
// stood there); false with the system's reason, naming `shown`, in `error`.
// A termination stops the walk between two entries.
bool remove_entry(int folder, const std::string& name, const std::string& shown, std::string& error);

}  // namespace folder_removal
}  // namespace kelvomar

#endif
