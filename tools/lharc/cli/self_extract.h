// The self-extracting archive: its layout (sfx_layout.h), the stub's name, the program's own
// file.
#pragma once

#include <string>

#include "sfx_layout.h"

namespace lharc::cli {

// The stub's file name in the archiver's folder.
inline constexpr const char* kStubName = "LHARCSFX.BIN";

// The host path of the running program's own file and its folder.
std::string OwnExecutable();
std::string FolderOfPath(const std::string& host_path);

}  // namespace lharc::cli
