// Temporary files put into place when complete, removed by the ending signals otherwise (the
// rules themselves in pending_core.cc, shared with the small stub).
#include "dosfs/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dosfs/errno_codes.h"

namespace dosfs {
namespace {

[[noreturn]] void RaiseNoFreeName(const std::string& folder_shown) {
  ports::RaiseFailure(ports::codes::kTooManyFiles, "no free temporary name in " + folder_shown);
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
  const int err = OpenPending(folderFd_, tag_.c_str(), mode, file_);
  if (err == 0) return;
  done_ = true;
  if (err == kNoFreeName) RaiseNoFreeName(folderShown_);
  if (creation_code)
    ports::RaiseFailure(creation_code(err), folderShown_ + ": " + std::strerror(err));
  RaiseErrno(err, folderShown_, ports::codes::kPathNotFound);
}

PendingFile::PendingFile(int folder_fd, std::string folder_shown, std::string_view tag,
                         unsigned mode, NamelessOnly)
    : folderFd_(folder_fd), folderShown_(std::move(folder_shown)), tag_(tag) {
  const int err = OpenNameless(folderFd_, mode, file_);
  if (err == 0) return;
  done_ = true;
  RaiseErrno(err, folderShown_, ports::codes::kPathNotFound);
}

PendingFile::~PendingFile() {
  discard();
}

void PendingFile::write(const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(file_.fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
    if (n == 0) RaiseErrno(ENOSPC, folderShown_, ports::codes::kDiskFull);
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

void PendingFile::restart() {
  if (const int err = RestartPending(file_.fd); err != 0)
    RaiseErrno(err, folderShown_, ports::codes::kDeviceIoError);
}

void PendingFile::commit(const std::string& final_name, bool flush_to_disk) {
  if (flush_to_disk && ::fsync(file_.fd) != 0) {
    RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
  }
  const Placing placing = PlacePending(folderFd_, file_, final_name.c_str(), tag_.c_str());
  done_ = true;
  if (placing.err == kNoFreeName) RaiseNoFreeName(folderShown_);
  if (!placing.written) RaiseErrno(placing.err, folderShown_, ports::codes::kDeviceIoError);
  if (placing.err != 0) {
    std::string reason(static_cast<std::size_t>(FormatPlacementFailure(
                           final_name.c_str(), folderShown_.c_str(), placing.err, nullptr, 0)),
                       '\0');
    FormatPlacementFailure(final_name.c_str(), folderShown_.c_str(), placing.err, reason.data(),
                           reason.size() + 1);
    throw PlacementError(CodeForErrno(placing.err, ports::codes::kAccessError), reason);
  }
  if (flush_to_disk && ::fsync(folderFd_) != 0) {
    RaiseErrno(errno, folderShown_, ports::codes::kDeviceIoError);
  }
}

bool PendingFile::commitIn(int folder_fd, const std::string& final_name) noexcept {
  if (!nameless()) {
    discard();
    return false;
  }
  const Placing placing = PlacePending(folder_fd, file_, final_name.c_str(), tag_.c_str());
  done_ = true;
  return placing.err == 0;
}

bool PendingFile::commitInIfFree(int folder_fd, const std::string& final_name) noexcept {
  if (done_ || PlaceNamelessIfFree(folder_fd, file_, final_name.c_str()) != 0) return false;
  done_ = true;
  return true;
}

void PendingFile::discard() noexcept {
  if (done_) return;
  done_ = true;
  DiscardPending(folderFd_, file_);
}

PendingAppend::PendingAppend(int fd, std::uint64_t original_length, std::string shown)
    : fd_(fd), originalLength_(original_length), shown_(std::move(shown)) {
  HoldAppend(fd_, static_cast<off_t>(originalLength_));
}

PendingAppend::~PendingAppend() {
  cutBack();
}

void PendingAppend::cutBack() noexcept {
  if (done_) return;
  done_ = true;
  (void)::ftruncate(fd_, static_cast<off_t>(originalLength_));
  ReleaseAppend();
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
    ReleaseAppend();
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
