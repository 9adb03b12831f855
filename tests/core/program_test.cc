// The program core headless: start-up notice, menu, dispatch, trap, ends.
#include "core/program.h"

#include <gtest/gtest.h>

#include <functional>

#include "console/line_input.h"
#include "support/scripted_terminal.h"

namespace core {
namespace {

using ports::Key;
using testing_support::ScriptedTerminal;

// Services whose steps the test chooses; each operation clears the screen and returns
// unless the test gives it something else to do.
struct TestServices : ProgramServices {
  explicit TestServices(console::Console& console_in) : console(console_in) {}
  void loadSettings(ProgramState& state) override {
    ++loads;
    if (onLoad) onLoad(state);
  }
  // The letter is noted before the hook runs, so an operation that throws still shows in calls. A
  // throw also skips the clear below, which leaves on the screen whatever the hook wrote; the
  // half-done and Break tests read that text afterwards.
  void run(char letter, ProgramState& state) {
    calls += letter;
    if (onOperation) onOperation(letter, state);
    console.screen.clearScreen();
  }
  // The menu letter of each operation, in the order of OperationId.
  void runOperation(operations::OperationId id, ProgramState& s) override {
    // The enum value is the index into the five letters, so id 0 gives F and id 4 gives T. Setup
    // has no id here and comes in through its own method, hence no S in the string.
    run("FMVXT"[static_cast<int>(id)], s);
  }
  void setup(ProgramState& s) override { run('S', s); }

  console::Console& console;
  std::function<void(ProgramState&)> onLoad;
  std::function<void(char, ProgramState&)> onOperation;
  int loads = 0;
  std::string calls;
};

struct Fixture : ::testing::Test {
  // Members are built in the order written: the console needs the terminal, the services need the
  // console, and the program needs both. Keep this order when adding or moving one.
  ScriptedTerminal terminal;
  console::Console console{terminal};
  TestServices services{console};
  Program program{console, services};

