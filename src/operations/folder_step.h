// The folder step every archive operation opens with: title, "PATH: ", the listing, and the
// folder made to end in one backslash.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "dosfs/file_system.h"

namespace operations {

// Whether the trailing backslash is removed before or after the tests for "-" and empty.
enum class CheckOrder { StripFirst, CheckFirst };

// What sets one operation's folder step apart; each operation's row holds its own.
struct FolderStepParameters {
  std::string_view title;
  int titleColumn = 1;
  bool colourReset = false;     // foreground 7 on background 0 before each clear
  bool upperCaseEntry = false;  // the typed folder is upper-cased
  CheckOrder checkOrder = CheckOrder::StripFirst;
  std::string_view patternSuffix;  // "\*.*" or "\*.LZH"
};

struct FolderStepResult {
  std::string folderPrefix;  // ends in exactly one backslash
  std::string listPattern;   // what was listed
  bool abandoned = false;    // "-" was typed; the texts are then meaningless
};

// Runs the dialogue. Failures of the listing are not caught here.
FolderStepResult FolderStep(console::Console& console, const dosfs::DosFileSystem& fs,
                            const FolderStepParameters& parameters);

}  // namespace operations
