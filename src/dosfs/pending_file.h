// A file written in full before it takes its name: a nameless temporary file in the target
// folder (or, where the file system has none, a hidden name removed again if a signal ends the
// run), put in place only when complete. The one way the programs and the tools replace a file;
// and bytes appended to a file in place, cut back unless committed, with the same signal path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dosfs/pending_core.h"
#include "ports/failure.h"

namespace dosfs {

// A complete file could not be put in place; the code is the errno's, and the old file (if
// any) is untouched.
class PlacementError : public ports::Failure {
 public:
  using ports::Failure::Failure;
};

// The process's umask, read without changing it for good.
unsigned CurrentUmask();

// The code of a failure to create the temporary file, from its errno.
using CreationCode = std::function<ports::FailureCode(int err)>;

// A file being written in a folder. Until commit() it has no name (O_TMPFILE) or a hidden
// temporary one; if it is dropped uncommitted, or SIGINT, SIGTERM or SIGHUP ends the program,
// it is removed; with no name even SIGKILL leaves nothing behind.
class PendingFile {
 public:
  // `folder_fd` stays owned by the caller and must outlive this object; `folder_shown` names
  // the folder in messages; `tag` goes into the hidden name, ".<tag>-<random>.tmp". The file
  // has the permission bits `mode` less the umask from the start. A failed creation raises
  // `creation_code`'s code for the errno (the errno table's when empty).
  PendingFile(int folder_fd, std::string folder_shown, std::string_view tag, unsigned mode = 0600,
              const CreationCode& creation_code = {});
  // Nameless or not at all (its failure raised as the errno table says): for a thread other
  // than the one the ending signals' cleanup runs on.
  struct NamelessOnly {};
  PendingFile(int folder_fd, std::string folder_shown, std::string_view tag, unsigned mode,
              NamelessOnly);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return file_.fd; }
  // True when the file has no name until commit().
  bool nameless() const { return file_.name[0] == '\0'; }
  // Writes all of `bytes`; raises 61 for a full disk, the errno's failure otherwise.
  void write(const void* bytes, std::size_t size);
  // Empties the file, to be written again from its start.
  void restart();
  // Flushes to disk and puts the file in place as `final_name` in the same folder, replacing
  // a file of that name, then flushes the folder. A failed flush raises its failure; a failed
  // placement throws PlacementError.
  void commit(const std::string& final_name, bool flush_to_disk);
  // A nameless file put in place as `final_name` in another folder of the same mount,
  // `folder_fd`, without a flush; false when it could not be (a file with a name, a folder on
  // another mount, any failed call), and then the file is gone and nothing else has changed.
  bool commitIn(int folder_fd, const std::string& final_name) noexcept;
  // The same where nothing has that name yet; false, the file kept as it was, otherwise.
  bool commitInIfFree(int folder_fd, const std::string& final_name) noexcept;
  // Removes the temporary file now.
  void discard() noexcept;

 private:
  int folderFd_;
  std::string folderShown_;
  std::string tag_;
  PendingCore file_;
  bool done_ = false;
};

// Bytes being appended to a file in place, after the data a reader takes as the whole file
// (an archive's members before its end mark). Until commit() the mark is untouched, so every
// reader sees the old file; if this is dropped uncommitted, or SIGINT, SIGTERM or SIGHUP ends
// the program, the file is cut back to `original_length`. (After SIGKILL the bytes past the
// mark may stay; no reader sees them and the next rewrite drops them.)
class PendingAppend {
 public:
  // `fd` stays owned by the caller and must outlive this object; `shown` names the file.
  PendingAppend(int fd, std::uint64_t original_length, std::string shown);
  PendingAppend(const PendingAppend&) = delete;
  PendingAppend& operator=(const PendingAppend&) = delete;
  ~PendingAppend();

  // Flushes the appended bytes to disk, then writes `byte` over the mark at `end_mark`, which
  // makes them part of the file (a crash before that byte reaches the disk leaves the old
  // file), and with `flush_to_disk` flushes that too. A failure cuts the file back and raises.
  void commit(std::uint64_t end_mark, std::byte byte, bool flush_to_disk);

 private:
  void cutBack() noexcept;

  int fd_;
  std::uint64_t originalLength_;
  std::string shown_;
  bool done_ = false;
};

}  // namespace dosfs
