// The Setup screen in a real folder: the file it leaves, "-", the questions asked again,
// and the values the next start reads back.
#include "settings/setup_screen.h"

#include <gtest/gtest.h>

#include "console/line_input.h"
#include "settings/settings_file.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace settings {
namespace {

using ports::Key;
using testing_support::ReadFile;
using testing_support::ScriptedTerminal;
using testing_support::TempFolder;
using testing_support::WriteFile;

const Key kEnter = Key::Character(13);

struct SetupRun {
  TempFolder folder{TempFolder::kEntered};
  ScriptedTerminal terminal;
  console::Console console{terminal};
  std::string archiverCommand = "OLD\\LHARC ";
  std::string compressVerb = "A ";

  void run() { Setup(console, archiverCommand, compressVerb); }
  bool screenBlank() const {
    return testing_support::ScreenBlank(console.screen.image()) &&
           console.screen.cursorRow() == 1 && console.screen.cursorColumn() == 1;
  }
};

std::string Bytes(std::initializer_list<int> codes) {
  std::string bytes;
  for (int code : codes) bytes.push_back(static_cast<char>(code));
  return bytes;
}

TEST(Setup, WritesTheFileForTheAnswer) {
  struct Case {
    const char* folder;
    const char* answer;
    std::string file;
    const char* verb;
  };
  // The 22 bytes of the file for C:\DOS and N; with Y only the second value differs.
  const std::string head = Bytes({0x22, 0x43, 0x3A, 0x5C, 0x44, 0x4F, 0x53, 0x5C, 0x4C, 0x48, 0x41,
                                  0x52, 0x43, 0x20, 0x22, 0x2C});
  const Case cases[] = {
      {"C:\\DOS", "N", head + Bytes({0x22, 0x41, 0x20, 0x22, 0x0D, 0x0A}), "A "},
      {"C:\\DOS\\", "Y", head + Bytes({0x22, 0x4D, 0x20, 0x22, 0x0D, 0x0A}), "M "},
      {"C:\\DOS", "y", head + Bytes({0x22, 0x4D, 0x20, 0x22, 0x0D, 0x0A}), "M "},
  };
  for (const Case& c : cases) {
    SetupRun setup;
    setup.terminal.type(c.folder).press(kEnter).type(c.answer);
    setup.run();
    EXPECT_EQ(setup.archiverCommand, "C:\\DOS\\LHARC ");
    EXPECT_EQ(setup.compressVerb, c.verb);
    EXPECT_EQ(ReadFile(kSettingsFileName), c.file) << c.folder << " " << c.answer;
    EXPECT_TRUE(setup.screenBlank());

    std::string first;
    std::string second;
    LoadSettings(first, second);  // the next start
    EXPECT_EQ(first, "C:\\DOS\\LHARC ");
    EXPECT_EQ(second, c.verb);
  }
}

TEST(Setup, MinusChangesAndWritesNothing) {
  SetupRun setup;
  WriteFile(kSettingsFileName, "\"OLD\\LHARC \",\"A \"\r\n");
  setup.terminal.type("C:\\NEW");
  setup.terminal.press(Key::Character(27)).type("-").press(kEnter);
  setup.run();
  EXPECT_EQ(setup.archiverCommand, "OLD\\LHARC ");
  EXPECT_EQ(setup.compressVerb, "A ");
  EXPECT_EQ(ReadFile(kSettingsFileName), "\"OLD\\LHARC \",\"A \"\r\n");
  EXPECT_TRUE(setup.screenBlank());

  SetupRun fresh;
  fresh.terminal.type("-").press(kEnter);
  fresh.run();
  EXPECT_FALSE(std::filesystem::exists(kSettingsFileName));
}

TEST(Setup, EmptyFolderAndOtherKeysAskAgain) {
  SetupRun setup;
  setup.terminal.press(kEnter).type("  ").press(kEnter).type("D:\\X").press(kEnter);
  // Only "N", "Y" and "y" end the question; "n", Enter, Esc and F1 ask again.
  setup.terminal.type("n").press(kEnter).press(Key::Character(27)).press(Key::Extended(59));
  setup.terminal.type("N");
  setup.run();
  EXPECT_EQ(setup.archiverCommand, "D:\\X\\LHARC ");
  EXPECT_EQ(setup.compressVerb, "A ");
  EXPECT_EQ(ReadFile(kSettingsFileName), "\"D:\\X\\LHARC \",\"A \"\r\n");
}

TEST(Setup, ShowsTheQuestionsOnAClearedScreen) {
  SetupRun setup;
  EXPECT_THROW(setup.run(), ports::InputEnded);
  EXPECT_EQ(setup.console.screen.rowText(1).substr(0, 38),
            "WHERE IS LHARC LOCATED: (EX. C:\\DOS)? ");
  EXPECT_EQ(setup.console.screen.cursorColumn(), 39);

  SetupRun second;
  second.terminal.type("C:\\DOS").press(kEnter);
  EXPECT_THROW(second.run(), ports::InputEnded);
  EXPECT_EQ(second.console.screen.rowText(1).substr(0, 47),
            "DELETE ORIGINAL FILES AFTER COMPRESSING (Y/N): ");
  EXPECT_EQ(second.console.screen.rowText(2), std::string(80, ' '));
}

TEST(Setup, BreakAtTheFolderQuestionLeavesEverything) {
  SetupRun setup;
  setup.terminal.type("C:\\DO").press(Key::Character(3));
  EXPECT_THROW(setup.run(), console::LineBreak);
  EXPECT_EQ(setup.archiverCommand, "OLD\\LHARC ");
  EXPECT_EQ(setup.console.screen.cursorColumn(), 44);
  EXPECT_FALSE(std::filesystem::exists(kSettingsFileName));
}

}  // namespace
}  // namespace settings
