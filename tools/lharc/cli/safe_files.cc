// Temporary files renamed into place, and link-free folder walks.
#include "safe_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/dosfs/errno_codes.h"
#include "host/dosfs/failure.h"

namespace lharc::cli {
namespace {

std::string RandomSuffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kDigits[b % 36];
  return suffix;
}

std::string Cased(std::string name, int (*convert)(int)) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(convert(c));
  }
  return name;
}

}  // namespace

unsigned CurrentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

UniqueFd OpenFolder(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) dosfs::RaiseErrno(errno, host_path, dosfs::codes::kPathNotFound);
  return UniqueFd(fd);
}

PendingFile::PendingFile(int folder_fd, std::string folder_shown)
    : folderFd_(folder_fd), folderShown_(std::move(folder_shown)) {
  // A leading dot keeps the file out of DOS listings and "*.*" while it is being written.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".lharc-" + RandomSuffix() + ".tmp";
    int fd =
        ::openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = UniqueFd(fd);
      temporaryName_ = name;
      return;
    }
    if (errno != EEXIST) dosfs::RaiseErrno(errno, folderShown_, dosfs::codes::kPathNotFound);
  }
  dosfs::RaiseFailure(dosfs::codes::kTooManyFiles, "no free temporary name in " + folderShown_);
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::write(const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) dosfs::RaiseErrno(errno, folderShown_, dosfs::codes::kDeviceIoError);
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

void PendingFile::commit(const std::string& final_name, bool flush_to_disk) {
  if (flush_to_disk && ::fsync(fd_.get()) != 0) {
    dosfs::RaiseErrno(errno, folderShown_, dosfs::codes::kDeviceIoError);
  }
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    dosfs::RaiseErrno(errno, folderShown_, dosfs::codes::kDeviceIoError);
  }
  if (::renameat(folderFd_, temporaryName_.c_str(), folderFd_, final_name.c_str()) != 0) {
    int err = errno;
    discard();
    throw PlacementError{"cannot put '" + final_name + "' in place in " + folderShown_ + ": " +
                         std::string(std::strerror(err))};
  }
  done_ = true;
  if (flush_to_disk && ::fsync(folderFd_) != 0) {
    dosfs::RaiseErrno(errno, folderShown_, dosfs::codes::kDeviceIoError);
  }
}

void PendingFile::discard() noexcept {
  if (done_) return;
  done_ = true;
  fd_ = UniqueFd();
  ::unlinkat(folderFd_, temporaryName_.c_str(), 0);
}

FolderEntry LookUp(int folder_fd, const std::string& name) {
  for (const std::string& candidate : {name, Cased(name, ::toupper), Cased(name, ::tolower)}) {
    struct stat info {};
    if (::fstatat(folder_fd, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderEntry entry;
    entry.hostName = candidate;
    entry.modified = info.st_mtim.tv_sec;
    if (S_ISREG(info.st_mode)) {
      entry.kind = FolderEntry::Kind::kFile;
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = FolderEntry::Kind::kFolder;
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = FolderEntry::Kind::kLink;
    } else {
      entry.kind = FolderEntry::Kind::kOther;
    }
    return entry;
  }
  return FolderEntry{FolderEntry::Kind::kNone, name, 0};
}

UniqueFd OpenBelow(int root_fd, const std::vector<std::string>& folders, bool create,
                   std::string& why) {
  UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) dosfs::RaiseErrno(errno, "target folder", dosfs::codes::kTooManyFiles);
  for (const auto& folder : folders) {
    FolderEntry entry = LookUp(current.get(), folder);
    if (entry.kind == FolderEntry::Kind::kNone) {
      if (!create) {
        why = "folder '" + folder + "' does not exist";
        return UniqueFd();
      }
      if (::mkdirat(current.get(), folder.c_str(), 0777) != 0 && errno != EEXIST) {
        dosfs::RaiseErrno(errno, folder, dosfs::codes::kPathNotFound);
      }
      entry.hostName = folder;
    } else if (entry.kind == FolderEntry::Kind::kLink) {
      why = "'" + entry.hostName + "' is a symbolic link";
      return UniqueFd();
    } else if (entry.kind != FolderEntry::Kind::kFolder) {
      why = "'" + entry.hostName + "' is not a folder";
      return UniqueFd();
    }
    // O_NOFOLLOW: a link swapped in after the look-up is refused, not followed.
    int fd = ::openat(current.get(), entry.hostName.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        why = "'" + entry.hostName + "' is not a plain folder";
        return UniqueFd();
      }
      dosfs::RaiseErrno(errno, entry.hostName, dosfs::codes::kPathNotFound);
    }
    current = UniqueFd(fd);
  }
  return current;
}

}  // namespace lharc::cli
