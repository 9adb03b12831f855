// The program at home in terminals other than 80x25 UTF-8: small and big windows over a long
// Freeze, a width change while a child runs, locales without UTF-8, Ctrl-L after another
// program wrote on the terminal, a terminal that is not the controlling one, the break end
// handing the terminal back to the shell, and the break with redirected keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/operations_e2e.h"
#include "e2e/release_support.h"
#include "support/wait.h"

namespace e2e {
namespace {

// The prompt is 38 characters with its closing blank, so entry starts at column 39. Captured rows
// come without trailing blanks, so waits for the bare prompt go through TrimRight, while rows with
// typed text behind it are compared with the blank kept.
constexpr const char* kSetupPrompt = "WHERE IS LHARC LOCATED: (EX. C:\\DOS)? ";
// What the shell printed before the program started; none of it may stay in sight.
constexpr const char* kOldOutput = "OLDOUTPUT";

// The closing blank belongs to the prompt, as the cursor check needs it. The number makes each
// prompt unique, so a wait for file 2 can't be met by the prompt of file 1 still in sight.
std::string FilePrompt(int number) {
  return "FILE # " + std::to_string(number) + " :(FILENAME OR *.*) ";
}

// A scratch drive whose archiver prints 30 lines per run, and files to freeze.
struct Machine {
  TempFolder scratch;
  // KVOR.STP is written before any session starts, so the program finds its settings and goes to
  // the menu without the start-up notice.
  Machine() {
    InstallFakeArchiver(scratch);
    scratch.write("KVOR.STP", SettingsLine(FakePrefix(std::string(fake::kLines) + "30")));
    scratch.write("DATA/A.TXT", "a\n");
  }
  // Takes a test's own NAME=value entries, such as LC_ALL or TERM, and adds the fake archiver's
  // entry behind them.
  std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
    extra.push_back(kFakeComspec);
    return MachineEnvironment(scratch, std::move(extra));
  }
};

// Whether the bytes recorded in the machine's "terminal-output" come to hold `text`.
bool RecordingShows(const Machine& machine, const std::string& text) {
  return testing_support::WaitUntil(
      [&] { return machine.scratch.read("terminal-output").find(text) != std::string::npos; });
}

// The shell fills the terminal with old output, then starts the program.
std::string AfterOldOutput(const std::string& command) {
  // Each x becomes "OLDOUTPUT ", so a line is 14 * 10 = 140 characters, wider than the widest
  // window tested (132). The 60 lines also outnumber its 43 rows, so old text reaches every part
  // of the window before the program starts.
  return "i=0; while [ $i -lt 60 ]; do echo " + std::string(14, 'x') + " | sed 's/x/" + kOldOutput +
         " /g'; i=$((i+1)); done; " + command;
}

// Columns come first, the order in which TmuxSession takes them: Size{80, 24} is 80 wide and 24
// high.
struct Size {
  int columns, rows;
};

// GoogleTest finds this by argument-dependent lookup to print a failing parameter, so it must stay
// in the namespace of Size.
void PrintTo(const Size& size, std::ostream* out) {
  *out << size.columns << "x" << size.rows;
}

class TerminalSize : public ::testing::TestWithParam<Size> {};

// Nothing but the screen's window shows: no old output anywhere, nothing beside or below.
void ExpectOnlyTheScreen(const TmuxSession& session, Size size) {
  const std::vector<std::string> rows = session.capture();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(rows[row].find(kOldOutput), std::string::npos) << session.dump();
    // The index counts from 0, so this covers row 26 onwards and matters only in windows higher
    // than the 25-row screen.
    if (row >= 25) {
      EXPECT_EQ(rows[row], "") << "row " << row + 1 << "\n" << session.dump();
    }
    // The size is in bytes, not columns: a box-drawing character takes three bytes in UTF-8, so a
    // full row of 80 columns may need 240.
    EXPECT_LE(rows[row].size(), static_cast<std::size_t>(std::min(size.columns, 80)) * 3);
  }
}

