// Commands on a real terminal: the stand-in archiver's output where the program's own
// printing would put it, the keyboard handed to it, and the runner's failures ending the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "e2e/dos_screen_model.h"
#include "e2e/operations_e2e.h"
#include "support/run_program.h"
#include "support/wait.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Both prompts are 28 characters long with the closing blank, so the cursor waits in column 29.
// Captured rows lose trailing blanks, so a wait for a bare prompt goes through TrimRight.
constexpr const char* kFilePrompt1 = "FILE # 1 :(FILENAME OR *.*) ";
constexpr const char* kFilePrompt2 = "FILE # 2 :(FILENAME OR *.*) ";

// A scratch drive with the stand-in archiver installed, an archive-looking file in C:\DATA
// and two files to freeze, and the settings naming `prefix`.
struct Machine {
  // The folder lives as long as the Machine. Tests declare the Machine before the session, so the
  // session is destroyed first and does not outlast its files.
  TempFolder scratch;
  // The verb carries its own trailing blank, as the prefix does, because the pieces of the command
  // line are joined without separators.
  explicit Machine(const std::string& prefix, const std::string& verb = "A ") {
    InstallFakeArchiver(scratch);
    scratch.write("KVOR.STP", SettingsLine(prefix, verb));
    scratch.write("DATA/X.LZH", "never read: the stand-in only prints\n");
    scratch.write("DATA/A.TXT", "a\n");
    scratch.write("DATA/B.TXT", "b\n");
  }
  std::vector<std::string> environment(std::vector<std::string> extra = {kFakeComspec}) const {
    return MachineEnvironment(scratch, std::move(extra));
  }
};

// Freeze up to the first file prompt, with the entry typed but not yet sent.
void FreezeUpToTheFirstFile(TmuxSession& session, const std::string& folder,
                            const std::string& archive, const std::string& file) {
  // A failed ASSERT here returns from this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  ASSERT_TRUE(WaitForMenu(session));
  session.type("F");
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, folder);
  ASSERT_TRUE(session.waitForText("DESIRED NAME OF ARCHIVE:")) << session.dump();
  Answer(session, archive);
  ASSERT_TRUE(session.waitForText(TrimRight(kFilePrompt1))) << session.dump();
  session.type(file);
  // A long entry wraps at column 80, so just its first 40 characters are awaited: 28 + 40 = 68
  // still fits on the prompt's row.
  ASSERT_TRUE(session.waitForText(kFilePrompt1 + file.substr(0, 40))) << session.dump();
}

// View up to its archive prompt, with the name typed but not yet sent.
void ViewUpToTheName(TmuxSession& session, const std::string& name) {
  ASSERT_TRUE(WaitForMenu(session));
  session.type("v");
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, "C:\\DATA");
  ASSERT_TRUE(session.waitForText("ARCHIVE NAME:")) << session.dump();
  session.type(name);
  ASSERT_TRUE(session.waitForText("ARCHIVE NAME: " + name)) << session.dump();
}

// What the stand-in prints, played on the model from where the program's cursor stood.
void PlayChild(DosScreenModel& model, const std::string& behaviour) {
  const std::string lines = fake::kLines;
  if (behaviour.rfind(lines, 0) == 0) {
    const int count = std::stoi(behaviour.substr(lines.size()));
    for (int k = 1; k <= count; ++k) model.print(fake::LineText(k) + "\n");
  } else if (behaviour == fake::kBottom) {
    model.moveCursor(25, 1);
    model.print(fake::kBottomText);
  }
  // The program takes the cursor back; one line end when the child left it on row 25.
  if (model.row() == 25) model.lineEnd();
}

struct ScreenCase {
  const char* name;
  bool view;  // else Freeze of one file
  const char* behaviour;
  int promptRow;  // where Freeze's next prompt must land; 0 for View
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* out) {
  *out << c.name;
}

class ChildOutput : public ::testing::TestWithParam<ScreenCase> {};

