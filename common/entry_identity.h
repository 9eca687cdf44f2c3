#ifndef KEVRA_COMMON_ENTRY_IDENTITY_H
#define KEVRA_COMMON_ENTRY_IDENTITY_H

// Who an entry of a folder is: the device and inode, and the strongest mark
// the file system gives that a later entry at the same inode number does not
// repeat (the birth time where it keeps one, else the inode's generation,
// else the entry's file handle), with the boot it was seen in (device
// numbers are not kept across boots). A run records this of what it made.
// Within the run, an entry is the one it made while the device, inode and
// marks agree; a run that died is known to have left an entry only while the
// entry matches its record in the boot the record was written in. Nothing
// here throws or logs.

#include <cstdint>
#include <ctime>
#include <string>

namespace kelvomar {

struct entry_identity {
    std::uint64_t device = 0;  // major << 32 | minor
    std::uint64_t inode = 0;
    bool has_birth = false;
    std::int64_t birth_seconds = 0;
    std::uint32_t birth_nanoseconds = 0;
    bool has_generation = false;
    std::uint32_t generation = 0;
    // "<type>:<hex bytes>" of name_to_handle_at, kept only where neither a
    // birth time nor a generation is given (NFS) and the handle is the file
    // system's own (a FUSE server's names a node it may number anew).
    std::string handle;
    std::string boot;  // the kernel's boot id; empty when it could not be read

    // Nothing stood there (or it could not be examined).
    bool none() const { return device == 0 && inode == 0; }
    // Whether anything besides the device and inode tells a reused inode
    // number apart (false on ramfs, an overlay on it, a FUSE share).
    bool tells_reuse_apart() const { return has_birth || has_generation || !handle.empty(); }
    // Within one run: `now` is still this entry, the device and inode equal
    // and every mark that both give equal. The boot is not asked.
    bool same_entry(const entry_identity& now) const;
    // One line of text that parse_identity reads back.
    std::string record() const;
};

// The identity of the entry `name` of the open folder `folder` (AT_FDCWD and
// a path for one spelled in full), never following a link there; none when
// nothing stands there.
entry_identity identify_entry(int folder, const std::string& name);

// Reads a record() line back, also one of the earlier form "made <st_dev>
// <inode>" (no marks, no boot); none for any other text.
entry_identity parse_identity(const std::string& text);

// Whether `now`, the entry at a name, is the one that `recorded` (the record
// a run that died left in the name's lock file, written at `written`; null
// when that time is not known) names: the device and inode equal, in the boot
// the record was written in (the boot ids equal where both are known, else
// the record written after this boot began), and every mark of the record
// equal. A record without marks (a file system that keeps none, an earlier
// form) matches by the device, inode and boot, and, where the entry now has
// a birth time, only an entry born by the time the record was written.
bool left_as_recorded(const entry_identity& recorded, const entry_identity& now, const timespec* written);

// Whether `written` lies in this boot (after the boot began, by the clocks).
bool in_this_boot(const timespec& written);

}  // namespace kelvomar

#endif
