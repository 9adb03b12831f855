// Temporary files put into place when complete, removed by the ending signals otherwise.
#include "dosfs/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dosfs/cleanup_signals.h"
#include "dosfs/errno_codes.h"

namespace dosfs {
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

// Named temporary files the signal handler removes before the program dies: fixed storage, as
// a handler may touch nothing else.
struct NamedTemporary {
  int folderFd = -1;
  char name[48] = {};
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

// The signals that end a run from outside (cleanup_signals.h); one the caller ignores or
// handles itself keeps its handler. SIGXFSZ is ignored: the write fails and is cut back.
void InstallCleanupOnce() {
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

// Claims a slot for `name` in `folder_fd`; -1 when the table is full (then only an orderly
// end removes the file).
int RegisterNamed(int folder_fd, const std::string& name) {
  InstallCleanupOnce();
  for (int i = 0; i < kNamedSlots; ++i) {
    if (g_namedUsed[i]) continue;
    g_named[i].folderFd = folder_fd;
    std::snprintf(g_named[i].name, sizeof g_named[i].name, "%s", name.c_str());
    g_namedUsed[i] = 1;
    return i;
  }
  return -1;
}

void Unregister(int& slot) {
  if (slot >= 0) g_namedUsed[slot] = 0;
  slot = -1;
}

// A hidden name free in the folder just now (the caller's O_EXCL or link settles any race). A
// leading dot keeps it out of DOS listings and "*.*" while it exists.
std::string FreshTemporaryName(int folder_fd, const std::string& tag,
                               const std::string& folder_shown) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + tag + "-" + RandomSuffix() + ".tmp";
    struct stat info {};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return name;
    }
  }
  ports::RaiseFailure(ports::codes::kTooManyFiles, "no free temporary name in " + folder_shown);
}

// Gives the nameless file `fd` the name `name` in `folder_fd`; false with errno set.
bool LinkNameless(int fd, int folder_fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != ENOENT) return false;
  // No /proc: the descriptor itself (this needs the right to open files by handle).
  return ::linkat(fd, "", folder_fd, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

unsigned CurrentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

PendingFile::PendingFile(int folder_fd, std::string folder_shown, std::string_view tag,
                         unsigned mode, const CreationCode& creation_code)
    : folderFd_(folder_fd), folderShown_(std::move(folder_shown)), tag_(tag) {
  // Nameless: nothing to clean up, whatever ends the run.
  const int nameless = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (nameless >= 0) {
    fd_.reset(nameless);
    return;
  }
  // The file system has no nameless files: a hidden name the signal handler knows.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = FreshTemporaryName(folderFd_, tag_, folderShown_);
    int slot = RegisterNamed(folderFd_, name);
    const int fd =
        ::openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_.reset(fd);
      temporaryName_ = name;
      slot_ = slot;
      return;
    }
    const int err = errno;
    Unregister(slot);
    if (err == EEXIST) continue;
    if (creation_code)
      ports::RaiseFailure(creation_code(err), folderShown_ + ": " + std::strerror(err));
    RaiseErrno(err, folderShown_, ports::codes::kPathNotFound);
  }
  ports::RaiseFailure(ports::codes::kTooManyFiles, "no free temporary name in " + folderShown_);
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::write(const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd_.get(), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
    if (n == 0) RaiseErrno(ENOSPC, folderShown_, ports::codes::kDiskFull);
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

void PendingFile::commit(const std::string& final_name, bool flush_to_disk) {
  if (flush_to_disk && ::fsync(fd_.get()) != 0) {
    RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
  }
  auto refuse = [&](int err) {
    discard();
    throw PlacementError(
        CodeForErrno(err, ports::codes::kAccessError),
        "cannot put '" + final_name + "' in place in " + folderShown_ + ": " + std::strerror(err));
  };
  if (nameless()) {
    // A free name is taken by the link itself, which never replaces anything.
    if (!LinkNameless(fd_.get(), folderFd_, final_name)) {
      if (errno != EEXIST) refuse(errno);
      // An existing file is replaced whole by a rename from a fresh name, which exists only
      // for that moment (and the signal handler knows it).
      std::string name = FreshTemporaryName(folderFd_, tag_, folderShown_);
      int slot = RegisterNamed(folderFd_, name);
      if (!LinkNameless(fd_.get(), folderFd_, name)) {
        const int err = errno;
        Unregister(slot);
        refuse(err);
      }
      if (::renameat(folderFd_, name.c_str(), folderFd_, final_name.c_str()) != 0) {
        const int err = errno;
        ::unlinkat(folderFd_, name.c_str(), 0);
        Unregister(slot);
        refuse(err);
      }
      Unregister(slot);
    }
    done_ = true;
    fd_.reset();
  } else {
    if (::close(fd_.release()) != 0 && errno != EINTR) {
      RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
    }
    if (::renameat(folderFd_, temporaryName_.c_str(), folderFd_, final_name.c_str()) != 0) {
      refuse(errno);
    }
    done_ = true;
    Unregister(slot_);
  }
  if (flush_to_disk && ::fsync(folderFd_) != 0) {
    RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
  }
}

void PendingFile::discard() noexcept {
  if (done_) return;
  done_ = true;
  fd_.reset();
  if (!nameless()) ::unlinkat(folderFd_, temporaryName_.c_str(), 0);
  Unregister(slot_);
}

PendingAppend::PendingAppend(int fd, std::uint64_t original_length, std::string shown)
    : fd_(fd), originalLength_(original_length), shown_(std::move(shown)) {
  InstallCleanupOnce();
  g_appendLength = static_cast<off_t>(originalLength_);
  g_appendFd = fd_;
}

PendingAppend::~PendingAppend() {
  cutBack();
}

void PendingAppend::cutBack() noexcept {
  if (done_) return;
  done_ = true;
  (void)::ftruncate(fd_, static_cast<off_t>(originalLength_));
  g_appendFd = -1;
}

void PendingAppend::commit(std::uint64_t end_mark, std::byte byte, bool flush_to_disk) {
  if (::fdatasync(fd_) != 0) RaiseErrno(errno, shown_, ports::codes::kDeviceIoError);
  // No signal between the write that commits and forgetting the length to cut back to: the
  // handler would cut a complete file.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  ssize_t put = 0;
  do {
    put = ::pwrite(fd_, &byte, 1, static_cast<off_t>(end_mark));
  } while (put < 0 && errno == EINTR);
  const int err = errno;
  if (put == 1) {
    done_ = true;
    g_appendFd = -1;
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (put != 1) {
    cutBack();
    RaiseErrno(err, shown_, ports::codes::kDeviceIoError);
  }
  if (flush_to_disk && ::fdatasync(fd_) != 0)
    RaiseErrno(errno, shown_, ports::codes::kDeviceIoError);
}

}  // namespace dosfs
