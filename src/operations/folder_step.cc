// The folder step and the table of its parameters per operation.
#include "operations/folder_step.h"

#include <array>

#include "console/file_listing.h"
#include "console/line_input.h"
#include "console/text_screen.h"

namespace operations {
namespace {

struct OperationRow {
  ArchiveOperation operation;
  FolderStepParameters parameters;
};

constexpr std::array kOperations{
    OperationRow{ArchiveOperation::Freeze,
                 {"FREEZE", 37, true, true, CheckOrder::StripFirst, "\\*.*"}},
    OperationRow{ArchiveOperation::Melt,
                 {"MELT", 38, false, false, CheckOrder::StripFirst, "\\*.LZH"}},
    OperationRow{ArchiveOperation::View,
                 {"VIEW", 39, false, false, CheckOrder::CheckFirst, "\\*.LZH"}},
    OperationRow{ArchiveOperation::MakeSfx,
                 {"SELF-EXTRACTING ARCHIVE", 28, false, false, CheckOrder::StripFirst, "\\*.LZH"}},
    OperationRow{ArchiveOperation::TestArchive,
                 {"TEST", 38, false, false, CheckOrder::StripFirst, "\\*.LZH"}},
};

void StripOneBackslash(std::string& folder) {
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
}

}  // namespace

const FolderStepParameters& FolderStepParametersOf(ArchiveOperation operation) {
  for (const auto& row : kOperations) {
    if (row.operation == operation) return row.parameters;
  }
  return kOperations.front().parameters;
}

FolderStepResult FolderStep(console::Console& console, const dosfs::DosFileSystem& fs,
                            const FolderStepParameters& parameters) {
  console::TextScreen& screen = console.screen;
  FolderStepResult result;
  std::string folder;
  while (true) {
    if (parameters.colourReset) screen.setColour(7, 0);
    screen.clearScreen();
    screen.moveCursor(1, parameters.titleColumn);
    screen.printText(parameters.title, true);
    screen.printText("", true);
    folder = console::readLine(console, "PATH: ", false);
    if (parameters.upperCaseEntry) folder = console::upperCase(folder);
    if (parameters.checkOrder == CheckOrder::StripFirst) {
      StripOneBackslash(folder);
      result.listPattern = folder + std::string(parameters.patternSuffix);
      if (folder == "-") return FolderStepResult{{}, {}, true};
      if (folder.empty()) continue;
    } else {
      if (folder == "-") return FolderStepResult{{}, {}, true};
      if (folder.empty()) continue;
      StripOneBackslash(folder);
      result.listPattern = folder + std::string(parameters.patternSuffix);
    }
    break;
  }
  console::ListFiles(console, fs, result.listPattern);
  if (folder.empty() || folder.back() != '\\') folder.push_back('\\');
  result.folderPrefix = folder;
  return result;
}

}  // namespace operations
