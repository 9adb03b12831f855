// What an archive operation works with: the console, the DOS file system, the command runner
// and the two settings.
#pragma once

#include <functional>
#include <string>

#include "console/console.h"
#include "host/dosfs/file_system.h"

namespace operations {

struct OperationContext {
  console::Console& console;
  const dosfs::DosFileSystem& fileSystem;
  // Runs one command line through the command interpreter and returns when it has ended.
  std::function<void(const std::string& commandLine)> runCommand;
  const std::string& archiverCommand;
  const std::string& compressVerb;
};

}  // namespace operations
