#ifndef KEVRA_COMMON_ENTRY_IDENTITY_H
#define KEVRA_COMMON_ENTRY_IDENTITY_H

// Who an entry of a folder is, in a form that a later entry at the same inode
// number cannot repeat: the device and inode, the birth time where the file
// system keeps one (else the inode's generation where it gives that), and the
// boot the entry was seen in (device numbers are not kept across boots). A
// run records this of what it made; only an entry that matches all of it is
// the one recorded. Nothing here throws or logs.

#include <cstdint>
#include <string>

namespace kelvomar {

struct entry_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool has_birth = false;
    std::int64_t birth_seconds = 0;
    std::uint32_t birth_nanoseconds = 0;
    bool has_generation = false;
    std::uint32_t generation = 0;
    std::string boot;  // the kernel's boot id

    // Nothing stood there (or it could not be examined).
    bool none() const { return device == 0 && inode == 0; }
    // The same entry: every field equal, and enough of them to tell a reused
    // inode number apart (a birth time or a generation, and a boot id).
    bool same_as(const entry_identity& other) const;
    // One line of text that parse_identity reads back.
    std::string record() const;
};

// The identity of the entry `name` of the open folder `folder` (AT_FDCWD and
// a path for one spelled in full), never following a link there; none when
// nothing stands there.
entry_identity identify_entry(int folder, const std::string& name);

// Reads a record() line back; none for any other text (an older record that
// names only a device and an inode among it).
entry_identity parse_identity(const std::string& text);

}  // namespace kelvomar

#endif
