// The archiver's arguments as host paths: DOS paths through the host DOS file system (so
// drives, aliases and wildcards mean what the menu's listing shows), host paths as they stand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/file_system.h"

namespace lharc::cli {

// One file found for adding.
struct FoundFile {
  std::string hostPath;
  std::string storedName;  // the member name: host name bytes, '/' between folders
  bool named = false;      // named as it stands, not found by a wildcard or a folder's walk
  bool folder = false;     // a folder a walk of everything entered, stored as a folder member
  bool link = false;       // a symbolic link, stored as a link (unless links are followed)
};

// What a found file must not be: the archive itself (it may not exist yet).
struct Excluded {
  std::string hostPath;
  dev_t device = 0;
  ino_t inode = 0;
  bool exists = false;
};

class HostPaths {
 public:
  explicit HostPaths(dosfs::DosFileSystem fs);

  // A word with '/' in it and no '\' is a host path; everything else is a DOS path.
  static bool IsHostForm(std::string_view word);
  // A bare name: no folder, no drive; resolved in the working folder, created as typed.
  static bool IsBareName(std::string_view word);

  // The host path of the existing entry `word` names; raises 53 or 76.
  std::string existing(std::string_view word) const;
  // The host path for creating `word`: the existing entry when it resolves, else the DOS rule
  // (last component upper-cased), a host or bare name as typed. Raises 76 for a missing folder.
  std::string forCreate(std::string_view word) const;

  // `word` + `name` (name relative, e.g. "BACKUP.EXE") for creating in a folder word.
  std::string inFolderForCreate(std::string_view folder_word, std::string_view name) const;

  // The archive's host path: ".LZH" added to a name without extension; an existing archive of
  // either spelling is found.
  std::string archiveForUpdate(std::string_view word) const;
  std::string archiveExisting(std::string_view word) const;

  // Files for `a` and `m`: each pattern (joined to `folder_word` when relative) expanded, hidden
  // files and folders left out as a DOS listing does; with `recurse` the pattern is applied in
  // every subfolder too. Stored names keep folder parts (relative to the base folder) only with
  // `keep_paths`; a folder named as it stands adds itself, then its tree, folder parts kept, either
  // way. A symbolic link is found as a link, unless `follow_links`. A pattern matching nothing is
  // put into `unmatched`.
  std::vector<FoundFile> expand(const std::vector<std::string>& patterns,
                                const std::string* folder_word, bool keep_paths, bool recurse,
                                bool follow_links, const Excluded& excluded,
                                std::vector<std::string>& unmatched) const;

  const dosfs::DosFileSystem& fs() const { return fs_; }

  // The file `host_path` stands for: the end of its chain of symbolic links, so a write
  // changes the file a link points at and the link stays. A link to a missing file is followed
  // only when the user made every link of the chain (a stranger's link must not decide where a
  // new file is made). `shown` names the archive in the refusal.
  static std::string FollowLinks(const std::string& host_path, const std::string& shown);

 private:
  dosfs::DosFileSystem fs_;
};

// Adds ".LZH" when the last component of `word` has no extension.
std::string WithArchiveExtension(std::string_view word);

// Whether `pattern` holds '*' or '?'.
bool HasWildcard(std::string_view pattern);

}  // namespace lharc::cli
