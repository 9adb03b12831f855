// Freeze, after its folder: an archive name, then files one at a time, each added by its own
// archiver run the moment it is named.
#include "archiver/command_lines.h"
#include "console/file_listing.h"
#include "console/line_input.h"
#include "operations/archive_operations.h"

namespace operations {

void FreezeDialogue(OperationContext& context, const OperationRow& row,
                    const FolderStepResult& folder) {
  auto& screen = context.console.screen;
  std::string archive;
  for (;;) {
    const std::string typed =
        console::readLine(context.console, "DESIRED NAME OF ARCHIVE: ", false);
    if (typed == "-") {
      screen.clearScreen();
      return;
    }
    archive = archiver::TypedName(typed);
    if (!archive.empty()) break;
  }
  archive = folder.folderPrefix + archive;

  float counter = 1;
  for (;;) {
    screen.printText("FILE #", false);
    screen.printNumber(counter);
    screen.printText(":(FILENAME OR *.*) ", false);
    const std::string typed = console::readLine(context.console, "", false);
    if (typed == "-") {
      screen.clearScreen();
      return;
    }
    if (typed == ".") {
      console::ListFiles(context.console, context.fileSystem, folder.listPattern);
      continue;
    }
    const std::string file = archiver::TypedName(typed);
    if (file.empty()) continue;
    counter += 1;
    const int status = context.commandRunner.run(archiver::FreezeCommand(
        context.archiverCommand, context.compressVerb, archive, folder.folderPrefix + file));
    if (file == "*.*") {
      if (row.pauseOnFailure && status != 0) WaitForKey(context.console, kFailedRunPause);
      screen.clearScreen();
      return;
    }
  }
}

}  // namespace operations
