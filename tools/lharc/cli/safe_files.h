// Files written safely: a nameless temporary file in the target folder (or, where the file
// system has none, a hidden name removed again if a signal ends the run), put in place only
// when complete; members appended to an archive, cut back unless committed; and folder walks
// that never pass through a symbolic link.
#pragma once

#include <cstddef>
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

// A file being written in a folder. Until commit() it has no name (O_TMPFILE) or a hidden
// temporary one; if it is dropped uncommitted, or SIGINT, SIGTERM or SIGHUP ends the program,
// it is removed; with no name even SIGKILL leaves nothing behind.
class PendingFile {
 public:
  // `folder_fd` stays owned by the caller and must outlive this object; `folder_shown` names
  // the folder in messages. The file has the permission bits `mode` less the umask from the
  // start.
  PendingFile(int folder_fd, std::string folder_shown, unsigned mode = 0600);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_.get(); }
  // True when the file has no name until commit().
  bool nameless() const { return temporaryName_.empty(); }
  // Writes all of `bytes`; raises 61 for a full disk, the errno's failure otherwise.
  void write(const void* bytes, std::size_t size);
  // Flushes to disk and puts the file in place as `final_name` in the same folder, replacing
  // a file of that name, then flushes the folder. A failed flush raises its failure; a failed
  // placement throws PlacementError.
  void commit(const std::string& final_name, bool flush_to_disk);
  // Removes the temporary file now.
  void discard() noexcept;

 private:
  int folderFd_;
  std::string folderShown_;
  UniqueFd fd_;
  std::string temporaryName_;
  bool done_ = false;
  int slot_ = -1;  // in the table the signal handler cleans up
};

// Members being appended to an archive in place, after its last member. Until commit() the
// archive's end mark is untouched, so every reader sees the old archive; if this is dropped
// uncommitted, or SIGINT, SIGTERM or SIGHUP ends the program, the file is cut back to
// `original_length`. (After SIGKILL the bytes past the end mark may stay; no reader sees them
// and the next update rewrites the archive without them.)
class PendingAppend {
 public:
  // `fd` stays owned by the caller and must outlive this object; `shown` names the archive.
  PendingAppend(int fd, std::uint64_t original_length, std::string shown);
  PendingAppend(const PendingAppend&) = delete;
  PendingAppend& operator=(const PendingAppend&) = delete;
  ~PendingAppend();

  // Flushes the appended bytes to disk, then writes `byte` over the end mark at `end_mark`,
  // which makes them part of the archive (a crash before that byte reaches the disk leaves the
  // old archive), and with `flush_to_disk` flushes that too. A failure cuts the file back and
  // raises.
  void commit(std::uint64_t end_mark, std::byte byte, bool flush_to_disk);

 private:
  void cutBack() noexcept;

  int fd_;
  std::uint64_t originalLength_;
  std::string shown_;
  bool done_ = false;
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

// Where an entry of a folder stands, looked up without following a link.
struct FolderEntry {
  enum class Kind { kNone, kFile, kFolder, kLink, kOther } kind = Kind::kNone;
  std::string hostName;  // the name found (it may differ in case from the one asked for)
  std::int64_t modified = 0;
  bool readOnly = false;  // the owner write bit is clear
};

// Looks `name` up in the folder: the name as given, then (unless `exact_case`) upper-cased,
// then lower-cased, so a member stored in another case finds the folder a DOS program would
// have opened. Files are looked up by their exact name: "A.TXT" and "a.txt" are two files.
FolderEntry LookUp(int folder_fd, const std::string& name, bool exact_case = false);

// Opens the chain of `folders` below `root_fd`, creating missing ones when `create`. A
// component that is a link or not a folder refuses: returns an empty descriptor and says why.
UniqueFd OpenBelow(int root_fd, const std::vector<std::string>& folders, bool create,
                   std::string& why);

}  // namespace lharc::cli
