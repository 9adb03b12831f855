// The settings file's system calls: the only place in settings/ that talks to the operating
// system. Failed calls become failure codes through the host's errno table.
#include "settings/settings_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/dosfs/errno_codes.h"
#include "host/dosfs/failure.h"
#include "settings/settings_file.h"

namespace settings {
namespace {

using dosfs::FailureCode;
namespace codes = dosfs::codes;

const std::string kName = kSettingsFileName;

[[noreturn]] void Raise(FailureCode code, int err) {
  dosfs::RaiseFailure(code, kName + ": " + std::strerror(err));
}

[[noreturn]] void Refuse(const std::string& why) {
  dosfs::RaiseFailure(codes::kAccessError, kName + " " + why);
}

// Opening for reading: a missing file is 53 (76 when its folder is gone); refusals the
// failure table does not name, such as no free file handle, count as a missing file too.
FailureCode OpenForReadingCode(int err) {
  if (err == ENOENT) return dosfs::CodeForMissing(kName);
  const FailureCode code = dosfs::CodeForErrno(err, codes::kFileNotFound);
  return code == codes::kTooManyFiles || code == codes::kOutOfMemory ? codes::kFileNotFound : code;
}

// Creating the new file when none existed: no free directory entry, no free file handle and
// any other refusal are 67; access denied stays 75 and device faults keep their codes.
FailureCode CreateCode(int err, bool existed) {
  if (err == ENOENT) return codes::kPathNotFound;  // the folder itself is gone
  if (existed) return dosfs::CodeForErrno(err, codes::kAccessError);
  const FailureCode code = dosfs::CodeForErrno(err, codes::kTooManyFiles);
  switch (code) {
    case codes::kAccessError:
    case codes::kPermissionDenied:
    case codes::kDeviceIoError:
    case codes::kDeviceUnavailable:
    case codes::kDiskNotReady:
    case codes::kDiskMediaError:
    case codes::kDeviceFault:
    case codes::kPathNotFound:
      return code;
    default:
      return codes::kTooManyFiles;
  }
}

bool OwnedByUserOrRoot(const struct stat& info) {
  return info.st_uid == ::getuid() || info.st_uid == 0;
}

// A settings file decides which program runs, and it is read from whatever folder the user
// starts in: one that another user owns or could have written is not obeyed.
void RefusePlanted(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) Refuse("is a folder, not a file");
  if (!S_ISREG(info.st_mode)) Refuse("is not a regular file");
  if (!OwnedByUserOrRoot(info)) {
    Refuse("is owned by another user (uid " + std::to_string(info.st_uid) +
           "), who could have planted it");
  }
  if (info.st_mode & S_IWOTH) Refuse("is writable by every user, who could have planted it");
  if (info.st_mode & S_IWGRP) Refuse("is writable by its group, who could have planted it");
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the error of the close, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string name) : name_(std::move(name)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!kept_) ::unlink(name_.c_str());
  }
  const char* c_str() const { return name_.c_str(); }
  void keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

// A valid file is a few dozen bytes and nothing after its second item is used, so reading
// stops here: a huge file costs neither time nor memory.
constexpr std::size_t kReadLimit = 64 * 1024;

}  // namespace

std::string ReadSettingsFile() {
  // A link is followed only when it is the user's own; the file it leads to is checked below.
  struct stat link_info {};
  if (::lstat(kName.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode) &&
      !OwnedByUserOrRoot(link_info)) {
    Refuse("is a symbolic link owned by another user (uid " + std::to_string(link_info.st_uid) +
           ")");
  }
  // Non-blocking, so that a FIFO of that name cannot hang the open; it is refused below.
  Descriptor file(::open(kName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int err = errno;
    Raise(OpenForReadingCode(err), err);
  }
  // The checks look at the file actually opened, so it cannot be swapped after them.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    const int err = errno;
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  }
  RefusePlanted(info);

  std::string data;
  std::array<char, kReadLimit> chunk{};
  std::size_t taken = 0;
  while (taken < kReadLimit) {
    const ssize_t got = ::read(file.get(), chunk.data(), kReadLimit - taken);
    if (got < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
    }
    if (got == 0) break;
    taken += static_cast<std::size_t>(got);
    const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
    const std::size_t end_mark = piece.find('\x1a');
    data += piece.substr(0, end_mark);
    if (end_mark != std::string_view::npos) break;  // nothing behind Ctrl-Z is data
  }
  if (const int err = file.close(); err != 0) {
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  }
  return data;
}

void ReplaceSettingsFile(std::string_view bytes) {
  // What the open for writing would have refused is refused before anything is written:
  // rename would otherwise replace a read-only file or a folder's entry.
  bool existed = false;
  mode_t mode = 0;
  struct stat info {};
  if (::stat(kName.c_str(), &info) == 0) {
    existed = true;
    if (S_ISDIR(info.st_mode)) Refuse("is a folder, not a file");
    if (!S_ISREG(info.st_mode)) Refuse("is not a regular file");
    // Read-only is the owner's write bit, for root too.
    if ((info.st_mode & S_IWUSR) == 0) Refuse("is read-only");
    if (::faccessat(AT_FDCWD, kName.c_str(), W_OK, AT_EACCESS) != 0) {
      const int err = errno;
      Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
    }
    // Keep the file's permissions, but never hand it to group or others to write: such a
    // file would be refused at the next start.
    mode = info.st_mode & 0755;
  } else if (const int err = errno; err != ENOENT) {
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0644 & ~mask;
  }

  std::string name_template = "." + kName + ".XXXXXX";
  const int fd = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    Raise(CreateCode(err, existed), err);
  }
  Descriptor file(fd);
  TemporaryName temporary(name_template);
  if (::fchmod(file.get(), mode) != 0) {
    const int err = errno;
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  }
  while (!bytes.empty()) {
    const ssize_t put = ::write(file.get(), bytes.data(), bytes.size());
    if (put < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
    }
    if (put == 0) Raise(codes::kDiskFull, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::fsync(file.get()) != 0) {
    const int err = errno;
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  }
  if (const int err = file.close(); err != 0) {
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  }
  if (::rename(temporary.c_str(), kName.c_str()) != 0) {
    const int err = errno;
    Raise(dosfs::CodeForErrno(err, codes::kAccessError), err);
  }
  temporary.keep();
  // The new name on disk too; the file is in place whatever this reports.
  Descriptor folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace settings
