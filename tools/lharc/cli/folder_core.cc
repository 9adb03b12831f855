// Folder entries and link-free walks, shared by the archiver and the small stub.
#include "folder_core.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lharc::cli {
namespace {

// `name` in `out`, its ASCII letters upper-cased (`shift` 1) or lower-cased (2).
void Spell(std::string_view name, int shift, char* out) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (shift == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (shift == 2 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out[i] = c;
  }
  out[name.size()] = '\0';
}

// openat2(2)'s how and resolve flags (Linux 5.6, linux/openat2.h; its number is one on every
// architecture), spelt here as the small C library the stub builds with may not have them.
struct OpenHow {
  std::uint64_t flags;
  std::uint64_t mode;
  std::uint64_t resolve;
};
constexpr long kOpenat2 = 437;
constexpr std::uint64_t kResolveNoSymlinks = 0x04, kResolveBeneath = 0x08;

// The folder `name` (one component) of `folder_fd`, never through a link: resolved beneath the
// folder by the kernel where it can, else with O_NOFOLLOW, which refuses a link as the last
// component, the only one. ELOOP or EXDEV for a link.
int OpenFolderBeneath(int folder_fd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  OpenHow how{static_cast<std::uint64_t>(kFlags), 0, kResolveBeneath | kResolveNoSymlinks};
  const long fd = ::syscall(kOpenat2, folder_fd, name, &how, sizeof how);
  // Older kernels have no openat2; some sandboxes refuse it.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return ::openat(folder_fd, name, kFlags);
}

}  // namespace

EntryKind KindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

HostEntry LookUpEntry(int folder_fd, std::string_view name, bool exact_case) {
  HostEntry entry;
  if (name.size() >= kHostNameSize || name.find('\0') != std::string_view::npos) return entry;
  for (int shift = 0; shift < (exact_case ? 1 : 3); ++shift) {
    Spell(name, shift, entry.hostName);
    struct stat info {};
    if (::fstatat(folder_fd, entry.hostName, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.kind = KindOfMode(info.st_mode);
    entry.modified = info.st_mtim.tv_sec;
    entry.readOnly = (info.st_mode & S_IWUSR) == 0;
    return entry;
  }
  Spell(name, 0, entry.hostName);
  return entry;
}

bool FreeBytes(int folder_fd, std::uint64_t& bytes) {
  struct statvfs space {};
  if (::fstatvfs(folder_fd, &space) != 0) return false;
  bytes = static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
  return true;
}

FolderWalk WalkBelow(int root_fd, const char* const* folders, std::size_t count) {
  FolderWalk walk;
  int current = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (current < 0) {
    walk.err = errno;
    return walk;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const HostEntry entry = LookUpEntry(current, folders[i], false);
    memcpy(walk.hostName, entry.hostName, sizeof walk.hostName);
    if (entry.kind == EntryKind::Link) {
      walk.refusal = FolderRefusal::Link;
    } else if (entry.kind != EntryKind::Folder && entry.kind != EntryKind::None) {
      walk.refusal = FolderRefusal::NotFolder;
    } else if (entry.kind == EntryKind::None && ::mkdirat(current, folders[i], 0777) != 0 &&
               errno != EEXIST) {
      walk.err = errno;
      snprintf(walk.hostName, sizeof walk.hostName, "%s", folders[i]);
    }
    if (walk.refusal != FolderRefusal::None || walk.err != 0) {
      ::close(current);
      return walk;
    }
    const char* open_name = entry.kind == EntryKind::None ? folders[i] : entry.hostName;
    const int fd = OpenFolderBeneath(current, open_name);
    const int err = errno;
    ::close(current);
    if (fd < 0) {
      if (err == ELOOP || err == EXDEV || err == ENOTDIR) {
        walk.refusal = FolderRefusal::NotPlainFolder;
      } else {
        walk.err = err;
      }
      snprintf(walk.hostName, sizeof walk.hostName, "%s", open_name);
      return walk;
    }
    current = fd;
  }
  walk.fd = current;
  walk.hostName[0] = '\0';
  return walk;
}

int RestoreFolder(int fd, bool has_mode, unsigned mode, unsigned umask, std::int64_t modified) {
  if (has_mode && ::fchmod(fd, static_cast<mode_t>(mode & 0777 & ~umask)) != 0) return errno;
  if (modified != 0) {
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    if (::futimens(fd, times) != 0) return errno;
  }
  return 0;
}

int MakeLink(int folder_fd, const char* name, const char* target, std::int64_t modified) {
  if (::symlinkat(target, folder_fd, name) != 0) {
    if (errno != EEXIST) return errno;
    struct stat info {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISLNK(info.st_mode)) return EEXIST;
    if (::unlinkat(folder_fd, name, 0) != 0 || ::symlinkat(target, folder_fd, name) != 0) {
      return errno;
    }
  }
  if (modified != 0) {
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(folder_fd, name, times, AT_SYMLINK_NOFOLLOW);
  }
  return 0;
}

int FormatFolderRefusal(const FolderWalk& walk, char* out, std::size_t size) {
  const char* why = walk.refusal == FolderRefusal::Link        ? "is a symbolic link"
                    : walk.refusal == FolderRefusal::NotFolder ? "is not a folder"
                                                               : "is not a plain folder";
  return snprintf(out, size, "'%s' %s", walk.hostName, why);
}

}  // namespace lharc::cli
