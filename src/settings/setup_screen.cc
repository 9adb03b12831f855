// The Setup screen: the folder question through line entry, the Y/N question through the
// key wait, then the save.
#include "settings/setup_screen.h"

#include "console/line_input.h"
#include "settings/settings_file.h"

namespace settings {
namespace {

constexpr std::string_view kFolderPrompt = "WHERE IS LHARC LOCATED: (EX. C:\\DOS)";
constexpr std::string_view kDeleteQuestion = "DELETE ORIGINAL FILES AFTER COMPRESSING (Y/N): ";
constexpr std::string_view kArchiverName = "LHARC ";
constexpr std::string_view kMoveVerb = "M ";  // the archiver deletes the originals
constexpr std::string_view kAddVerb = "A ";   // the originals stay

}  // namespace

void Setup(console::Console& console, std::string& archiverCommand, std::string& compressVerb) {
  console::TextScreen& screen = console.screen;
  const std::string previous = archiverCommand;
  do {
    screen.clearScreen();
    archiverCommand = console::readLine(console, kFolderPrompt, true);
    if (archiverCommand == "-") {
      archiverCommand = previous;
      screen.clearScreen();
      return;
    }
  } while (archiverCommand.empty());
  if (archiverCommand.back() != '\\') archiverCommand += '\\';
  archiverCommand += kArchiverName;

  // "N" is compared exactly, "Y" after upper-casing: "n" asks again.
  std::string answer;
  do {
    screen.clearScreen();
    screen.printText(kDeleteQuestion, false);
    answer = console.keyboard.waitKey();
  } while (answer != "N" && console::upperCase(answer) != "Y");
  compressVerb = console::upperCase(answer) == "Y" ? kMoveVerb : kAddVerb;

  SaveSettings(archiverCommand, compressVerb);
  screen.clearScreen();
}

}  // namespace settings
