// Whole-file reading and atomic replacing through the errno table.
#include "dosfs/plain_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "dosfs/errno_codes.h"
#include "dosfs/pending_file.h"
#include "dosfs/unique_fd.h"

namespace dosfs {
namespace {

[[noreturn]] void RaiseNotAFile(const std::string& host_path, mode_t mode) {
  ports::RaiseFailure(
      ports::codes::kAccessError,
      host_path + (S_ISDIR(mode) ? ": a folder, not a file" : ": not a regular file"));
}

}  // namespace

std::uint32_t CurrentUserId() {
  return ::getuid();
}

void WriteOut(std::FILE* out, std::string_view text, const std::string& what) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    RaiseErrno(errno, what, ports::codes::kDeviceIoError);
  }
}

std::string ReadWholeFile(const std::string& host_path, FileOwnership* ownership,
                          const ReadRules& rules) {
  FileOwnership owner;
  struct stat link {};
  if (ownership != nullptr && ::lstat(host_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    owner.throughLink = true;
    owner.linkUid = link.st_uid;
  }
  // Non-blocking, so that a FIFO of that name cannot hang the open; it is refused below.
  UniqueFd fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    const int err = errno;
    if (rules.openCode != nullptr && err != ENOENT) {
      ports::RaiseFailure(rules.openCode(err), host_path + ": " + std::strerror(err));
    }
    RaiseErrno(err, host_path, ports::codes::kAccessError);
  }
  // The checks look at the file actually opened, so it cannot be swapped after them.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) RaiseErrno(errno, host_path, ports::codes::kDeviceIoError);
  if (!S_ISREG(info.st_mode)) RaiseNotAFile(host_path, info.st_mode);
  owner.uid = info.st_uid;
  owner.writableByGroup = (info.st_mode & S_IWGRP) != 0;
  owner.writableByOthers = (info.st_mode & S_IWOTH) != 0;
  if (ownership != nullptr) *ownership = owner;
  std::string contents;
  std::array<char, 65536> buffer{};
  while (contents.size() < rules.limit) {
    const std::size_t wanted = std::min(buffer.size(), rules.limit - contents.size());
    const ssize_t got = ::read(fd.get(), buffer.data(), wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, host_path, ports::codes::kDeviceIoError);
    }
    if (got == 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return contents;
}

void ReplaceFileAtomically(const std::string& host_path, std::string_view contents,
                           const ReplaceRules& rules) {
  const auto slash = host_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? host_path : host_path.substr(slash + 1);

  // What an open for writing would refuse is refused before anything is written: the rename
  // would otherwise replace a read-only file or a folder's entry.
  bool replacing = false;
  mode_t mode = 0;
  struct stat old {};
  if (::stat(host_path.c_str(), &old) == 0) {
    replacing = true;
    if (!S_ISREG(old.st_mode)) RaiseNotAFile(host_path, old.st_mode);
    // Read-only is the owner's write bit, for root too.
    if ((old.st_mode & S_IWUSR) == 0)
      ports::RaiseFailure(ports::codes::kAccessError, host_path + ": read-only");
    if (::faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0) {
      RaiseErrno(errno, host_path, ports::codes::kAccessError);
    }
    mode = old.st_mode & rules.permittedMode;
  } else if (errno == ENOENT || errno == ENOTDIR) {
    mode = 0666 & rules.permittedMode & ~CurrentUmask();
  } else {
    RaiseErrno(errno, host_path, ports::codes::kAccessError);
  }

  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) {
    const int err = errno;
    ports::RaiseFailure(CodeForErrno(err, ports::codes::kPathNotFound, /*missing_parent=*/true),
                        folder + ": " + std::strerror(err));
  }
  CreationCode creation_code;
  if (rules.creationCode != nullptr) {
    creation_code = [&rules, replacing](int err) { return rules.creationCode(err, replacing); };
  }
  PendingFile file(folder_fd.get(), host_path, base, 0600, creation_code);
  if (::fchmod(file.fd(), mode) != 0) RaiseErrno(errno, host_path, ports::codes::kAccessError);
  file.write(contents.data(), contents.size());
  file.commit(base, /*flush_to_disk=*/true);
}

}  // namespace dosfs