// The expected screen is worked out on the model while the real program runs in the terminal, and
// the two are compared row by row at the end. View starts from a blank model; Freeze starts from
// the captured screen, because its output continues below the prompts already there.
TEST_P(ChildOutput, LandsOnTheRowsTheProgramsOwnPrintingWouldGive) {
  const ScreenCase& c = GetParam();
  Machine machine(FakePrefix(c.behaviour));
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  DosScreenModel model;
  if (c.view) {
    ASSERT_NO_FATAL_FAILURE(ViewUpToTheName(session, "X"));
    // View clears the screen before it runs the command.
  } else {
    ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "C:\\DATA", "BACKUP", "A.TXT"));
    const std::vector<std::string> before = Rows(session);
    // The capture has to come before Enter is sent, or the child's output could already be in the
    // starting rows and be played twice.
    model = DosScreenModel(before);
    const int prompt = RowStartingWith(before, kFilePrompt1);
    ASSERT_GT(prompt, 0) << session.dump();
    model.moveCursor(prompt, static_cast<int>(before[static_cast<std::size_t>(prompt - 1)].size()));
    // Stands for the Enter that ends the entry. It resets the column, so of the position set above
    // just the row matters.
    model.lineEnd();
  }
  session.sendKeys("Enter");
  PlayChild(model, c.behaviour);
  if (c.view) {
    model.moveCursor(25, 1);
    model.print("Press a key to continue");
    ASSERT_TRUE(session.waitForRow(25, "Press a key to continue")) << session.dump();
  } else {
    const int prompt_row = model.row();
    // The row is also checked against a number written by hand, so a mistake in the model cannot
    // quietly agree with itself.
    EXPECT_EQ(prompt_row, c.promptRow);
    model.print(kFilePrompt2);
    ASSERT_TRUE(session.waitForRow(prompt_row, TrimRight(kFilePrompt2))) << session.dump();
    EXPECT_EQ(session.cursor(), std::make_pair(prompt_row, 29));
  }
  EXPECT_EQ(Rows(session), model.rows()) << session.dump();
  // View's pause takes a single key, while Freeze reads a whole line and needs Enter after the
  // dash.
  session.sendKeys(c.view ? "Space" : "-");
  if (!c.view) session.sendKeys("Enter");
  EXPECT_TRUE(ExitsFromTheMenu(session));
}

// Both Freeze cases expect row 24 by different ways: sixty lines scroll until the cursor rests
// there, and a child that stops on row 25 is brought back there by one line end.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, ChildOutput,
    ::testing::Values(ScreenCase{"ViewOfThreeLinesOnAClearedScreen", true, "LINES3", 0},
                      ScreenCase{"ViewOfSixtyLinesScrollsAboveTheBottomRow", true, "LINES60", 0},
                      ScreenCase{"FreezeChildOfSixtyLinesScrollsTheListingAway", false, "LINES60",
                                 24},
                      ScreenCase{"ChildEndingOnRow25LeavesThePromptOnRow24", false, "BOTTOM", 24}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CommandRunnerE2e, FreezeOfTwoFilesShowsEachRunUnderItsPrompt) {
  for (const std::string verb : {"A ", "M "}) {
    SCOPED_TRACE(verb);
    Machine machine(FakePrefix(fake::kArgs), verb);
    TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                        machine.environment());
    // A folder typed in lower case is used in upper case.
    ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "c:\\data", "BACKUP", "A.TXT"));
    const int first = RowStartingWith(session.capture(), kFilePrompt1);
    ASSERT_GT(first, 0);
    session.sendKeys("Enter");
    ASSERT_TRUE(session.waitForRow(first + 4, TrimRight(kFilePrompt2))) << session.dump();
    Answer(session, "B.TXT");
    ASSERT_TRUE(session.waitForRow(first + 8, "FILE # 3 :(FILENAME OR *.*)")) << session.dump();
    const std::string word = "[" + verb.substr(0, 1) + "]";
    const std::vector<std::string> expected = {
        kFilePrompt1 + std::string("A.TXT"), word, "[C:\\DATA\\BACKUP]", "[C:\\DATA\\A.TXT]",
        kFilePrompt2 + std::string("B.TXT"), word, "[C:\\DATA\\BACKUP]", "[C:\\DATA\\B.TXT]",
        "FILE # 3 :(FILENAME OR *.*)",
    };
    const std::vector<std::string> rows = session.capture();
    // The row number counts from 1 and the vector from 0, hence first - 1 for the prompt's own
    // row.
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(rows[static_cast<std::size_t>(first - 1) + i], expected[i]) << session.dump();
    EXPECT_EQ(session.cursor(), std::make_pair(first + 8, 29));
    Answer(session, "-");
    EXPECT_TRUE(ExitsFromTheMenu(session));
    const std::string recorded = "ARGS\t" + verb.substr(0, 1) + "\tC:\\DATA\\BACKUP\tC:\\DATA\\";
    EXPECT_EQ(machine.scratch.read(fake::kRecordFile), recorded + "A.TXT\n" + recorded + "B.TXT\n");
  }
}

