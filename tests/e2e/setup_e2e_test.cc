// Setup on a real terminal: the folder question, Y, the file on disk; a break at the prompt.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

constexpr const char* kSetupPrompt = "WHERE IS LHARC LOCATED: (EX. C:\\DOS)? ";

TEST(SetupE2e, AFolderAndYesAreSavedAndReadBackAtTheNextStart) {
  TempFolder folder;
  {
    TmuxSession session(ShellQuote(ProgramPath()), folder.path());
    ASSERT_TRUE(session.waitForRow(7, "PRESS A KEY TO CONTINUE")) << session.dump();
    session.type(" ");
    ASSERT_TRUE(session.waitForRow(1, kVersionRow)) << session.dump();
    session.type("s");
    ASSERT_TRUE(session.waitForRow(1, "WHERE IS LHARC LOCATED: (EX. C:\\DOS)?")) << session.dump();
    EXPECT_EQ(session.cursor(), std::make_pair(1, 39));
    session.type("C:\\TOOLS");
    session.sendKeys("Enter");
    ASSERT_TRUE(session.waitForRow(1, "DELETE ORIGINAL FILES AFTER COMPRESSING (Y/N):"))
        << session.dump();
    session.type("n");  // a lower-case n asks again
    session.type("Y");
    ASSERT_TRUE(session.waitForRow(17, kMenuRows[10])) << session.dump();
    EXPECT_EQ(folder.read("KVOR.STP"), "\"C:\\TOOLS\\LHARC \",\"M \"\r\n");
    session.type("e");
    EXPECT_EQ(session.waitForExit(), 0);
  }
  // The next start reads the file: no notice, straight to the menu.
  TmuxSession again(ShellQuote(ProgramPath()), folder.path());
  ASSERT_TRUE(again.waitForRow(17, kMenuRows[10])) << again.dump();
  again.type("E");
  EXPECT_EQ(again.waitForExit(), 0);
}

TEST(SetupE2e, CtrlCAtThePromptShowsBreakBehindTheTextAndEndsAfterAKey) {
  TempFolder folder;
  folder.write("KVOR.STP", "\"C:\\DOS\\LHARC \",\"A \"\r\n");
  TmuxSession session(ShellQuote(ProgramPath()), folder.path());
  ASSERT_TRUE(session.waitForRow(17, kMenuRows[10])) << session.dump();
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, "WHERE IS LHARC LOCATED: (EX. C:\\DOS)?")) << session.dump();
  session.type("C:\\HALF");
  session.sendKeys("C-c");
  ASSERT_TRUE(session.waitForRow(2, "Hit any key to return to system")) << session.dump();
  EXPECT_EQ(session.row(1), std::string(kSetupPrompt) + "C:\\HALF*Break*");
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(500)), -1);  // still waiting for a key
  session.type("k");
  EXPECT_EQ(session.waitForExit(), 0);
  EXPECT_EQ(folder.read("KVOR.STP"), "\"C:\\DOS\\LHARC \",\"A \"\r\n");
}

}  // namespace
}  // namespace e2e
