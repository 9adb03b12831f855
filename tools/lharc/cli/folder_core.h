// The entries of a folder an extraction meets and the walk down a member's folders, never
// through a link: without strings, exceptions or allocation, so that the archiver and the small
// self-extracting stub keep one copy. A failed call is an errno for the caller to raise or print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lharc::cli {

// The tag of the archiver's temporary files: ".lharc-<random>.tmp".
inline constexpr char kTemporaryTag[] = "lharc";

enum class EntryKind { None, File, Folder, Link, Other };

// NAME_MAX and its NUL: no host name is longer.
inline constexpr std::size_t kHostNameSize = 256;

// Where an entry of a folder stands, looked up without following a link.
struct HostEntry {
  EntryKind kind = EntryKind::None;
  char hostName[kHostNameSize] = {};  // the spelling found; the name asked for when none was
  std::int64_t modified = 0;
  bool readOnly = false;  // the owner write bit is clear
};

// The kind of an entry from its st_mode.
EntryKind KindOfMode(unsigned mode);

// Looks `name` up in the folder: the name as given, then (unless `exact_case`) upper-cased, then
// lower-cased (ASCII letters only), so a member stored in another case finds the folder a DOS
// program would have opened. A name too long for any host entry is none.
HostEntry LookUpEntry(int folder_fd, std::string_view name, bool exact_case);

// The bytes free for this user on the file system of `folder_fd` in `bytes`; false when
// unknown (then the writes will tell).
bool FreeBytes(int folder_fd, std::uint64_t& bytes);

// Why a folder on a member's path is not entered.
enum class FolderRefusal { None, Link, NotFolder, NotPlainFolder };

// Where a walk below the target ended: `fd` the folder reached (the caller closes it); or -1,
// with `refusal` and the entry that refused, or with `err` the errno of a failed call at
// `hostName` (empty: the target itself).
struct FolderWalk {
  int fd = -1;
  FolderRefusal refusal = FolderRefusal::None;
  int err = 0;
  char hostName[kHostNameSize] = {};
};

// Opens the chain `folders[0, count)` below `root_fd`, making missing ones. A component that
// is a link or not a folder refuses; one swapped in after the look-up is refused by openat2's
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or where the kernel has no openat2 by O_NOFOLLOW.
FolderWalk WalkBelow(int root_fd, const char* const* folders, std::size_t count);

// A folder member's stored mode and time put on the folder `fd` once its contents are written
// (a folder stored read-only would refuse them before): the permission bits masked by `umask`,
// never setuid, setgid or sticky, and only when stored; the time only when it names one. 0, or
// the errno of the failed call.
int RestoreFolder(int fd, bool has_mode, unsigned mode, unsigned umask, std::int64_t modified);

// Makes the symbolic link `name` in `folder_fd` pointing at `target` (checked already), in
// place of a link of that name but of nothing else, and gives it the time `modified` when that
// names one. 0, or the errno of the failed call (EEXIST: an entry that is no link is there).
int MakeLink(int folder_fd, const char* name, const char* target, std::int64_t modified);

// The reason of a refused walk, "'NAME' is a symbolic link", into `out` (cut to `size`); the
// length it needs, as snprintf counts.
int FormatFolderRefusal(const FolderWalk& walk, char* out, std::size_t size);

}  // namespace lharc::cli
