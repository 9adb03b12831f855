// Hidden names, the signal path's table, nameless files and their placing: for the host
// library's pending files and the small stub alike.
#include "dosfs/pending_core.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dosfs/cleanup_signals.h"

namespace dosfs {
namespace {

// Named temporary files the signal handler removes before the program dies: fixed storage, as
// a handler may touch nothing else.
struct NamedTemporary {
  int folderFd = -1;
  char name[sizeof PendingCore::name] = {};
};
constexpr int kNamedSlots = 8;
NamedTemporary g_named[kNamedSlots];
volatile sig_atomic_t g_namedUsed[kNamedSlots] = {};

// The file being appended to, cut back to its old length by the handler; the length is set
// before the descriptor.
volatile sig_atomic_t g_appendFd = -1;
off_t g_appendLength = 0;

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  for (int i = 0; i < kNamedSlots; ++i) {
    if (g_namedUsed[i]) ::unlinkat(g_named[i].folderFd, g_named[i].name, 0);
  }
  if (g_appendFd >= 0) ::ftruncate(g_appendFd, g_appendLength);
  // SA_RESETHAND restored the default action and SA_NODEFER lets it act now.
  ::raise(signal_number);
}

// Claims a slot for `name` in `folder_fd`; -1 when the table is full (then only an orderly
// end removes the file).
int RegisterNamed(int folder_fd, const char* name) {
  InstallPendingCleanup();
  for (int i = 0; i < kNamedSlots; ++i) {
    if (g_namedUsed[i]) continue;
    g_named[i].folderFd = folder_fd;
    snprintf(g_named[i].name, sizeof g_named[i].name, "%s", name);
    g_namedUsed[i] = 1;
    return i;
  }
  return -1;
}

void Unregister(int& slot) {
  if (slot >= 0) g_namedUsed[slot] = 0;
  slot = -1;
}

void RandomSuffix(char (&suffix)[9]) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
  }
  for (std::size_t i = 0; i < sizeof bytes; ++i) suffix[i] = kDigits[bytes[i] % 36];
  suffix[8] = '\0';
}

// A hidden name free in the folder just now into `name` (the caller's O_EXCL or link settles
// any race), registered with the signal path in `slot`. A leading dot keeps it out of DOS
// listings and "*.*" while it exists.
bool FreshName(int folder_fd, const char* tag, char (&name)[sizeof PendingCore::name], int& slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[9];
    RandomSuffix(suffix);
    snprintf(name, sizeof name, ".%s-%s.tmp", tag, suffix);
    struct stat info {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      slot = RegisterNamed(folder_fd, name);
      return true;
    }
  }
  return false;
}

// Whether the descriptor itself may be linked: where the process may (the right to open files
// by handle, or a kernel that lets a file's opener link it) that skips a walk through /proc for
// each file. Set false at the first refusal; read and set by the builtins, as the small stub has
// no <atomic>.
bool g_linkByHandle = true;

// Gives the nameless file `fd` the name `name` in `folder_fd`; false with errno set.
bool LinkNameless(int fd, int folder_fd, const char* name) {
  if (__atomic_load_n(&g_linkByHandle, __ATOMIC_RELAXED)) {
    if (::linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
    __atomic_store_n(&g_linkByHandle, false, __ATOMIC_RELAXED);
  }
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, folder_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

// 0, or the failure of a write the file system put off until a close (NFS, a quota on some):
// any close of the file reports it, so a copy's does before the file takes a name, as the
// close before a named file's rename does.
int DeferredWriteFailure(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  if (::close(copy) != 0 && errno != EINTR) return errno;
  return 0;
}

// A free name is taken by the link itself, which never replaces anything; an existing file is
// replaced whole by a rename from a fresh name, which exists only for that moment.
int PlaceNameless(int folder_fd, int fd, const char* final_name, const char* tag) {
  if (const int err = DeferredWriteFailure(fd); err != 0) return err;
  if (LinkNameless(fd, folder_fd, final_name)) return 0;
  if (errno != EEXIST) return errno;
  char name[sizeof PendingCore::name];
  int slot = -1;
  if (!FreshName(folder_fd, tag, name, slot)) return kNoFreeName;
  int err = 0;
  if (!LinkNameless(fd, folder_fd, name)) {
    err = errno;
  } else if (::renameat(folder_fd, name, folder_fd, final_name) != 0) {
    err = errno;
    ::unlinkat(folder_fd, name, 0);
  }
  Unregister(slot);
  return err;
}

}  // namespace

void InstallPendingCleanup() {
  static const bool installed = [] {
    ForEachCleanupSignal([](int signal_number) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesAndDie;
      sigemptyset(&action.sa_mask);
      // sa_flags is an int, while the C library spells SA_RESETHAND with the top bit set.
      action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
      ::sigaction(signal_number, &action, nullptr);
    });
    IgnoreFileSizeSignal();
    return true;
  }();
  (void)installed;
}

void HoldAppend(int fd, off_t length) {
  InstallPendingCleanup();
  g_appendLength = length;
  g_appendFd = fd;
}

void ReleaseAppend() {
  g_appendFd = -1;
}

int OpenNameless(int folder_fd, unsigned mode, PendingCore& file) {
  file = PendingCore{};
  // Nothing to clean up, whatever ends the run.
  file.fd = ::openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  return file.fd >= 0 ? 0 : errno;
}

int OpenPending(int folder_fd, const char* tag, unsigned mode, PendingCore& file) {
  if (OpenNameless(folder_fd, mode, file) == 0) return 0;
  // The file system has no nameless files: a hidden name the signal handler knows.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!FreshName(folder_fd, tag, file.name, file.slot)) break;
    file.fd =
        ::openat(folder_fd, file.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file.fd >= 0) return 0;
    const int err = errno;
    Unregister(file.slot);
    file.name[0] = '\0';
    if (err != EEXIST) return err;
  }
  file.name[0] = '\0';
  return kNoFreeName;
}

int PlaceNamelessIfFree(int folder_fd, PendingCore& file, const char* final_name) {
  if (file.name[0] != '\0' || file.fd < 0) return EINVAL;
  if (const int err = DeferredWriteFailure(file.fd); err != 0) return err;
  if (!LinkNameless(file.fd, folder_fd, final_name)) return errno;
  ::close(file.fd);
  file.fd = -1;
  return 0;
}

Placing PlacePending(int folder_fd, PendingCore& file, const char* final_name, const char* tag) {
  Placing placing;
  if (file.name[0] == '\0') {
    placing.err = PlaceNameless(folder_fd, file.fd, final_name, tag);
    ::close(file.fd);
    file.fd = -1;
    return placing;
  }
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    placing = {errno, false};
  } else if (::renameat(folder_fd, file.name, folder_fd, final_name) != 0) {
    placing.err = errno;
  }
  if (placing.err != 0) ::unlinkat(folder_fd, file.name, 0);
  Unregister(file.slot);
  file.name[0] = '\0';
  return placing;
}

int RestartPending(int fd) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return errno;
  return 0;
}

void DiscardPending(int folder_fd, PendingCore& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (file.name[0] != '\0') ::unlinkat(folder_fd, file.name, 0);
  Unregister(file.slot);
  file.name[0] = '\0';
}

int FormatPlacementFailure(const char* final_name, const char* folder_shown, int err, char* out,
                           std::size_t size) {
  return snprintf(out, size, "cannot put '%s' in place in %s: %s", final_name, folder_shown,
                  strerror(err));
}

}  // namespace dosfs
