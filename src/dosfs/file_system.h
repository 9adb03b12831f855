// The DOS view of the host file system: drives, current folders, paths, searches, free space.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dosfs/attributes.h"
#include "dosfs/mounts.h"

namespace dosfs {

// One entry a directory search delivers.
struct DirEntry {
  std::string name;           // DOS short name (code page 437), or "." / ".."
  Attributes attributes = 0;  // attr:: bits
  std::string hostPath;       // the host path it stands for
  std::uint64_t size = 0;     // bytes, 0 for folders
  std::int64_t modified = 0;  // seconds since 1970 (host time)
};

class DirectorySearchState;
namespace detail {
class FolderCaches;
}

// Nanoseconds since 1970 by the host's wall clock, as file times count.
using WallClock = std::function<std::int64_t()>;

// A search in progress: entries one at a time, in the host's order, nothing collected.
class DirectorySearch {
 public:
  explicit DirectorySearch(std::unique_ptr<DirectorySearchState> state);
  DirectorySearch(DirectorySearch&&) noexcept;
  DirectorySearch& operator=(DirectorySearch&&) noexcept;
  ~DirectorySearch();

  // The next matching entry, or nullopt at the end. A read error raises its failure code.
  std::optional<DirEntry> next();

 private:
  std::unique_ptr<DirectorySearchState> state_;
};

class DosFileSystem {
 public:
  // The current drive and folder come from the host working directory.
  explicit DosFileSystem(MountTable mounts);
  // As above with `host_cwd` standing for the working directory (tests, tools).
  DosFileSystem(MountTable mounts, const std::string& host_cwd);
  // As above with `clock` for the wall clock the folder-name cache checks a folder's last change
  // against (tests).
  DosFileSystem(MountTable mounts, const std::string& host_cwd, WallClock clock);
  DosFileSystem(DosFileSystem&&) noexcept;
  DosFileSystem& operator=(DosFileSystem&&) noexcept;
  ~DosFileSystem();
  // MountTable::FromEnvironment() and the working directory; throws ConfigurationError.
  static DosFileSystem FromEnvironment();

  const MountTable& mounts() const { return mounts_; }

  // The current drive letter, e.g. 'C'.
  char currentDrive() const { return currentDrive_; }
  // A drive's current folder as DOS reports it: no leading or trailing "\", empty at the root
  // ("WORK\SUB"). Raises 68 for a drive with no mount.
  std::string currentFolder(char drive) const;
  bool driveExists(char drive) const { return mounts_.hasDrive(drive); }

  // "C:\WORK\X": drive, current folder, "\" or "/", "." and ".." removed on the text (never above
  // the root), ASCII letters upper-cased. Raises 68 when the current folder of a drive with no
  // mount is needed.
  std::string canonicalize(std::string_view dos_path) const;

  // The host path of an existing entry. A component is found by its DOS name (natural or alias)
  // or as the host name typed exactly ("Meeting notes.txt", "verylongname.txt"). Raises 53 when the
  // last component is missing, 76 when a component before it is missing or not a folder, 68 for a
  // drive with no mount.
  std::string resolve(std::string_view dos_path) const;
  // The existing entry's host path when `dos_path` resolves, else the parent folder's host path
  // and the last component upper-cased (as DOS programs create names). Raises 76 for a missing
  // parent.
  std::string resolveForCreate(std::string_view dos_path) const;

  // The DOS short name of the entry `host_name` of `host_folder` (code page 437).
  std::string dosName(const std::string& host_folder, const std::string& host_name) const;
  // The canonical DOS path of an absolute host path, through the mount with the longest host
  // folder holding it; nullopt when no mount holds it. Components need not exist.
  std::optional<std::string> dosPath(std::string_view host_path) const;

  // Entries of the folder `dos_folder` whose names match the wildcard `name_pattern`; entries
  // that are hidden, system or directories only when `attributes` asks for them. "." and ".."
  // first except at a drive's root, then child mount points, then the host's entries. Raises the
  // folder's failure (76 missing, 75 unreadable, ...) at once.
  DirectorySearch search(std::string_view dos_folder, std::string_view name_pattern,
                         Attributes attributes) const;
  // As above with the pattern's last component as the name pattern ("C:\DATA\*.LZH").
  DirectorySearch search(std::string_view dos_pattern, Attributes attributes) const;

  // Free bytes for an unprivileged user in the host folder of `dos_folder`.
  std::uint64_t freeSpace(std::string_view dos_folder) const;

 private:
  // As canonicalize, with the letters as typed: what the walk looks host names up by.
  std::string canonicalSpelling(std::string_view dos_path) const;

  MountTable mounts_;
  char currentDrive_ = 'C';
  std::string currentFolder_;
  // What was learnt about the names of the folders this file system has seen.
  std::unique_ptr<detail::FolderCaches> names_;
};

// Whether `dos_path` names the same place wherever the program starts: a drive letter, a colon
// and a backslash (or slash), "C:\DOS\COMMAND.COM". "COMMAND.COM", "C:X" and "\X" depend on
// the current drive or folder.
bool IsAbsoluteDosPath(std::string_view dos_path);

// Attributes of a host entry from its st_mode (links followed) and its name; nullopt for what
// DOS does not list (FIFOs, sockets, devices).
std::optional<Attributes> AttributesOf(std::uint32_t st_mode, std::string_view host_name);

}  // namespace dosfs
