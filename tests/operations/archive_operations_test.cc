// Freeze and the four archive commands with scripted keys over a real temporary folder; the
// command lines they hand to the command runner are recorded.
#include "operations/archive_operations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "console/line_input.h"
#include "ports/failure.h"
#include "support/raised_code.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace operations {
namespace {

using ports::Key;
using testing_support::ScriptedTerminal;
using testing_support::TempFolder;

class OperationsTest : public ::testing::Test {
 protected:
  OperationsTest() {
    root_.folder("work");
    root_.folder("data");
    root_.write("data/backup.lzh");
    root_.write("data/readme.txt");
    fs_ = std::make_unique<dosfs::DosFileSystem>(dosfs::MountTable::Parse("C:\\=" + root_.path()),
                                                 root_ / "work");
  }
  // Records each command line; the child's output goes where the cursor stands.
  struct RecordingRunner : console::CommandLineRunner {
    explicit RecordingRunner(OperationsTest& test_in) : test(test_in) {}
    int run(const std::string& line) override {
      test.commands_.push_back(line);
      test.console_.screen.putText("ran");
      test.console_.screen.newLine();
      return 0;
    }
    OperationsTest& test;
  };

  OperationContext context() {
    return OperationContext{console_, *fs_, recorder_, archiverCommand_, compressVerb_};
  }
  void enter(std::string_view text) { terminal_.type(text).type("\r"); }
  std::string row(int r) const { return testing_support::RowText(console_.screen.image(), r); }
  bool screenBlank() const { return testing_support::ScreenBlank(console_.screen.image()); }

