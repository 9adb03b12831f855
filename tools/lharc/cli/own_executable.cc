// The running program's own file, for the archiver to find its stub and the fallback stub its
// archive.
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dosfs/errno_codes.h"
#include "ports/failure.h"
#include "self_extract.h"

namespace lharc::cli {

std::string OwnExecutable() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) dosfs::RaiseErrno(errno, "/proc/self/exe", ports::codes::kFileNotFound);
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string FolderOfPath(const std::string& host_path) {
  auto slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

}  // namespace lharc::cli
