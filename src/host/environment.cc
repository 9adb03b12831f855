// The environment at start: the default COMSPEC and the mount table for children.
#include "host/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "dosfs/cp437.h"
#include "dosfs/errno_codes.h"
#include "dosfs/file_system.h"

extern char** environ;

namespace host {

void PrepareEnvironment(const dosfs::MountTable& mounts) {
  // Only an entry named exactly COMSPEC counts, as in the command runner: "comspec=" does not.
  // An empty or relative one would be looked up wherever the user starts, where anything may
  // have been put: it is replaced as a missing one is.
  const char* comspec = ::getenv("COMSPEC");
  if ((comspec == nullptr || !dosfs::IsAbsoluteDosPath(comspec)) &&
      ::setenv("COMSPEC", kDefaultComspec, 1) != 0) {
    dosfs::RaiseErrno(errno, "COMSPEC", ports::codes::kOutOfMemory);
  }
  if (::setenv(dosfs::kMountsVariable, mounts.format().c_str(), 1) != 0) {
    dosfs::RaiseErrno(errno, dosfs::kMountsVariable, ports::codes::kOutOfMemory);
  }
  // The children draw on the 80x25 screen: names in what code page 437 shows.
  if (::setenv(dosfs::kScreenVariable, dosfs::kCp437Screen, 1) != 0) {
    dosfs::RaiseErrno(errno, dosfs::kScreenVariable, ports::codes::kOutOfMemory);
  }
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace host
