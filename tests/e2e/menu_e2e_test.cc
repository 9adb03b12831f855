// The menu on a real terminal: the start-up notice in an empty folder, the menu, EXIT.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

// Waits for row 17, the menu's lowest row, before reading the others, since those reads don't
// wait. A failed ASSERT_TRUE returns from this helper only, so the calling test still runs its
// next lines.
void ExpectMenu(const TmuxSession& session) {
  ASSERT_TRUE(session.waitForRow(17, kMenuRows[10])) << session.dump();
  EXPECT_EQ(session.row(1), kVersionRow);
  for (int row = 7; row <= 17; ++row) {
    // Screen rows count from 1 and the array from 0: row 7 is compared with kMenuRows[0], row 17
    // with kMenuRows[10].
    EXPECT_EQ(session.row(row), kMenuRows[static_cast<std::size_t>(row - 7)]) << "row " << row;
  }
}

struct TerminalCase {
  int columns, rows;
  const char* term;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TerminalCase; without it a failure would show the struct's raw bytes.
void PrintTo(const TerminalCase& c, std::ostream* out) {
  *out << c.columns << "x" << c.rows << " " << c.term;
}

class MenuOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(MenuOnTerminal, StartUpNoticeThenMenuThenExitWithAClearedScreen) {
  const TerminalCase& c = GetParam();
  TempFolder folder;
  TmuxSession session(ShellQuote(ProgramPath()), folder.path(), c.columns, c.rows,
                      {std::string("TERM=") + c.term});
  // The notice's lowest row is awaited first; rows 1 to 6 are then read once, without waiting.
  ASSERT_TRUE(session.waitForRow(7, "PRESS A KEY TO CONTINUE")) << session.dump();
  EXPECT_EQ(session.row(1), "FILE NOT FOUND.");
  EXPECT_EQ(session.row(2), "THE SETUP FILE HAS NOT BEEN FOUND");
  EXPECT_EQ(session.row(3), "THE LOCATION OF LHARC HAS BEEN SET TO DEFAULT 'C:\\DOS'");
  EXPECT_EQ(session.row(4), "DELETE ON COMPRESSION HAS BEEN SET TO DEFAULT 'NO'");
  EXPECT_EQ(session.row(5), "THE SETUP FILE SHOULD BE IN YOUR CURRENT DIRECTORY");
  EXPECT_EQ(session.row(6), "");

  session.type("x");
  ExpectMenu(session);
  // Nothing is drawn beyond the 80x25 grid at the top left.
  const auto rows = session.capture();
  // Here row counts from 0, so 25 is screen row 26, which only the 120x40 case has.
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (row >= 25) {
      EXPECT_EQ(rows[row], "") << "row " << row + 1;
    }
    // size() counts bytes, not columns: 80 characters of three UTF-8 bytes each make 240.
    EXPECT_LE(rows[row].size(), 80u * 3) << "row " << row + 1;
  }

  session.type("e");
  EXPECT_EQ(session.waitForExit(), 0);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.row(row), "") << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(Terminals, MenuOnTerminal,
                         ::testing::Values(TerminalCase{80, 25, "xterm-256color"},
                                           TerminalCase{120, 40, "xterm-256color"},
                                           TerminalCase{80, 25, "linux"}));

TEST(MenuE2e, ADamagedSettingsFileEndsAtOnceNamingTheFailure) {
  TempFolder folder;
  // One quoted item only; a full settings line has a second, the compress word.
  folder.write("KVOR.STP", "\"C:\\DOS\\LHARC \"\r\n");
  TmuxSession session(ShellQuote(ProgramPath()) + " 2>err.txt", folder.path());
  EXPECT_EQ(session.waitForExit(), 62);
  EXPECT_NE(folder.read("err.txt").find("(code 62)"), std::string::npos) << folder.read("err.txt");
}

TEST(MenuE2e, ExtendedKeysDoNothingAndLowerCaseLettersWork) {
  TempFolder folder;
  TmuxSession session(ShellQuote(ProgramPath()), folder.path());
  ASSERT_TRUE(session.waitForRow(7, "PRESS A KEY TO CONTINUE")) << session.dump();
  session.sendKeys("Enter");
  ExpectMenu(session);
  // These are tmux key names: C-Left is Ctrl+Left, M-x is Alt+x.
  for (const char* key : {"F1", "Up", "PageDown", "C-Left", "M-x"}) session.sendKeys(key);
  ExpectMenu(session);
  session.type("E");
  EXPECT_EQ(session.waitForExit(), 0);
}

}  // namespace
}  // namespace e2e