  TempFolder root_;
  std::unique_ptr<dosfs::DosFileSystem> fs_;
  ScriptedTerminal terminal_;
  console::Console console_{terminal_};
  std::string archiverCommand_ = "C:\\DOS\\LHARC ";
  std::string compressVerb_ = "A ";
  std::vector<std::string> commands_;
  RecordingRunner recorder_{*this};
};

TEST_F(OperationsTest, FreezeAddsEachFileByItsOwnRunThenDashReturns) {
  enter("c:\\data");
  enter("BACKUP");
  enter("README.TXT");
  enter("notes.txt");
  enter("-");
  auto ctx = context();
  RunOperation(OperationId::Freeze, ctx);
  EXPECT_EQ(commands_, (std::vector<std::string>{
                           "C:\\DOS\\LHARC A C:\\DATA\\BACKUP C:\\DATA\\README.TXT",
                           "C:\\DOS\\LHARC A C:\\DATA\\BACKUP C:\\DATA\\notes.txt",
                       }));
  EXPECT_TRUE(screenBlank());
}

// A name typed in quotes is the text between them, joined to the folder and quoted once; so is
// one typed without them; quotes inside a name are taken off as the interpreter would.
TEST_F(OperationsTest, FreezeQuotesEveryPathWithABlankOnce) {
  root_.write("data/My Dir/Meeting notes.txt");
  compressVerb_ = "M ";
  for (const char* typed :
       {"\"c:\\data\\My Dir\"", "\"My Archive\"", "\"Meeting notes.txt\"", "Meeting notes.txt",
        "Meeting\" notes\".txt", "\"\"", "NOTES.TXT", "-"}) {
    enter(typed);
  }
  auto ctx = context();
  RunOperation(OperationId::Freeze, ctx);
  const std::string start = "C:\\DOS\\LHARC M \"C:\\DATA\\My Dir\\My Archive\" ";
  const std::string notes = start + "\"C:\\DATA\\My Dir\\Meeting notes.txt\"";
  EXPECT_EQ(commands_, (std::vector<std::string>{notes, notes, notes,
                                                 start + "\"C:\\DATA\\My Dir\\NOTES.TXT\""}));
}

TEST_F(OperationsTest, ArchiveCommandsQuoteTheFolderAndTheName) {
  root_.folder("data/My Dir");
  root_.write("data/My Dir/Back Up.lzh");
  struct Case {
    OperationId operation;
    const char* line;
  };
  for (const Case& c : {
           Case{OperationId::View, "C:\\DOS\\LHARC L \"C:\\DATA\\My Dir\\Back Up\""},
           Case{OperationId::Melt,
                "C:\\DOS\\LHARC E \"C:\\DATA\\My Dir\\Back Up\" \"C:\\DATA\\My Dir\\\""},
           Case{OperationId::MakeSfx,
                "C:\\DOS\\LHARC s /x \"C:\\DATA\\My Dir\\Back Up\" \"C:\\DATA\\My Dir\\\""},
           Case{OperationId::TestArchive, "C:\\DOS\\LHARC T \"C:\\DATA\\My Dir\\Back Up\""},
       }) {
    commands_.clear();
    enter("\"C:\\DATA\\My Dir\"");
    enter("\"Back Up\"");
    if (RowOf(c.operation).pauseText != nullptr) terminal_.type(" ");
    auto ctx = context();
    RunOperation(c.operation, ctx);
    EXPECT_EQ(commands_, std::vector<std::string>{c.line}) << c.line;
  }
}

TEST_F(OperationsTest, FreezePromptsCountOnlyFilesHandedToTheArchiver) {
  enter("C:\\DATA\\");
  enter("");  // an empty archive name asks again on the next line
  enter("B");
  enter("");   // empty: same number
  enter(".");  // list again: same number
  enter("X");
  terminal_.type("\x03");  // break at the next prompt, to see the screen as it stands
  auto ctx = context();
  EXPECT_THROW(RunOperation(OperationId::Freeze, ctx), console::LineBreak);
  EXPECT_EQ(row(1), std::string(36, ' ') + "FREEZE");
  EXPECT_EQ(row(3), "PATH: C:\\DATA\\");
  // Rows 4 to 7: the listing (header, a full row of four cells, an empty row, free space).
  EXPECT_EQ(row(4), "C:\\WORK");  // the listing names the drive's current folder
  EXPECT_EQ(row(8), "DESIRED NAME OF ARCHIVE:");
  EXPECT_EQ(row(9), "DESIRED NAME OF ARCHIVE: B");
  EXPECT_EQ(row(10), "FILE # 1 :(FILENAME OR *.*)");
  EXPECT_EQ(row(11), "FILE # 1 :(FILENAME OR *.*) .");
  EXPECT_EQ(row(12), "C:\\WORK");
  EXPECT_EQ(row(16), "FILE # 1 :(FILENAME OR *.*) X");
  EXPECT_EQ(row(17), "ran");
  EXPECT_EQ(row(18), "FILE # 2 :(FILENAME OR *.*)");
  EXPECT_EQ(commands_, std::vector<std::string>{"C:\\DOS\\LHARC A C:\\DATA\\B C:\\DATA\\X"});
}

TEST_F(OperationsTest, FreezeWithStarDotStarEndsAtOnceAndUsesTheDeleteVerb) {
  compressVerb_ = "M ";
  enter("c:\\data");
  enter("ALL");
  enter("*.*");
  terminal_.type("left over");
  auto ctx = context();
  RunOperation(OperationId::Freeze, ctx);
  EXPECT_EQ(commands_, std::vector<std::string>{"C:\\DOS\\LHARC M C:\\DATA\\ALL C:\\DATA\\*.*"});
  EXPECT_TRUE(screenBlank());
  EXPECT_EQ(terminal_.keys.size(), 9u);  // nothing more was read
}

TEST_F(OperationsTest, FreezeDashAtEachPromptReturnsWithoutRunning) {
  for (const auto& answers : {std::vector<std::string>{"-"}, {"C:\\DATA", "-"}}) {
    for (const auto& answer : answers) enter(answer);
    auto ctx = context();
    RunOperation(OperationId::Freeze, ctx);
    EXPECT_TRUE(commands_.empty());
    EXPECT_TRUE(screenBlank());
  }
}

TEST_F(OperationsTest, FreezeOfAFolderThatDoesNotExistRaisesFileNotFound) {
  enter("C:\\NOWHERE");
  auto ctx = context();
  try {
    RunOperation(OperationId::Freeze, ctx);
    FAIL() << "no failure";
  } catch (const ports::Failure& failure) {
    EXPECT_EQ(failure.code(), 53);
  }
}

struct CommandCase {
  OperationId operation;
  const char* folderTyped;
  const char* name;
  const char* line;
  const char* pause;  // text on row 25 while waiting, or nullptr
  bool clearedBefore;
};

// Names the ctest line can carry: the operation, and what was typed when it is not the usual.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << (c.operation == OperationId::View      ? "View"
           : c.operation == OperationId::Melt    ? "Melt"
           : c.operation == OperationId::MakeSfx ? "MakeSfx"
                                                 : "TestArchive");
  if (*c.name == '\0') *out << " of the folder";
  if (std::islower(static_cast<unsigned char>(*c.folderTyped))) *out << " typed in lower case";
}

