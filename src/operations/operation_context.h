// What an archive operation works with: the console, the DOS file system, the command runner
// and the two settings.
#pragma once

#include <string>

#include "console/command_runner.h"
#include "console/console.h"
#include "dosfs/file_system.h"

namespace operations {

struct OperationContext {
  console::Console& console;
  const dosfs::DosFileSystem& fileSystem;
  // Runs one command line through the command interpreter and returns, when it has ended, the
  // interpreter's exit status (that of the program it ran).
  console::CommandLineRunner& commandRunner;
  const std::string& archiverCommand;
  const std::string& compressVerb;
};

// Row 25 shows `text` and the next key is waited for, so what a command printed is read
// before the screen is cleared.
void WaitForKey(console::Console& console, const char* text);

// The pause after a run that the menu would otherwise clear away at once, when it failed
// (exit status not 0): a failed Melt or "*.*" Freeze would leave no sign of what went wrong.
inline constexpr const char* kFailedRunPause = "PRESS ANY KEY TO CONTINUE";

}  // namespace operations
