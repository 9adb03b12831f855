// errno to failure code: one table, read by one loop.
#include "dosfs/errno_codes.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace dosfs {
namespace {

// Raising a failure takes one of two routes: ENOENT is settled by checking the parent folder on
// the host, any other errno by the table, with the caller's fallback for values it lacks. The
// folder check runs after the failed call, so it sees the disk as it is by then.
struct ErrnoCode {
  int err;
  ports::FailureCode code;
};

// The first match wins, so a second row for the same errno would have no effect.
constexpr std::array kTable{
    ErrnoCode{ENOENT, ports::codes::kFileNotFound},
    ErrnoCode{ENOTDIR, ports::codes::kPathNotFound},
    ErrnoCode{ELOOP, ports::codes::kPathNotFound},
    ErrnoCode{EACCES, ports::codes::kAccessError},
    ErrnoCode{EPERM, ports::codes::kAccessError},
    ErrnoCode{EISDIR, ports::codes::kAccessError},
    ErrnoCode{EROFS, ports::codes::kPermissionDenied},
    ErrnoCode{ETXTBSY, ports::codes::kPermissionDenied},
    ErrnoCode{EBUSY, ports::codes::kPermissionDenied},
    ErrnoCode{EAGAIN, ports::codes::kPermissionDenied},
    ErrnoCode{ENOSPC, ports::codes::kDiskFull},
    ErrnoCode{EDQUOT, ports::codes::kDiskFull},
    ErrnoCode{EFBIG, ports::codes::kDiskFull},
    ErrnoCode{EMFILE, ports::codes::kTooManyFiles},
    ErrnoCode{ENFILE, ports::codes::kTooManyFiles},
    ErrnoCode{EIO, ports::codes::kDeviceIoError},
    ErrnoCode{ENAMETOOLONG, ports::codes::kBadFileName},
    ErrnoCode{ENXIO, ports::codes::kDeviceUnavailable},
    ErrnoCode{ENODEV, ports::codes::kDeviceUnavailable},
    ErrnoCode{ENOMEDIUM, ports::codes::kDiskNotReady},
    ErrnoCode{EMEDIUMTYPE, ports::codes::kDiskMediaError},
    ErrnoCode{ENOMEM, ports::codes::kOutOfMemory},
};

}  // namespace

ports::FailureCode CodeForErrno(int err, ports::FailureCode otherwise, bool missing_parent) {
  if (err == ENOENT && missing_parent) return ports::codes::kPathNotFound;
  for (const auto& entry : kTable) {
    if (entry.err == err) return entry.code;
  }
  return otherwise;
}

ports::FailureCode CodeForMissing(const std::string& host_path) {
  const auto slash = host_path.find_last_of('/');
  // "/a/b" gives "/a" and a bare "b" gives ".". "/b" needs its own case, since cutting at 0 would
  // leave an empty path, which stat rejects.
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : host_path.substr(0, slash));
  struct stat info {};
  // stat follows links, so a link to a folder counts; a stat failing for another reason, such as
  // EACCES, also yields kPathNotFound.
  const bool parent_is_folder = ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return parent_is_folder ? ports::codes::kFileNotFound : ports::codes::kPathNotFound;
}

void RaiseErrno(int err, const std::string& host_path, ports::FailureCode otherwise) {
  // The stat behind CodeForMissing may overwrite errno; err is a copy, so the message keeps the
  // original error.
  const ports::FailureCode code =
      err == ENOENT ? CodeForMissing(host_path) : CodeForErrno(err, otherwise);
  ports::RaiseFailure(code, host_path + ": " + std::strerror(err));
}

}  // namespace dosfs
