// errno to failure code: one table, read by one loop.
#include "host/dosfs/errno_codes.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace dosfs {
namespace {

struct ErrnoCode {
  int err;
  FailureCode code;
};

constexpr std::array kTable{
    ErrnoCode{ENOENT, codes::kFileNotFound},
    ErrnoCode{ENOTDIR, codes::kPathNotFound},
    ErrnoCode{ELOOP, codes::kPathNotFound},
    ErrnoCode{EACCES, codes::kAccessError},
    ErrnoCode{EPERM, codes::kAccessError},
    ErrnoCode{EISDIR, codes::kAccessError},
    ErrnoCode{EROFS, codes::kPermissionDenied},
    ErrnoCode{ETXTBSY, codes::kPermissionDenied},
    ErrnoCode{EBUSY, codes::kPermissionDenied},
    ErrnoCode{EAGAIN, codes::kPermissionDenied},
    ErrnoCode{ENOSPC, codes::kDiskFull},
    ErrnoCode{EDQUOT, codes::kDiskFull},
    ErrnoCode{EFBIG, codes::kDiskFull},
    ErrnoCode{EMFILE, codes::kTooManyFiles},
    ErrnoCode{ENFILE, codes::kTooManyFiles},
    ErrnoCode{EIO, codes::kDeviceIoError},
    ErrnoCode{ENAMETOOLONG, codes::kBadFileName},
    ErrnoCode{ENXIO, codes::kDeviceUnavailable},
    ErrnoCode{ENODEV, codes::kDeviceUnavailable},
    ErrnoCode{ENOMEDIUM, codes::kDiskNotReady},
    ErrnoCode{EMEDIUMTYPE, codes::kDiskMediaError},
    ErrnoCode{ENOMEM, codes::kOutOfMemory},
};

}  // namespace

FailureCode CodeForErrno(int err, FailureCode otherwise, bool missing_parent) {
  if (err == ENOENT && missing_parent) return codes::kPathNotFound;
  for (const auto& entry : kTable) {
    if (entry.err == err) return entry.code;
  }
  return otherwise;
}

FailureCode CodeForMissing(const std::string& host_path) {
  const auto slash = host_path.find_last_of('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : host_path.substr(0, slash));
  struct stat info {};
  const bool parent_is_folder = ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return parent_is_folder ? codes::kFileNotFound : codes::kPathNotFound;
}

void RaiseErrno(int err, const std::string& host_path, FailureCode otherwise) {
  const FailureCode code = err == ENOENT ? CodeForMissing(host_path) : CodeForErrno(err, otherwise);
  RaiseFailure(code, host_path + ": " + std::strerror(err));
}

}  // namespace dosfs