// The row the terminal's cursor is on holds `text`, and the cursor stands right behind it.
void ExpectCursorBehind(const TmuxSession& session, const std::string& text) {
  // Row and column count from 1, so the text before the cursor is column - 1 characters long.
  // Columns serve as byte offsets here, which holds for the ASCII prompts this is used on.
  const auto [row, column] = session.cursor();
  std::string shown = session.row(row);
  // Gives back the blanks the capture dropped. Behind "PATH: " the cursor is at column 7 but the
  // row reads "PATH:", 5 characters; padded to 6, it can be compared with the prompt's closing
  // blank included.
  shown.resize(std::max(shown.size(), static_cast<std::size_t>(column - 1)), ' ');
  ASSERT_GE(shown.size(), text.size()) << session.dump();
  EXPECT_EQ(shown.substr(static_cast<std::size_t>(column - 1) - text.size(), text.size()), text)
      << "cursor " << row << "," << column << "\n"
      << session.dump();
}

// Waits here go by text and not by row number, because a window of 20 or 24 rows can't hold the
// whole 25-row screen and the part in sight may shift.
TEST_P(TerminalSize, ALongFreezeKeepsThePromptAndTheTypedLineInSight) {
  const Size size = GetParam();
  Machine machine;
  TmuxSession session(AfterOldOutput(ShellQuote(ProgramPath())), machine.scratch.path(),
                      size.columns, size.rows, machine.environment());
  ASSERT_TRUE(session.waitForText(kMenuRows[3].substr(23))) << session.dump();
  ExpectOnlyTheScreen(session, size);
  session.type("F");
  ASSERT_TRUE(session.waitForText("PATH:")) << session.dump();
  ExpectCursorBehind(session, "PATH: ");
  session.type("C:\\DATA");
  ASSERT_TRUE(session.waitForText("PATH: C:\\DATA")) << session.dump();
  ExpectCursorBehind(session, "PATH: C:\\DATA");
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForText("DESIRED NAME OF ARCHIVE:")) << session.dump();
  Answer(session, "BACKUP");
  // Five runs of 30 lines make 150, well over the 43 rows of the highest window, so the screen
  // scrolls at each size. The cursor is checked both at the empty prompt and behind the typed
  // name.
  for (int number = 1; number <= 5; ++number) {
    SCOPED_TRACE(number);
    ASSERT_TRUE(session.waitForText(TrimRight(FilePrompt(number)))) << session.dump();
    ExpectCursorBehind(session, FilePrompt(number));
    session.type("A.TXT");
    const std::string typed = FilePrompt(number) + "A.TXT";
    ASSERT_TRUE(session.waitForText(typed)) << session.dump();
    ExpectCursorBehind(session, typed);
    ExpectOnlyTheScreen(session, size);
    session.sendKeys("Enter");  // 30 lines of the archiver scroll by
  }
  ASSERT_TRUE(session.waitForText(TrimRight(FilePrompt(6)))) << session.dump();
  // The last line of the fifth run must still be in sight together with the prompt that follows
  // it.
  EXPECT_TRUE(session.waitForText("LINE 30")) << session.dump();
  ExpectOnlyTheScreen(session, size);
  Answer(session, "-");
  EXPECT_TRUE(session.waitForText(kMenuRows[3].substr(23))) << session.dump();
  session.type("e");
  EXPECT_EQ(session.waitForExit(), 0);
}

// One row short, five rows short, one column short, then two windows larger both ways.
INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSize,
                         ::testing::Values(Size{80, 24}, Size{80, 20}, Size{79, 25}, Size{100, 30},
                                           Size{132, 43}),
                         [](const auto& size) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, hence 80x24 from the two numbers.
                           return std::to_string(size.param.columns) + "x" +
                                  std::to_string(size.param.rows);
                         });

TEST(TerminalE2e, AnEntryReachingColumn80ShowsTheCursorOnTheNextRow) {
  Machine machine;
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  ASSERT_TRUE(WaitForMenu(session));
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, TrimRight(kSetupPrompt))) << session.dump();
  // Entry starts at column 39: "C:\" fills 39 to 41 and 80 - 39 - 3 + 1 = 39 letters fill 42 to
  // 80. With no column left on row 1, the cursor is expected at row 2, column 1.
  const std::string name = "C:\\" + std::string(80 - 39 - 3 + 1, 'D');  // up to column 80
  session.type(name);
  ASSERT_TRUE(session.waitForRow(1, kSetupPrompt + name)) << session.dump();
  EXPECT_EQ(session.cursor(), std::make_pair(2, 1));
}

