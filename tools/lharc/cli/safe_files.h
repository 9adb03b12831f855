// Files written safely: a temporary name beside the real one, renamed into place only when
// complete, and folder walks that never pass through a symbolic link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dosfs/unique_fd.h"

namespace lharc::cli {

using dosfs::UniqueFd;

// Thrown when a complete file could not be renamed into place (exit status 3).
struct PlacementError {
  std::string message;
};

// The process's umask, read without changing it for good.
unsigned CurrentUmask();

// Opens the folder `host_path`; raises its failure.
UniqueFd OpenFolder(const std::string& host_path);

// A file being written under a temporary name in a folder. Until commit() it is not visible
// under its real name; if it is dropped uncommitted the temporary file is removed.
class PendingFile {
 public:
  // `folder_fd` stays owned by the caller and must outlive this object; `folder_shown` names
  // the folder in messages.
  PendingFile(int folder_fd, std::string folder_shown);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_.get(); }
  const std::string& temporaryName() const { return temporaryName_; }
  // Writes all of `bytes`; raises 61 for a full disk, the errno's failure otherwise.
  void write(const void* bytes, std::size_t size);
  // Flushes to disk and renames over `final_name` in the same folder, then flushes the folder.
  // A failed flush raises its failure; a failed rename throws PlacementError.
  void commit(const std::string& final_name, bool flush_to_disk);
  // Removes the temporary file now.
  void discard() noexcept;

 private:
  int folderFd_;
  std::string folderShown_;
  UniqueFd fd_;
  std::string temporaryName_;
  bool done_ = false;
};

// Where an entry of a folder stands, looked up without following a link.
struct FolderEntry {
  enum class Kind { kNone, kFile, kFolder, kLink, kOther } kind = Kind::kNone;
  std::string hostName;  // the name found (it may differ in case from the one asked for)
  std::int64_t modified = 0;
};

// Looks `name` up in the folder: the name as given, then upper-cased, then lower-cased, so a
// member stored in another case finds the file a DOS program would have opened.
FolderEntry LookUp(int folder_fd, const std::string& name);

// Opens the chain of `folders` below `root_fd`, creating missing ones when `create`. A
// component that is a link or not a folder refuses: returns an empty descriptor and says why.
UniqueFd OpenBelow(int root_fd, const std::vector<std::string>& folders, bool create,
                   std::string& why);

}  // namespace lharc::cli