TEST(CommandRunnerE2e, AChildReadingALineGetsWhatTheUserTypes) {
  Machine machine(FakePrefix(fake::kAsk));
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "C:\\DATA", "BACKUP", "A.TXT"));
  const int first = RowStartingWith(session.capture(), kFilePrompt1);
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForRow(first + 1, TrimRight(fake::kAskPrompt))) << session.dump();
  // The cursor is shown where the child's is while it runs.
  EXPECT_EQ(session.cursor(), std::make_pair(first + 1, 12));
  // The answer holds characters a shell would act on. They must reach the child's input as typed,
  // neither expanded nor run.
  Answer(session, "Zorro & $(x) *");
  ASSERT_TRUE(session.waitForRow(first + 3, TrimRight(kFilePrompt2))) << session.dump();
  EXPECT_EQ(session.row(first + 1), fake::kAskPrompt + std::string("Zorro & $(x) *"));
  EXPECT_EQ(session.row(first + 2), "HELLO Zorro & $(x) *");
  Answer(session, "-");
  EXPECT_TRUE(ExitsFromTheMenu(session));
}

// The child is waiting for input when the key arrives. It must end without answering, and the
// program must go on to ask for the second file.
TEST(CommandRunnerE2e, CtrlCWhileAChildRunsEndsTheChildNotTheProgram) {
  Machine machine(FakePrefix(fake::kAsk));
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "C:\\DATA", "BACKUP", "A.TXT"));
  const int first = RowStartingWith(session.capture(), kFilePrompt1);
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForRow(first + 1, TrimRight(fake::kAskPrompt))) << session.dump();
  session.sendKeys("C-c");
  // The next prompt follows the child's last output on its row.
  ASSERT_TRUE(session.waitForRow(first + 1, "FILE # 2 :(FILENAME OR *.*)", true)) << session.dump();
  // The child's prompt had no line end, so the row still begins with it and the program's prompt
  // comes after. No HELLO on the screen shows that the child did not get past its read.
  EXPECT_EQ(session.row(first + 1).rfind(fake::kAskPrompt, 0), 0u);
  EXPECT_EQ(session.dump().find("HELLO"), std::string::npos);
  Answer(session, "-");
  EXPECT_TRUE(ExitsFromTheMenu(session));
}

TEST(CommandRunnerE2e, TheTerminalGoingAwayWhileAChildWaitsEndsEveryone) {
  Machine machine(FakePrefix(fake::kAsk));
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "C:\\DATA", "BACKUP", "A.TXT"));
  const int first = RowStartingWith(session.capture(), kFilePrompt1);
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForRow(first + 1, TrimRight(fake::kAskPrompt))) << session.dump();
  pid_t child = 0, interpreter = 0;
  std::istringstream(machine.scratch.read(fake::kPidFile)) >> child >> interpreter;
  ASSERT_GT(child, 0);
  ASSERT_GT(interpreter, 0);
  session.kill();
  testing_support::WaitUntil(
      [&] { return !testing_support::Alive(child) && !testing_support::Alive(interpreter); },
      std::chrono::seconds(10), std::chrono::milliseconds(30));
  EXPECT_TRUE(!testing_support::Alive(child));
  EXPECT_TRUE(!testing_support::Alive(interpreter));
}

