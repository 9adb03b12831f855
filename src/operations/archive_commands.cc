// View, Melt, Make SFX and Test: a folder, an archive name, one archiver run, an optional
// pause. They differ only in the values of one table.
#include <array>

#include "archiver/command_lines.h"
#include "console/line_input.h"
#include "operations/archive_operations.h"
#include "operations/folder_step.h"

namespace operations {
namespace {

struct ArchiveCommandRow {
  ArchiveOperation operation;
  archiver::ArchiveCommand command;
  bool clearBeforeRunning;
  const char* pauseText;  // nullptr: no pause
  bool pauseOnFailure;    // without pauseText: pause only when the run failed
};

constexpr std::array kRows{
    ArchiveCommandRow{ArchiveOperation::kView, archiver::ArchiveCommand::View, true,
                      "Press a key to continue", false},
    ArchiveCommandRow{ArchiveOperation::kMelt, archiver::ArchiveCommand::Melt, false, nullptr,
                      true},
    ArchiveCommandRow{ArchiveOperation::kMakeSfx, archiver::ArchiveCommand::MakeSfx, false,
                      "PRESS ANY KEY TO CONTINUE", false},
    ArchiveCommandRow{ArchiveOperation::kTestArchive, archiver::ArchiveCommand::Test, false,
                      "PRESS ANY KEY TO CONTINUE", false},
};

void RunArchiveCommand(OperationContext& context, ArchiveOperation operation) {
  const ArchiveCommandRow* row = nullptr;
  for (const auto& candidate : kRows) {
    if (candidate.operation == operation) row = &candidate;
  }
  auto& screen = context.console.screen;

  const auto folder =
      FolderStep(context.console, context.fileSystem, FolderStepParametersOf(operation));
  if (folder.abandoned) {
    screen.clearScreen();
    return;
  }
  // An empty name is not asked again: the command gets the folder alone.
  const std::string name = console::readLine(context.console, "ARCHIVE NAME: ", false);
  if (name == "-") {
    screen.clearScreen();
    return;
  }
  const std::string line = archiver::ArchiveCommandLine(row->command, context.archiverCommand,
                                                        folder.folderPrefix, name);
  if (row->clearBeforeRunning) screen.clearScreen();
  const int status = context.runCommand(line);
  if (row->pauseText != nullptr) {
    WaitForKey(context.console, row->pauseText);
  } else if (row->pauseOnFailure && status != 0) {
    WaitForKey(context.console, kFailedRunPause);
  }
  screen.clearScreen();
}

}  // namespace

void WaitForKey(console::Console& console, const char* text) {
  console.screen.moveCursor(25, 1);
  console.screen.printText(text, false);
  console.keyboard.waitKey();
}

void View(OperationContext& context) {
  RunArchiveCommand(context, ArchiveOperation::kView);
}
void Melt(OperationContext& context) {
  RunArchiveCommand(context, ArchiveOperation::kMelt);
}
void MakeSfx(OperationContext& context) {
  RunArchiveCommand(context, ArchiveOperation::kMakeSfx);
}
void TestArchive(OperationContext& context) {
  RunArchiveCommand(context, ArchiveOperation::kTestArchive);
}

}  // namespace operations
