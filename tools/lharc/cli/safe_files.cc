// The free-space check and link-free folder walks.
#include "safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "dosfs/errno_codes.h"
#include "ports/failure.h"

namespace lharc::cli {
namespace {

std::string Cased(std::string name, int (*convert)(int)) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(convert(c));
  }
  return name;
}

}  // namespace

UniqueFd OpenFolder(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) dosfs::RaiseErrno(errno, host_path, ports::codes::kPathNotFound);
  return UniqueFd(fd);
}

namespace {

// The bytes free for this user on the file system of `folder_fd`; nothing when unknown.
std::optional<std::uint64_t> FreeBytes(int folder_fd) {
  struct statvfs space {};
  if (::fstatvfs(folder_fd, &space) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
}

}  // namespace

void RequireFreeSpace(int folder_fd, std::uint64_t size, const std::string& shown) {
  auto free_bytes = FreeBytes(folder_fd);  // unknown: the writes will tell
  if (free_bytes && size > *free_bytes) ports::RaiseFailure(ports::codes::kDiskFull, shown);
}

void SpaceCheck::require(int folder_fd, std::uint64_t size, const std::string& shown) {
  // What a file takes: whole blocks, and one more for what the file system keeps of it.
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t taken = (size + kBlock - 1) / kBlock * kBlock + kBlock;
  if (folder_fd != folderFd_ || !left_ || taken > *left_) {
    folderFd_ = folder_fd;
    left_ = FreeBytes(folder_fd);
    if (left_ && size > *left_) ports::RaiseFailure(ports::codes::kDiskFull, shown);
  }
  if (left_) *left_ -= std::min(*left_, taken);
}

FolderEntry LookUp(int folder_fd, const std::string& name, bool exact_case) {
  std::vector<std::string> candidates{name};
  if (!exact_case) {
    candidates.push_back(Cased(name, ::toupper));
    candidates.push_back(Cased(name, ::tolower));
  }
  for (const std::string& candidate : candidates) {
    struct stat info {};
    if (::fstatat(folder_fd, candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderEntry entry;
    entry.hostName = candidate;
    entry.modified = info.st_mtim.tv_sec;
    entry.readOnly = (info.st_mode & S_IWUSR) == 0;
    if (S_ISREG(info.st_mode)) {
      entry.kind = FolderEntry::Kind::File;
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = FolderEntry::Kind::Folder;
    } else if (S_ISLNK(info.st_mode)) {
      entry.kind = FolderEntry::Kind::Link;
    } else {
      entry.kind = FolderEntry::Kind::Other;
    }
    return entry;
  }
  return FolderEntry{FolderEntry::Kind::None, name, 0};
}

UniqueFd OpenBelow(int root_fd, const std::vector<std::string>& folders, bool create,
                   std::string& why) {
  UniqueFd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!current) dosfs::RaiseErrno(errno, "target folder", ports::codes::kTooManyFiles);
  for (const auto& folder : folders) {
    FolderEntry entry = LookUp(current.get(), folder);
    if (entry.kind == FolderEntry::Kind::None) {
      if (!create) {
        why = "folder '" + folder + "' does not exist";
        return UniqueFd();
      }
      if (::mkdirat(current.get(), folder.c_str(), 0777) != 0 && errno != EEXIST) {
        dosfs::RaiseErrno(errno, folder, ports::codes::kPathNotFound);
      }
      entry.hostName = folder;
    } else if (entry.kind == FolderEntry::Kind::Link) {
      why = "'" + entry.hostName + "' is a symbolic link";
      return UniqueFd();
    } else if (entry.kind != FolderEntry::Kind::Folder) {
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
      dosfs::RaiseErrno(errno, entry.hostName, ports::codes::kPathNotFound);
    }
    current = UniqueFd(fd);
  }
  return current;
}

}  // namespace lharc::cli