TEST(CommandRunnerE2e, AnArchiverThatIsNotThereIsTheInterpretersToReport) {
  // No such folder is made on the scratch drive, and no other interpreter is named below, so the
  // message comes from the bundled one. View has cleared the screen, which puts it on row 1, and
  // the usual pause still follows.
  Machine machine("C:\\NOWHERE\\LHARC ");
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment({}));
  ASSERT_NO_FATAL_FAILURE(ViewUpToTheName(session, "X"));
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForRow(25, "Press a key to continue")) << session.dump();
  EXPECT_EQ(session.row(1), "Bad command or file name");
  session.type("k");
  EXPECT_TRUE(ExitsFromTheMenu(session));
}

TEST(CommandRunnerE2e, AChildLeavingItsTerminalInDisorderLeavesTheScreenInOrder) {
  Machine machine(FakePrefix(fake::kDisorder));
  TmuxSession session(ShellQuote(ProgramPath()), machine.scratch.path(), 80, 25,
                      machine.environment());
  ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "C:\\DATA", "BACKUP", "A.TXT"));
  const std::vector<std::string> before = Rows(session);
  const int first = RowStartingWith(before, kFilePrompt1);
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForRow(first + 2, TrimRight(kFilePrompt2))) << session.dump();
  // The alternate screen did not take the rows away; the child's text kept its colours and
  // the program's own prompt did not take them over.
  const std::vector<std::string> after = Rows(session);
  // The range covers rows 1 to first, the prompt with its entry included; index first is then the
  // row below, where the child's text belongs.
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + first, after.begin())) << session.dump();
  EXPECT_EQ(after[static_cast<std::size_t>(first)], fake::kDisorderText);
  const std::vector<std::string> coloured = session.captureWithColours();
  const std::string& child_row = coloured[static_cast<std::size_t>(first)];
  const std::string& prompt_row = coloured[static_cast<std::size_t>(first + 1)];
  EXPECT_NE(child_row.find("31"), std::string::npos) << child_row;
  EXPECT_NE(child_row.find("44"), std::string::npos) << child_row;
  EXPECT_EQ(prompt_row.find("31"), std::string::npos) << prompt_row;
  EXPECT_EQ(prompt_row.find("44"), std::string::npos) << prompt_row;
  // The cursor is the program's again: shown for line entry, hidden in the menu.
  EXPECT_TRUE(session.cursorVisible());
  Answer(session, "-");
  ASSERT_TRUE(WaitForMenu(session));
  EXPECT_FALSE(session.cursorVisible());
  session.type("e");
  EXPECT_EQ(session.waitForExit(), 0);
}

// Ways the command cannot be run: the program ends with code 5, the screen as it was.
struct RefusalCase {
  const char* name;
  const char* comspec;  // an environment entry, or empty for the stand-in's interpreter
  int fileNameLength;   // the file entry's length: the command line is 45 characters more
  bool runs;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class CommandRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandRefused, EndsTheProgramWithCode5AndLeavesTheScreen) {
  const RefusalCase& c = GetParam();
  Machine machine(FakePrefix(fake::kArgs));
  // The case lengths rest on this sum, 20 for the prefix and 25 for the rest. A longer prefix
  // would silently shift the limit being tested.
  ASSERT_EQ(FakePrefix(fake::kArgs).size() + std::string("A C:\\DATA\\BACKUP C:\\DATA\\").size(),
            45u);
  // Error output goes to a file, so the message can be read afterwards and does not disturb the
  // screen that is compared.
  TmuxSession session(ShellQuote(ProgramPath()) + " 2>err.txt", machine.scratch.path(), 80, 25,
                      machine.environment({*c.comspec ? c.comspec : kFakeComspec}));
  const std::string file(static_cast<std::size_t>(c.fileNameLength), 'F');
  ASSERT_NO_FATAL_FAILURE(FreezeUpToTheFirstFile(session, "C:\\DATA", "BACKUP", file));
  // The entry wraps: wait until its last character is on the screen.
  const int prompt = RowStartingWith(session.capture(), kFilePrompt1);
  // The prompt leaves 80 - 28 = 52 columns. An entry of 79 characters puts 27 on the next row and
  // one of 80 puts 28; the five-character entries do not wrap.
  const std::size_t first_row = 80 - std::string(kFilePrompt1).size();
  if (file.size() > first_row) {
    ASSERT_TRUE(session.waitForRow(prompt + 1, file.substr(first_row))) << session.dump();
  }
  // Taken once the entry is fully shown; an earlier capture would differ from the final screen
  // just by late typing.
  const std::vector<std::string> before = Rows(session);
  session.sendKeys("Enter");
  if (c.runs) {
    ASSERT_TRUE(session.waitForText(TrimRight(kFilePrompt2))) << session.dump();
    EXPECT_EQ(machine.scratch.read(fake::kRecordFile),
              "ARGS\tA\tC:\\DATA\\BACKUP\tC:\\DATA\\" + file + "\n");
    Answer(session, "-");
    EXPECT_TRUE(ExitsFromTheMenu(session));
    return;
  }
  EXPECT_EQ(session.waitForExit(), 5);
  EXPECT_NE(machine.scratch.read("err.txt").find("(code 5)"), std::string::npos)
      << machine.scratch.read("err.txt");
  EXPECT_EQ(Rows(session), before) << session.dump();
  EXPECT_FALSE(fs::exists(machine.scratch.path() + "/" + fake::kRecordFile));
}