class ArchiveCommandTest : public OperationsTest,
                           public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ArchiveCommandTest, RunsItsCommandLineThenPausesOrNot) {
  const CommandCase& c = GetParam();
  enter(c.folderTyped);
  enter(c.name);
  auto ctx = context();
  if (c.pause == nullptr) {
    RunOperation(c.operation, ctx);  // no keys left: a pause would have ended input
    EXPECT_TRUE(screenBlank());
  } else {
    // No key is queued for the pause, so input ends there, with the screen as it waits.
    EXPECT_THROW(RunOperation(c.operation, ctx), ports::InputEnded);
    EXPECT_EQ(row(25), c.pause);
    EXPECT_EQ(console_.screen.cursorRow(), 25);
    EXPECT_EQ(row(1) == "ran", c.clearedBefore) << row(1);
  }
  EXPECT_EQ(commands_, std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveCommandTest,
    ::testing::Values(CommandCase{OperationId::View, "C:\\DATA", "BACKUP",
                                  "C:\\DOS\\LHARC L C:\\DATA\\BACKUP", "Press a key to continue",
                                  true},
                      CommandCase{OperationId::View, "C:\\DATA\\", "",
                                  "C:\\DOS\\LHARC L C:\\DATA\\", "Press a key to continue", true},
                      CommandCase{OperationId::Melt, "C:\\DATA", "BACKUP",
                                  "C:\\DOS\\LHARC E C:\\DATA\\BACKUP C:\\DATA\\", nullptr, false},
                      CommandCase{OperationId::MakeSfx, "C:\\DATA", "BACKUP",
                                  "C:\\DOS\\LHARC s /x C:\\DATA\\BACKUP C:\\DATA\\",
                                  "PRESS ANY KEY TO CONTINUE", false},
                      CommandCase{OperationId::TestArchive, "c:\\data", "backup",
                                  "C:\\DOS\\LHARC T c:\\data\\backup", "PRESS ANY KEY TO CONTINUE",
                                  false}));

TEST_F(OperationsTest, DashAtTheArchiveNameRunsNothing) {
  enter("C:\\DATA");
  enter("-");
  auto ctx = context();
  RunOperation(OperationId::TestArchive, ctx);
  EXPECT_TRUE(commands_.empty());
  EXPECT_TRUE(screenBlank());
}

// Every id has its own row, Freeze's dialogue is Freeze's alone, and a value outside the ids
// is refused rather than taken for Freeze.
TEST(OperationRowsTest, EachIdHasItsOwnRowAndNoOtherValueHasOne) {
  EXPECT_EQ(RowOf(OperationId::Freeze).dialogue, &FreezeDialogue);
  for (const OperationId id :
       {OperationId::Melt, OperationId::View, OperationId::MakeSfx, OperationId::TestArchive}) {
    EXPECT_EQ(RowOf(id).dialogue, &ArchiveCommandDialogue);
    EXPECT_NE(&RowOf(id), &RowOf(OperationId::Freeze));
  }
  EXPECT_EQ(testing_support::RaisedCode([] { RowOf(static_cast<OperationId>(99)); }),
            ports::codes::kIllegalFunctionCall);
}

}  // namespace
}  // namespace operations
