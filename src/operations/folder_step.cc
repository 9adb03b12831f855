// The folder step.
#include "operations/folder_step.h"

#include <algorithm>

#include "archiver/command_lines.h"
#include "console/file_listing.h"
#include "console/line_input.h"
#include "console/text_screen.h"
#include "dosfs/short_names.h"
#include "ports/failure.h"

namespace operations {
namespace {

// Removes at most one backslash: "C:\A\" becomes "C:\A", and "\" becomes empty.
void StripOneBackslash(std::string& folder) {
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
}

// A component that is a DOS name, which case does not tell apart (or "." or a pattern), rather
// than a host name typed exactly: one with a blank, a long one.
bool IsDosName(std::string_view component) {
  const std::string upper = console::upperCase(component);
  return upper.empty() || upper == "." || upper == ".." ||
         upper.find_first_of("*?") != std::string::npos || dosfs::IsValidShortName(upper);
}

// Calls `visit(first, length)` for each component of `folder` after its drive.
template <typename Visit>
void ForEachComponent(const std::string& folder, Visit visit) {
  std::size_t at = folder.size() >= 2 && folder[1] == ':' ? 2 : 0;
  while (at <= folder.size()) {
    const std::size_t end = std::min(folder.find_first_of("\\/", at), folder.size());
    visit(at, end - at);
    at = end + 1;
  }
}

// The folder upper-cased as DOS upper-cases what is typed, but for the host names in it: the
// host tells them apart by case, so upper-casing "My Dir" would name another folder.
std::string UpperCaseDosNames(std::string folder) {
  if (folder.size() >= 2 && folder[1] == ':')
    folder[0] = console::upperCase(folder.substr(0, 1))[0];
  ForEachComponent(folder, [&](std::size_t first, std::size_t length) {
    const std::string component = folder.substr(first, length);
    if (IsDosName(component)) folder.replace(first, length, console::upperCase(component));
  });
  return folder;
}

// The folder as the listing's pattern names it. The listing speaks DOS names only (it would cut
// "Program Files" to 8.3 form), so a folder holding host names is listed under its DOS path
// ("C:\WORK\My Dir" as "C:\WORK\MYD~1A2B") when it exists; otherwise as typed, and the
// listing reports it as it reports any other.
std::string ListedFolder(const dosfs::DosFileSystem& fs, const std::string& folder) {
  bool host_names = false;
  ForEachComponent(folder, [&](std::size_t first, std::size_t length) {
    host_names = host_names || !IsDosName(std::string_view(folder).substr(first, length));
  });
  if (!host_names) return folder;
  try {
    // With its backslash, as the pattern reads it: "C:" is the root of C:.
    if (auto dos = fs.dosPath(fs.resolve(folder + "\\"))) {
      StripOneBackslash(*dos);
      return std::move(*dos);
    }
  } catch (const ports::Failure&) {
  }
  return folder;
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
    folder = archiver::TypedName(console::readLine(console, "PATH: ", false));
    if (parameters.upperCaseEntry) folder = UpperCaseDosNames(std::move(folder));
    if (parameters.checkOrder == CheckOrder::StripFirst) {
      StripOneBackslash(folder);
      if (folder == "-") return FolderStepResult{{}, {}, true};
      if (folder.empty()) continue;
    } else {
      if (folder == "-") return FolderStepResult{{}, {}, true};
      if (folder.empty()) continue;
      StripOneBackslash(folder);
    }
    break;
  }
  result.listPattern = ListedFolder(fs, folder) + std::string(parameters.patternSuffix);
  console::ListFiles(console, fs, result.listPattern);
  if (folder.empty() || folder.back() != '\\') folder.push_back('\\');
  result.folderPrefix = folder;
  return result;
}

}  // namespace operations