// The first two cases sit on either side of the limit: 79 + 45 = 124 runs and 80 + 45 = 125 does
// not. The COMSPEC cases use 5 + 45 = 50, so length cannot be what refuses them.
INSTANTIATE_TEST_SUITE_P(Refusals, CommandRefused,
                         ::testing::Values(RefusalCase{"CommandLineOf124Runs", "", 124 - 45, true},
                                           RefusalCase{"CommandLineOf125", "", 125 - 45, false},
                                           RefusalCase{"ComspecNamesAMissingFile",
                                                       "COMSPEC=C:\\NOPE\\COMMAND.COM", 5, false},
                                           RefusalCase{"ComspecNamesAFolder", "COMSPEC=C:\\DATA", 5,
                                                       false}),
                         [](const auto& test) { return std::string(test.param.name); });

// COMSPEC entries the program does not use: the bundled interpreter runs instead, never one
// planted in the folder the user starts in.
struct UnusedComspecCase {
  const char* name;
  const char* entry;  // the environment's only COMSPEC-like entry
};

void PrintTo(const UnusedComspecCase& c, std::ostream* out) {
  *out << c.name;
}

class UnusedComspec : public ::testing::TestWithParam<UnusedComspecCase> {};

TEST_P(UnusedComspec, RunsTheBundledInterpreter) {
  Machine machine(FakePrefix("LINES3"));
  machine.scratch.write("COMMAND.COM", "#!/bin/sh\n: > planted\n");
  fs::permissions(machine.scratch.path() + "/COMMAND.COM", fs::perms::owner_all);
  TmuxSession session(
      "env -u COMSPEC " + ShellQuote(GetParam().entry) + " " + ShellQuote(ProgramPath()),
      machine.scratch.path(), 80, 25, machine.environment({}));
  ASSERT_NO_FATAL_FAILURE(ViewUpToTheName(session, "X"));
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitForRow(25, "Press a key to continue")) << session.dump();
  EXPECT_EQ(session.row(1), fake::LineText(1));
  EXPECT_EQ(session.row(3), fake::LineText(3));
  session.type("k");
  EXPECT_TRUE(ExitsFromTheMenu(session));
  EXPECT_FALSE(fs::exists(machine.scratch.path() + "/planted"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnusedComspec,
    ::testing::Values(
        // The only entry of that name is in lower case; the program adds the real one at start.
        UnusedComspecCase{"OnlyALowerCaseEntry", "comspec=C:\\NOPE\\COMMAND.COM"},
        UnusedComspecCase{"AnEmptyEntry", "COMSPEC="},
        UnusedComspecCase{"ARelativeEntry", "COMSPEC=COMMAND.COM"},
        UnusedComspecCase{"ADriveRelativeEntry", "COMSPEC=C:COMMAND.COM"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