// The terminal narrowed to 60 columns and widened back while the archiver waits for a line:
// each change repaints the whole screen, so it ends as it was, no row lost and none astray.
TEST(TerminalE2e, AWidthChangeWhileAChildRunsLeavesTheScreenAsItWas) {
  TempFolder scratch;
  InstallFakeArchiver(scratch);
  scratch.write("KVOR.STP", SettingsLine(FakePrefix(fake::kAsk)));
  scratch.write("DATA/A.TXT", "a\n");
  TmuxSession session(ShellQuote(ProgramPath()), scratch.path(), 80, 25,
                      MachineEnvironment(scratch, {kFakeComspec}));
  ASSERT_TRUE(WaitForMenu(session));
  session.type("F");
  ASSERT_TRUE(session.waitForText("PATH:")) << session.dump();
  Answer(session, "C:\\DATA");
  ASSERT_TRUE(session.waitForText("DESIRED NAME OF ARCHIVE:")) << session.dump();
  Answer(session, "BACKUP");
  ASSERT_TRUE(session.waitForText(TrimRight(FilePrompt(1)))) << session.dump();
  Answer(session, "A.TXT");
  ASSERT_TRUE(session.waitForText(TrimRight(fake::kAskPrompt))) << session.dump();
  const std::vector<std::string> before = session.capture();
  session.resize(60, 25);
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    const std::vector<std::string> rows = session.capture();
    return std::all_of(rows.begin(), rows.end(),
                       [](const std::string& row) { return row.size() <= 60; }) &&
           RowStartingWith(rows, TrimRight(FilePrompt(1))) != 0;
  })) << session.dump();
  session.resize(80, 25);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return session.capture() == before; }))
      << session.dump();
  Answer(session, "ZED");
  ASSERT_TRUE(session.waitForText("HELLO ZED")) << session.dump();
  ASSERT_TRUE(session.waitForText(TrimRight(FilePrompt(2)))) << session.dump();
  Answer(session, "-");
  EXPECT_TRUE(ExitsFromTheMenu(session));
}

class Locale : public ::testing::TestWithParam<const char*> {};

