// The text screen's printing rules: fit rule, pending wrap, scrolling, row 25, ranges.
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include "ports/failure.h"
#include "support/raised_code.h"
#include "support/scripted_terminal.h"

namespace console {
namespace {

using testing_support::RaisedCode;
using testing_support::RowText;

TEST(TextScreen, PrintsAfterClearAtTopLeft) {
  TextScreen screen;
  screen.clearScreen();
  screen.printText("FILE #", false);
  EXPECT_EQ(RowText(screen.image(), 1), "FILE #");
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 7);
}

TEST(TextScreen, FitRuleMovesATextThatDoesNotFitToTheNextRow) {
  TextScreen screen;
  screen.clearScreen();
  screen.moveCursor(3, 60);
  // Columns 60 to 80 give room for 21 characters, so the 30 move to row 4 as a whole instead of
  // being split.
  screen.printText(std::string(30, 'x'), false);
  EXPECT_EQ(RowText(screen.image(), 3), "");
  EXPECT_EQ(RowText(screen.image(), 4), std::string(30, 'x'));

  screen.moveCursor(10, 1);
  // Longer than any row, but it starts in column 1, so no move comes first: 80 characters stay on
  // row 10 and 20 go on to row 11.
  screen.printText(std::string(100, 'y'), false);
  EXPECT_EQ(RowText(screen.image(), 10), std::string(80, 'y'));
  EXPECT_EQ(RowText(screen.image(), 11), std::string(20, 'y'));
  EXPECT_EQ(screen.cursorColumn(), 21);
}

TEST(TextScreen, EightyCharactersAndALineEndAdvanceOneRow) {
  TextScreen screen;
  screen.clearScreen();
  // The full row leaves a wrap pending, and the line end uses it up instead of adding a second
  // row.
  screen.printText(std::string(80, 'a'), true);
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, PendingWrapMovesOnlyWithTheNextCharacter) {
  TextScreen screen;
  screen.clearScreen();
  screen.putText(std::string(80, 'a'));
  EXPECT_EQ(screen.cursorRow(), 1);
  // Column 81 marks the pending wrap. The cursor still counts as being on row 1, and only the next
  // character takes it to row 2.
  EXPECT_EQ(screen.cursorColumn(), 81);
  screen.putText("b");
  EXPECT_EQ(RowText(screen.image(), 2), "b");
  screen.moveCursor(5, 80);
  screen.putText("c");
  EXPECT_EQ(screen.cursorColumn(), 81);
  screen.moveCursor(5, 1);  // a move cancels the pending wrap
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, RowTwentyFiveNeverScrollsAndLineEndsThereScrollTheArea) {
  TextScreen screen;
  screen.clearScreen();
  screen.moveCursor(1, 1);
  screen.putText("top");
  screen.moveCursor(25, 1);
  screen.printText(std::string(23, 'z'), false);
  EXPECT_EQ(RowText(screen.image(), 25), std::string(23, 'z'));
  EXPECT_EQ(RowText(screen.image(), 1), "top");

  screen.moveCursor(2, 1);
  screen.putText("second");
  screen.moveCursor(25, 30);
  // A line end on row 25 scrolls rows 1 to 24 and puts the cursor on row 24, so "second" rises
  // from row 2 to row 1 while row 25 keeps its text.
  screen.newLine();
  EXPECT_EQ(RowText(screen.image(), 1), "second");
  EXPECT_EQ(RowText(screen.image(), 25), std::string(23, 'z'));
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(TextScreen, ScrollOpensRowTwentyFourInTheCurrentAttribute) {
  TextScreen screen;
  screen.clearScreen();
  screen.setColour(14, 1);
  screen.moveCursor(24, 1);
  screen.newLine();
  EXPECT_EQ(screen.image().at(24, 1).attribute, 0x1E);
  // This row was row 24 when the screen was cleared. It moves up with its old attribute; only the
  // newly opened row takes 1 * 16 + 14 = 0x1E.
  EXPECT_EQ(screen.image().at(23, 1).attribute, 0x07);
}

TEST(TextScreen, ColourGivesTheAttributeByte) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  // The background keeps three bits, so 9 counts as 1 and gives 0x17. A foreground of 16 or more
  // sets the top bit: 20 is 16 + 4, and with background 2 this makes 0x80 + 0x20 + 0x04 = 0xA4.
  for (const Case& c : {Case{7, 0, 0x07}, Case{15, 1, 0x1F}, Case{20, 2, 0xA4}, Case{7, 9, 0x17}}) {
    TextScreen screen;
    screen.setColour(c.foreground, c.background);
    EXPECT_EQ(screen.attribute(), c.attribute) << c.foreground << " on " << c.background;
  }
}

TEST(TextScreen, ArgumentsOutOfRangeRaiseFiveAndChangeNothing) {
  TextScreen screen;
  screen.clearScreen();
  screen.moveCursor(3, 4);
  // Each pair lies one step outside an edge of the 25 rows and 80 columns. Column 81 exists only
  // as a pending wrap and cannot be asked for.
  for (auto place : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
    EXPECT_EQ(RaisedCode([&] { screen.moveCursor(place.first, place.second); }), 5);
  }
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 4);
  EXPECT_EQ(RaisedCode([&] { screen.setColour(32, 0); }), 5);
  EXPECT_EQ(RaisedCode([&] { screen.setColour(7, 16); }), 5);
  EXPECT_EQ(RaisedCode([&] { screen.setColour(-1, 0); }), 5);
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(RaisedCode([] { repeatChar(-1, "x"); }), 5);
  EXPECT_EQ(RaisedCode([] { repeatChar(3, ""); }), 5);
}

