// Files written safely: the host library's pending files and appends, the free-space check,
// and folder walks that never pass through a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/pending_file.h"
#include "dosfs/unique_fd.h"
#include "folder_core.h"

namespace lharc::cli {

using dosfs::CurrentUmask;
using dosfs::PendingAppend;
using dosfs::PendingFile;
using dosfs::PlacementError;
using dosfs::UniqueFd;

// Opens the folder `host_path`; raises its failure.
UniqueFd OpenFolder(const std::string& host_path);

// A scratch file of the run in TMPDIR (else /tmp), nameless where the file system allows and
// never given a name: gone with the run, whichever way it ends.
class ScratchFile {
 public:
  ScratchFile();
  int fd() const { return file_.fd(); }
  // Writes all of `bytes`; raises the failure of a full disk or another error.
  void write(const void* bytes, std::size_t size) { file_.write(bytes, size); }

 private:
  static std::string Folder();
  std::string folderHost_;
  UniqueFd folder_;
  PendingFile file_;  // never committed
};

// Raises 61 ("Disk full") naming `shown` when the file system of `folder_fd` has fewer than
// `size` bytes free, so nothing is written that cannot be completed.
void RequireFreeSpace(int folder_fd, std::uint64_t size, const std::string& shown);

// RequireFreeSpace for many files written one after another into a folder: the file system is
// asked once, then what is left is counted down by each file (rounded up to whole blocks), and
// asked again only when a file would not fit what is left or the folder changes.
class SpaceCheck {
 public:
  void require(int folder_fd, std::uint64_t size, const std::string& shown);
  // The next require() asks the file system again (a folder descriptor may be reused).
  void forget() { left_.reset(); }

 private:
  int folderFd_ = -1;
  std::optional<std::uint64_t> left_;
};

// Opens the chain of `folders` below `root_fd` by WalkBelow (folder_core.h), making missing
// ones. A component that is a link or not a folder refuses: returns an empty descriptor and says
// why; a failed call raises.
UniqueFd OpenBelow(int root_fd, const std::vector<std::string>& folders, std::string& why);

}  // namespace lharc::cli