TEST_P(Locale, NoByteAbove127AndTheMenuBoxInLineDrawing) {
  Machine machine;
  const std::string output = machine.scratch.path() + "/terminal-output";
  // The program starts once a line is typed, so its first byte comes after the recording
  // has begun: the line's echo in the recording shows it has.
  TmuxSession session("read started; " + ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment({std::string("LC_ALL=") + GetParam()}));
  session.recordOutput(output);
  Answer(session, "RECORDING");
  ASSERT_TRUE(RecordingShows(machine, "RECORDING"));
  ASSERT_TRUE(session.waitForRow(7, "lqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk", true)) << session.dump();
  // capture-pane -e marks the line-drawing set with SO and SI around its letters.
  const std::vector<std::string> rows = session.captureWithColours();
  ASSERT_GE(rows.size(), 17u);
  EXPECT_NE(rows[6].find("\x0elqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk\x0f"), std::string::npos) << rows[6];
  EXPECT_NE(rows[7].find("\x0ex\x0f        CORVANDELIX 2.0       \x0ex\x0f"), std::string::npos)
      << rows[7];
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, TrimRight(kSetupPrompt))) << session.dump();
  session.type("C:\\X");
  ASSERT_TRUE(session.waitForRow(1, kSetupPrompt + std::string("C:\\X"))) << session.dump();
  session.sendKeys("C-c");
  ASSERT_TRUE(session.waitForRow(2, "Hit any key to return to system")) << session.dump();
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(500)), -1);
  session.type("k");
  EXPECT_EQ(session.waitForExit(), 0);
  const std::string bytes = machine.scratch.read("terminal-output");
  ASSERT_FALSE(bytes.empty());
  for (const char byte : bytes) ASSERT_LT(static_cast<unsigned char>(byte), 128u);
  EXPECT_NE(bytes.find("\x1b(0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WithoutUtf8, Locale, ::testing::Values("C", "en_US.ISO-8859-1"),
                         [](const auto& locale) {
                           // The second locale's name has characters a test name may not hold.
                           // Another locale added to the list needs a name of its own here, or it
                           // would be a second "Latin1".
                           return std::string(locale.param[0] == 'C' ? "C" : "Latin1");
                         });

TEST(TerminalE2e, CtrlLBringsBackTheScreenAfterAnotherProgramWroteOnTheTerminal) {
  Machine machine;
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 100, 30,
                      machine.environment());
  ASSERT_TRUE(WaitForMenu(session));
  const std::vector<std::string> menu = session.capture();
  RunShell("printf '\\033[5;10HMessage from wall\\033[28;1Hbackground job' > " +
           ShellQuote(session.paneTty()));
  ASSERT_TRUE(session.waitForText("Message from wall")) << session.dump();
  session.sendKeys("C-l");
  ASSERT_TRUE(session.waitForText(kMenuRows[3].substr(23)));
  testing_support::WaitUntil([&] { return session.capture() == menu; });
  EXPECT_EQ(session.capture(), menu) << session.dump();

  // At a prompt too, where line entry beeps for it and keeps the typed text.
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, TrimRight(kSetupPrompt))) << session.dump();
  session.type("C:\\X");
  ASSERT_TRUE(session.waitForRow(1, kSetupPrompt + std::string("C:\\X"))) << session.dump();
  RunShell("printf '\\033[1;1Hscribble' > " + ShellQuote(session.paneTty()));
  ASSERT_TRUE(session.waitForRow(1, "scribble", true)) << session.dump();
  session.sendKeys("C-l");
  EXPECT_TRUE(session.waitForRow(1, kSetupPrompt + std::string("C:\\X"))) << session.dump();
  EXPECT_EQ(session.cursor(), std::make_pair(1, 43));
}

TEST(TerminalE2e, ACharacterCodePage437LacksIsDroppedWithABeep) {
  Machine machine;
  const std::string output = machine.scratch.path() + "/terminal-output";
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment({"LC_ALL=C.UTF-8"}));
  ASSERT_TRUE(WaitForMenu(session));
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, TrimRight(kSetupPrompt))) << session.dump();
  session.recordOutput(output);
  // The recording starts on its own time: the echo of a first letter shows it has.
  session.type("A");
  ASSERT_TRUE(session.waitForRow(1, kSetupPrompt + std::string("A"))) << session.dump();
  ASSERT_TRUE(RecordingShows(machine, "A"));
  session.type(
      "\xe6\x97\xa5"
      "B");  // 日 between two letters
  ASSERT_TRUE(session.waitForRow(1, kSetupPrompt + std::string("AB"))) << session.dump();
  EXPECT_TRUE(RecordingShows(machine, "\a"));
}

// Started in a session of its own (as by setsid or su -c) the program's terminal is not its
// controlling terminal; it is still the program's: raw mode, single keys, no echo.
TEST(TerminalE2e, WithoutAControllingTerminalSingleKeysDriveTheMenu) {
  Machine machine;
  TmuxSession session("setsid -w " + ShellQuote(ProgramPath()) + "; echo SHELL-SAYS-$?",
                      machine.scratch.path(), 80, 25, machine.environment());
  ASSERT_TRUE(WaitForMenu(session));
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, TrimRight(kSetupPrompt))) << session.dump();
  session.type("-");
  ASSERT_TRUE(session.waitForRow(1, kSetupPrompt + std::string("-"))) << session.dump();
  session.sendKeys("Enter");
  ASSERT_TRUE(WaitForMenu(session));
  session.type("e");
  ASSERT_TRUE(session.waitForText("SHELL-SAYS-0")) << session.dump();
}

