// View, Melt, Make SFX and Test, after their folder: an archive name, one archiver run, an
// optional pause. They differ only in the values of their rows.
#include "archiver/command_lines.h"
#include "console/line_input.h"
#include "operations/archive_operations.h"

namespace operations {

void WaitForKey(console::Console& console, const char* text) {
  console.screen.moveCursor(25, 1);
  console.screen.printText(text, false);
  console.keyboard.waitKey();
}

void ArchiveCommandDialogue(OperationContext& context, const OperationRow& row,
                            const FolderStepResult& folder) {
  auto& screen = context.console.screen;
  // An empty name is not asked again: the command gets the folder alone.
  const std::string typed = console::readLine(context.console, "ARCHIVE NAME: ", false);
  if (typed == "-") {
    screen.clearScreen();
    return;
  }
  const std::string line = archiver::ArchiveCommandLine(
      row.command, context.archiverCommand, folder.folderPrefix, archiver::TypedName(typed));
  if (row.clearBeforeRunning) screen.clearScreen();
  const int status = context.commandRunner.run(line);
  if (row.pauseText != nullptr) {
    WaitForKey(context.console, row.pauseText);
  } else if (row.pauseOnFailure && status != 0) {
    WaitForKey(context.console, kFailedRunPause);
  }
  screen.clearScreen();
}

}  // namespace operations
