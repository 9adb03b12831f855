// The program's environment at start: the interpreter's default COMSPEC and the mount table
// its children inherit; and the entries handed to every command.
#pragma once

#include <string>
#include <vector>

#include "dosfs/mounts.h"

namespace host {

inline constexpr const char* kDefaultComspec = "C:\\DOS\\COMMAND.COM";

// Sets COMSPEC=C:\DOS\COMMAND.COM when no entry is named exactly COMSPEC (as DOS does at boot)
// or when that entry is not an absolute DOS path (empty, "COMMAND.COM"), and exports `mounts` as
// CORVANDELIX_MOUNTS so children use the same drives.
void PrepareEnvironment(const dosfs::MountTable& mounts);

// The process's environment entries, in order.
std::vector<std::string> EnvironmentEntries();

}  // namespace host