TEST(TerminalE2e, TheBreakEndHandsTheShellTheNextRow) {
  Machine machine;
  // The shell's echo shows both the exit status and where the program left the cursor: the text
  // must start at the first column of row 3.
  TmuxSession session(ShellQuote(ProgramPath()) + "; echo SHELL-SAYS-$?", machine.scratch.path(),
                      80, 25, machine.environment());
  ASSERT_TRUE(WaitForMenu(session));
  session.type("S");
  ASSERT_TRUE(session.waitForRow(1, TrimRight(kSetupPrompt))) << session.dump();
  session.type("C:\\HALF");
  session.sendKeys("C-c");
  ASSERT_TRUE(session.waitForRow(2, "Hit any key to return to system")) << session.dump();
  // Keys typed during the pause are discarded: the program is still waiting after it.
  EXPECT_EQ(session.waitForExit(std::chrono::milliseconds(500)), -1);
  session.type("k");
  ASSERT_TRUE(session.waitForText("SHELL-SAYS-0")) << session.dump();
  EXPECT_EQ(session.row(1), kSetupPrompt + std::string("C:\\HALF*Break*"));
  EXPECT_EQ(session.row(2), "Hit any key to return to system");
  EXPECT_EQ(session.row(3), "SHELL-SAYS-0");
}

TEST(TerminalE2e, WithKeysPipedInBreakFollowsTheTypedTextOnTheScreen) {
  Machine machine;
  // The shell's printf turns the escapes into one backslash and the Ctrl-C byte: S picks Setup,
  // the rest is typed at its prompt. The echo begins with a blank because it is expected on the
  // same row, right behind *Break*.
  TmuxSession session(
      "printf 'SC:\\\\HALF\\003' | " + ShellQuote(ProgramPath()) + "; echo ' SHELL-SAYS-'$?",
      machine.scratch.path(), 80, 25, machine.environment());
  ASSERT_TRUE(session.waitForText("SHELL-SAYS-0")) << session.dump();
  EXPECT_EQ(session.row(1), kSetupPrompt + std::string("C:\\HALF*Break* SHELL-SAYS-0"));
}

TEST(TerminalE2e, WithOutputRedirectedBreakComesLastBehindTheTypedText) {
  Machine machine;
  const Result run = RunShell(
      "cd " + ShellQuote(machine.scratch.path()) + " && export " +
      ShellQuote("CORVANDELIX_MOUNTS=C:\\=" + machine.scratch.path() + ";C:\\DOS=" + DosFolder()) +
      " && printf 'SC:\\\\HALF\\003' | " + ShellQuote(ProgramPath()) + " > screen.out");
  EXPECT_EQ(run.status, 0) << run.out;
  // The text the bytes draw, control sequences left out: the screen, then *Break* last.
  const std::string bytes = machine.scratch.read("screen.out");
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != '\x1b') {
      text += bytes[at];
      continue;
    }
    if (at + 1 < bytes.size() && bytes[at + 1] == '[') ++at;
    while (at + 1 < bytes.size() && !(bytes[at + 1] >= '@' && bytes[at + 1] <= '~')) ++at;
    ++at;
  }
  ASSERT_NE(text.rfind("C:\\HALF"), std::string::npos) << text;
  EXPECT_LT(text.rfind("C:\\HALF"), text.find("*Break*")) << text;
  EXPECT_EQ(text.find("*Break*"), text.size() - 7);  // once, after the whole screen
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "*Break*");
}

TEST(TerminalE2e, ADumbTerminalIsRefusedWithOneLineAndAnUnsetTermIsNot) {
  Machine machine;
  {
    TmuxSession session(ShellQuote(ProgramPath()) + " 2>err.txt", machine.scratch.path(), 80, 25,
                        machine.environment({"TERM=dumb"}));
    EXPECT_EQ(session.waitForExit(), 2);
    const std::string error = machine.scratch.read("err.txt");
    EXPECT_EQ(error, "corvandelix: TERM=dumb: this terminal cannot place the cursor\n");
  }
  // An entry of the environment list has the form NAME=value and can't remove a variable, so the
  // shell unsets TERM before the program starts.
  TmuxSession session("unset TERM; " + ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  ASSERT_TRUE(WaitForMenu(session));
  session.type("e");
  EXPECT_EQ(session.waitForExit(), 0);
}

}  // namespace
}  // namespace e2e
