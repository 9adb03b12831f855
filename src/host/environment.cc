// The environment at start: the default COMSPEC and the mount table for children.
#include "host/environment.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "host/dosfs/errno_codes.h"

extern char** environ;

namespace host {

void PrepareEnvironment(const dosfs::MountTable& mounts) {
  // Only an entry named exactly COMSPEC counts, as in the command runner: "comspec=" does not.
  if (::getenv("COMSPEC") == nullptr && ::setenv("COMSPEC", kDefaultComspec, 0) != 0) {
    dosfs::RaiseErrno(errno, "COMSPEC", ports::codes::kOutOfMemory);
  }
  if (::setenv(dosfs::kMountsVariable, mounts.format().c_str(), 1) != 0) {
    dosfs::RaiseErrno(errno, dosfs::kMountsVariable, ports::codes::kOutOfMemory);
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
