// A file written in full before it takes its name: a nameless temporary file in the target
// folder (or, where the file system has none, a hidden name removed again if a signal ends the
// run), put in place only when complete. The one way the programs and the tools replace a file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/dosfs/failure.h"
#include "host/dosfs/unique_fd.h"

namespace dosfs {

// A complete file could not be put in place; the code is the errno's, and the old file (if
// any) is untouched.
class PlacementError : public Failure {
 public:
  using Failure::Failure;
};

// The process's umask, read without changing it for good.
unsigned CurrentUmask();

// The code of a failure to create the temporary file, from its errno.
using CreationCode = std::function<FailureCode(int err)>;

// A file being written in a folder. Until commit() it has no name (O_TMPFILE) or a hidden
// temporary one; if it is dropped uncommitted, or SIGINT, SIGTERM or SIGHUP ends the program,
// it is removed; with no name even SIGKILL leaves nothing behind.
class PendingFile {
 public:
  // `folder_fd` stays owned by the caller and must outlive this object; `folder_shown` names
  // the folder in messages; `tag` goes into the hidden name, ".<tag>-<random>.tmp". A failed
  // creation raises `creation_code`'s code for the errno (the errno table's when empty).
  PendingFile(int folder_fd, std::string folder_shown, std::string_view tag,
              const CreationCode& creation_code = {});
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
  std::string tag_;
  UniqueFd fd_;
  std::string temporaryName_;
  bool done_ = false;
  int slot_ = -1;  // in the table the signal handler cleans up
};

}  // namespace dosfs
