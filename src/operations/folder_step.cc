// The folder step.
#include "operations/folder_step.h"

#include "console/file_listing.h"
#include "console/line_input.h"
#include "console/text_screen.h"

namespace operations {
namespace {

// Removes at most one backslash: "C:\A\" becomes "C:\A", and "\" becomes empty.
void StripOneBackslash(std::string& folder) {
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
}

}  // namespace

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
    // The order decides two entries. With StripFirst, "\" becomes empty and is asked again, and
    // "-\" becomes "-" and abandons. With CheckFirst, "\" passes the tests and lists "\*.LZH",
    // while "-\" is taken as a folder named "-".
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
  // The pattern was built from the stripped folder, so the backslash goes back on only now: "C:\A"
  // was listed as "C:\A\*.LZH" and gives the prefix "C:\A\". Only CheckFirst can arrive here with
  // an empty folder.
  if (folder.empty() || folder.back() != '\\') folder.push_back('\\');
  result.folderPrefix = folder;
  return result;
}

}  // namespace operations