  std::string Row(int row) { return testing_support::RowText(console.screen.image(), row); }
  // A load that returns normally, so the program goes to the menu with no notice in between. Call
  // it before program.run(), since the settings are read at the start of the run.
  void LoadGivesDefaultsFile() {
    services.onLoad = [](ProgramState& s) {
      s.archiverCommand = "C:\\DOS\\LHARC ";
      s.compressVerb = "A ";
    };
  }
};

// Screen bytes, one string for each row of the box; index 0 belongs to screen row 7. The blank
// after a leading \xB3 matters: written as \xB3F, the F would be read as one more hex digit.
const char* kMenuRows[] = {
    "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF",
    "\xB3        CORVANDELIX 2.0       \xB3",
    "\xB3\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF"
    "\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xB3",
    "\xB3 FREEZE FILES ............. F \xB3",
    "\xB3 MELT FILES ............... M \xB3",
    "\xB3 VIEW ARCHIVE ............. V \xB3",
    "\xB3 MAKE SFX ARCHIVE ......... X \xB3",
    "\xB3 TEST ARCHIVE ............. T \xB3",
    "\xB3 SETUP .....................S \xB3",
    "\xB3 EXIT ..................... E \xB3",
    "\xB3\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC"
    "\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xB3",
};

TEST_F(Fixture, MissingSettingsShowsTheStartUpNoticeThenTheMenu) {
  services.onLoad = [](ProgramState&) { ports::RaiseFailure(53); };
  // This one key answers the start-up notice. Nothing is left for the menu, so the run ends there
  // with the menu still on the screen.
  terminal.type(" ");
  const ProgramEnd end = program.run();  // the script runs out at the menu: input ended
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(program.state().archiverCommand, "C:\\DOS\\LHARC ");
  EXPECT_EQ(program.state().compressVerb, "A ");
  EXPECT_EQ(Row(1), "VERSION 2.0  BY ZORVEKANTI");
  for (int row = 7; row <= 17; ++row) {
    // The box starts in column 24, behind 23 blanks. Rows 7 to 17 map to indexes 0 to 10, which is
    // the whole array.
    EXPECT_EQ(Row(row), std::string(23, ' ') + kMenuRows[row - 7]) << "row " << row;
  }
  EXPECT_EQ(services.loads, 1);
}

TEST_F(Fixture, StartUpNoticeRowsAndCursorBeforeTheKey) {
  services.onLoad = [](ProgramState&) { ports::RaiseFailure(53); };
  program.run();  // no key at all: input ends in the notice's wait
  EXPECT_EQ(Row(1), "FILE NOT FOUND.");
  // Row drops the blanks at the end of a row, while rowText keeps them, so the two checks differ
  // by the blank after the full stop.
  EXPECT_EQ(console.screen.rowText(1).substr(0, 16), "FILE NOT FOUND. ");
  EXPECT_EQ(Row(2), "THE SETUP FILE HAS NOT BEEN FOUND");
  EXPECT_EQ(Row(3), "THE LOCATION OF LHARC HAS BEEN SET TO DEFAULT 'C:\\DOS'");
  EXPECT_EQ(Row(4), "DELETE ON COMPRESSION HAS BEEN SET TO DEFAULT 'NO'");
  EXPECT_EQ(Row(5), "THE SETUP FILE SHOULD BE IN YOUR CURRENT DIRECTORY");
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(Row(7), "PRESS A KEY TO CONTINUE");
  EXPECT_EQ(console.screen.cursorRow(), 8);
  EXPECT_EQ(console.screen.cursorColumn(), 1);
}

TEST_F(Fixture, LettersInEitherCaseReachTheirOperationsAndExtendedKeysDoNothing) {
  LoadGivesDefaultsFile();
  terminal.type("fmvxts").type("FMVXTS");
  // None of these three keys, nor the q after them, may add a letter to calls or end the run,
  // because the e that follows still has to be read as EXIT.
  terminal.press(Key::Extended(59)).press(Key::Extended(72)).press(Key::BreakKey());
  terminal.type("q").type("e");
  const ProgramEnd end = program.run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(services.calls, "FMVXTSFMVXTS");
  // EXIT leaves a blank screen in the plain attribute, with nothing of the menu behind.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;
  EXPECT_EQ(console.screen.attribute(), 0x07);
}

TEST_F(Fixture, LaterFileNotFoundShowsTheShortNoticeAndRestartsReadingSettingsAgain) {
  LoadGivesDefaultsFile();
  // The same code 53 as a missing settings file, but raised after the load succeeded. The notice
  // then has no text about defaults, and the key prompt moves up from row 7 to row 3.
  services.onOperation = [](char, ProgramState&) { ports::RaiseFailure(53); };
  terminal.type("v");
  program.run();  // input ends in the notice's wait
  EXPECT_EQ(console.screen.rowText(1).substr(0, 16), "FILE NOT FOUND. ");
  EXPECT_EQ(Row(2), "");
  EXPECT_EQ(Row(3), "PRESS A KEY TO CONTINUE");
  EXPECT_EQ(console.screen.cursorRow(), 4);

  // The v fails with 53, the space answers the notice, and the e leaves the menu that comes up
  // after the restart. The load count is set to zero first because the services are shared with
  // the earlier program.
  terminal.type("v").type(" ").type("e");
  Program again{console, services};
  services.loads = 0;
  again.run();
  EXPECT_EQ(services.loads, 2);  // the restart read the settings file anew
}

TEST_F(Fixture, RestartWithTheSettingsStillMissingShowsTheStartUpNoticeAgain) {
  services.onLoad = [](ProgramState&) { ports::RaiseFailure(53); };
  services.onOperation = [](char, ProgramState&) { ports::RaiseFailure(53); };
  // The first space answers the start-up notice, t fails with 53, and the second space answers the
  // short notice. The restart then fails to load again and input ends in that wait. Row 2 tells
  // the two notices apart, as the short one leaves it blank.
  terminal.type(" ").type("t").type(" ");
  program.run();
  EXPECT_EQ(Row(2), "THE SETUP FILE HAS NOT BEEN FOUND");
  EXPECT_EQ(services.loads, 2);
}

TEST_F(Fixture, AnyOtherCodeEndsAtOnceWithTheScreenAsItWasAndTheCodeAsStatus) {
  LoadGivesDefaultsFile();
  services.onOperation = [this](char, ProgramState&) {
    console.screen.clearScreen();
    console.screen.printText("HALF DONE", false);
    ports::RaiseFailure(64);
  };
  terminal.type("f").type("e");
  const ProgramEnd end = program.run();
  EXPECT_EQ(end.status, 64);
  EXPECT_EQ(end.message, "Bad file name (code 64)");
  EXPECT_EQ(Row(1), "HALF DONE");
  // One key left over proves there was no wait and no return to the menu after the failure.
  EXPECT_EQ(terminal.keys.size(), 1u);  // the E was never read
}

TEST_F(Fixture, ASettingsFileThatCannotBeReadEndsBeforeTheMenu) {
  // Only a missing file leads to the defaults. Code 62 from the same load ends the run, and the
  // text goes into the result, not onto the screen.
  services.onLoad = [](ProgramState&) { ports::RaiseFailure(62); };
  const ProgramEnd end = program.run();
  EXPECT_EQ(end.status, 62);
  EXPECT_NE(end.message.find("62"), std::string::npos);
  EXPECT_EQ(Row(1), "");
}

TEST_F(Fixture, BreakOnTheConsoleWritesBehindTheTextAndWaitsForAKey) {
  LoadGivesDefaultsFile();
  services.onOperation = [this](char, ProgramState&) {
    console.screen.clearScreen();
    // The cursor stays behind this text, so the Break notice carries on in the same row. The x in
    // the script answers the wait that follows.
    console.screen.putText("PATH: abc");
    throw console::LineBreak{};
  };
  terminal.type("s").type("x");
  const ProgramEnd end = program.run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(Row(1), "PATH: abc*Break*");
  EXPECT_EQ(Row(2), "Hit any key to return to system");
  EXPECT_EQ(console.screen.cursorRow(), 3);
}

TEST_F(Fixture, BreakWithRedirectedOutputWritesToStandardOutputAndDoesNotWait) {
  LoadGivesDefaultsFile();
  terminal.isInteractive = false;
  // The s is still taken from the script at the menu; the flag changes where the notice goes. The
  // exact comparison below also shows that the line asking for a key is left out.
  services.onOperation = [](char, ProgramState&) { throw console::LineBreak{}; };
  terminal.type("s").type("x");
  const ProgramEnd end = program.run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(terminal.standardOutput, "*Break*");
}

}  // namespace
}  // namespace core
