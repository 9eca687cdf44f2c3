#ifndef KEVRA_MODULES_CONFIG_UPGRADE_FILES_H
#define KEVRA_MODULES_CONFIG_UPGRADE_FILES_H

// The files of the configuration upgrade: its inputs are read only when they
// are the run's user's (root's) own regular files, reached through no link
// that another user owns or can change, and the shipped file is replaced by a
// file that never grants anyone more than the shipped file did.

#include <sys/stat.h>

#include <string>

#include "common/untrusted_files.h"

namespace kelvomar {
namespace config_upgrade_files {

// What open_upgrade_input found at a path.
enum class input_state {
    opened,   // the file is open
    missing,  // nothing stands there (an empty path included)
    refused   // something stands there that the upgrade must not read
};

// Opens the configuration file `path` (absolute, or relative to the working
// directory) for reading: a regular file with one link, owned by the run's
// user and writable by no other user, reached only through symbolic links
// that are root's in directories no other user can change; the last name is
// opened without following a link. `refusal` names the path and says why.
input_state open_upgrade_input(const std::string& path, untrusted_files::descriptor& file, struct stat& status,
                               std::string& refusal);

// Creates a new file named `stem` plus a random suffix in the open directory
// `directory` with the owner and permission bits of `like`: made with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, any access list it inherits from a
// default one dropped, then given its owner and mode through the descriptor,
// so no umask or default list ever widens it. True with its name in `name` and
// it open for writing in `file`; false with `error` set (nothing left behind).
bool create_replacement_file(int directory, const std::string& stem, const struct stat& like, std::string& name,
                             untrusted_files::descriptor& file, std::string& error);

// Replaces the content of the open file `file` (`status` its status) with
// `text`: a replacement file made beside it (create_replacement_file) is
// written, synced and renamed over it while its name still stands for it. A
// link to it stays in place. False with `error` set; the file is then unchanged.
bool replace_file_content(const untrusted_files::descriptor& file, const struct stat& status,
                          const std::string& text, std::string& error);

}  // namespace config_upgrade_files
}  // namespace kelvomar

#endif