TEST(TextScreen, StartOnRowTwentyFiveScrollsOnceAtTheFirstOperation) {
  TextScreen screen(25, 1);
  EXPECT_EQ(screen.cursorRow(), 24);
  // The step off row 25 has already been made, so writing must not scroll or move the row a second
  // time.
  screen.putText("x");
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_FALSE(screen.cursorVisible());
}

TEST(TextScreen, AdoptedCursorOnRowTwentyFiveIsFollowedByALineEnd) {
  TextScreen screen;
  screen.clearScreen();
  screen.releaseTerminal();
  EXPECT_TRUE(screen.cursorVisible());
  // Row 25 is left by a line end, so the reported column 7 is given up for column 1 of row 24.
  screen.adoptTerminalCursor(25, 7);
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_FALSE(screen.cursorVisible());
  // Unlike moveCursor, this accepts column 81, because a terminal can stop behind a full row with
  // its wrap still pending.
  screen.adoptTerminalCursor(10, 81);
  EXPECT_EQ(screen.cursorColumn(), 81);
}

TEST(NumberText, Table) {
  struct Case {
    // The type matters for the expected text. Near ten million a float has steps of 1, so
    // 9999999.5f is stored as 10000000 and prints as 1E+07. At most seven digits are shown, a
    // positive number has a blank in the place of its sign, and the zero before the point is
    // dropped.
    float value;
    const char* text;
  };
  for (const Case& c : {Case{0, " 0 "},
                        {1, " 1 "},
                        {2, " 2 "},
                        {10, " 10 "},
                        {100, " 100 "},
                        {1000000, " 1000000 "},
                        {10000000, " 1E+07 "},
                        {-3, "-3 "},
                        {0.5f, " .5 "},
                        {1234.5678f, " 1234.568 "},
                        {123456789.0f, " 1.234568E+08 "},
                        {0.000001f, " .000001 "},
                        {1e-8f, " 1E-08 "},
                        {9999999.5f, " 1E+07 "},
                        {-0.25f, "-.25 "}}) {
    EXPECT_EQ(NumberText(c.value), c.text) << c.value;
  }
}

TEST(TextHelpers, UpperCaseAndRepeat) {
  EXPECT_EQ(upperCase("c:\\dos"), "C:\\DOS");
  // Only ASCII letters change; a byte above 127 comes back as it is.
  EXPECT_EQ(upperCase("\x81"), "\x81");
  EXPECT_EQ(repeatChar(30, "\xC4"), std::string(30, '\xC4'));
  // A count of zero is valid and gives an empty text, whereas -1 raises an error.
  EXPECT_EQ(repeatChar(0, "\xC4"), "");
}

}  // namespace
}  // namespace console
