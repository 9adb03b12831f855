// Whole-file reading and atomic replacing through the errno table.
#include "host/dosfs/plain_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "host/dosfs/errno_codes.h"
#include "host/dosfs/folder_names.h"
#include "ports/failure.h"

namespace dosfs {

// Reads and replaces whole files, raising failed system calls as DOS failure codes. ReadWholeFile
// checks the descriptor it has opened, then reads to the end. ReplaceFileAtomically writes a
// temporary file beside the target and renames it over the target last, so another reader sees
// either the old contents or the new, not a mixture.
std::string ReadWholeFile(const std::string& host_path, FileOwnership* ownership) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the file type is
  // checked.
  detail::UniqueFd fd(::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) RaiseErrno(errno, host_path, ports::codes::kAccessError);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) RaiseErrno(errno, host_path, ports::codes::kDeviceIoError);
  // FIFOs and devices are not files to DOS: opening one is access denied.
  if (!S_ISREG(info.st_mode))
    ports::RaiseFailure(ports::codes::kAccessError, host_path + ": not a file");
  if (ownership != nullptr) *ownership = FileOwnership{info.st_uid, info.st_mode};
  std::string contents;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseErrno(errno, host_path, ports::codes::kDeviceIoError);
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

void ReplaceFileAtomically(const std::string& host_path, std::string_view contents) {
  const auto slash = host_path.rfind('/');
  // Keeps the trailing slash, so "/a.txt" gives "/" and the temporary name can be appended
  // directly. A rename works only within one file system, hence the same folder.
  const std::string folder = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  // For a new file, open reduces this by the umask.
  mode_t mode = 0666;
  struct stat old {};
  if (::stat(host_path.c_str(), &old) == 0) mode = old.st_mode & 0777;

  std::random_device random;
  std::string temporary;
  detail::UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temporary = (slash == std::string::npos ? std::string() : folder) + "." + base + ".tmp" +
                std::to_string(random());
    // O_EXCL refuses a name that exists, even as a symbolic link; only that case tries another
    // random number.
    fd = detail::UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) RaiseErrno(errno, temporary, ports::codes::kAccessError);
  }
  if (!fd)
    ports::RaiseFailure(ports::codes::kAccessError, host_path + ": no temporary name is free");
  if (old.st_mode != 0) ::fchmod(fd.get(), mode);  // keep the old file's mode, not the umask's

  // Takes errno by value, since unlink may overwrite it before the failure is raised.
  const auto fail = [&](int err) {
    ::unlink(temporary.c_str());
    RaiseErrno(err, host_path, ports::codes::kDeviceIoError);
  };
  std::size_t done = 0;
  while (done < contents.size()) {
    // A write may take only part of the bytes; the next one continues from `done`.
    const ssize_t wrote = ::write(fd.get(), contents.data() + done, contents.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Flushed before the rename, so that a crash cannot leave the final name on unwritten data.
  if (::fsync(fd.get()) != 0) fail(errno);
  // release() gives up ownership first, so the destructor does not close the same number again.
  if (::close(fd.release()) != 0) fail(errno);
  if (::rename(temporary.c_str(), host_path.c_str()) != 0) fail(errno);
  // The rename itself is durable only once the folder is flushed.
  detail::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace dosfs
