// Freeze and the four archive commands with scripted keys over a real temporary folder; the
// command lines they hand to the command runner are recorded.
#include "operations/archive_operations.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/line_input.h"
#include "host/dosfs/failure.h"
#include "host/dosfs/temp_folder.h"
#include "support/scripted_terminal.h"

namespace operations {
namespace {

using dosfs::testing::TempFolder;
using host::Key;
using testing_support::ScriptedTerminal;

class OperationsTest : public ::testing::Test {
 protected:
  OperationsTest() {
    root.folder("work");
    root.folder("data");
    root.file("data/backup.lzh");
    root.file("data/readme.txt");
    fs = std::make_unique<dosfs::DosFileSystem>(dosfs::MountTable::Parse("C:\\=" + root.path()),
                                                root / "work");
  }
  // Records each command line; the child's output goes where the cursor stands.
  struct RecordingRunner : console::CommandLineRunner {
    explicit RecordingRunner(OperationsTest& test_in) : test(test_in) {}
    int run(const std::string& line) override {
      test.commands.push_back(line);
      test.console.screen.putText("ran");
      test.console.screen.newLine();
      return 0;
    }
    OperationsTest& test;
  };

  OperationContext context() {
    return OperationContext{console, *fs, recorder, archiverCommand, compressVerb};
  }
  void enter(std::string_view text) { terminal.type(text).type("\r"); }
  std::string row(int r) const {
    std::string text = console.screen.rowText(r);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool screenBlank() const {
    for (int r = 1; r <= 25; ++r) {
      if (!row(r).empty()) return false;
    }
    return true;
  }

  TempFolder root;
  std::unique_ptr<dosfs::DosFileSystem> fs;
  ScriptedTerminal terminal;
  console::Console console{terminal};
  std::string archiverCommand = "C:\\DOS\\LHARC ";
  std::string compressVerb = "A ";
  std::vector<std::string> commands;
  RecordingRunner recorder{*this};
};

TEST_F(OperationsTest, FreezeAddsEachFileByItsOwnRunThenDashReturns) {
  enter("c:\\data");
  enter("BACKUP");
  enter("README.TXT");
  enter("notes.txt");
  enter("-");
  auto ctx = context();
  RunOperation(OperationId::kFreeze, ctx);
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "C:\\DOS\\LHARC A C:\\DATA\\BACKUP C:\\DATA\\README.TXT",
                          "C:\\DOS\\LHARC A C:\\DATA\\BACKUP C:\\DATA\\notes.txt",
                      }));
  EXPECT_TRUE(screenBlank());
}

TEST_F(OperationsTest, FreezePromptsCountOnlyFilesHandedToTheArchiver) {
  enter("C:\\DATA\\");
  enter("");  // an empty archive name asks again on the next line
  enter("B");
  enter("");   // empty: same number
  enter(".");  // list again: same number
  enter("X");
  terminal.type("\x03");  // break at the next prompt, to see the screen as it stands
  auto ctx = context();
  EXPECT_THROW(RunOperation(OperationId::kFreeze, ctx), console::LineBreak);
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
  EXPECT_EQ(commands, std::vector<std::string>{"C:\\DOS\\LHARC A C:\\DATA\\B C:\\DATA\\X"});
}

TEST_F(OperationsTest, FreezeWithStarDotStarEndsAtOnceAndUsesTheDeleteVerb) {
  compressVerb = "M ";
  enter("c:\\data");
  enter("ALL");
  enter("*.*");
  terminal.type("left over");
  auto ctx = context();
  RunOperation(OperationId::kFreeze, ctx);
  EXPECT_EQ(commands, std::vector<std::string>{"C:\\DOS\\LHARC M C:\\DATA\\ALL C:\\DATA\\*.*"});
  EXPECT_TRUE(screenBlank());
  EXPECT_EQ(terminal.keys.size(), 9u);  // nothing more was read
}

TEST_F(OperationsTest, FreezeDashAtEachPromptReturnsWithoutRunning) {
  for (const auto& answers : {std::vector<std::string>{"-"}, {"C:\\DATA", "-"}}) {
    for (const auto& answer : answers) enter(answer);
    auto ctx = context();
    RunOperation(OperationId::kFreeze, ctx);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(screenBlank());
  }
}

TEST_F(OperationsTest, FreezeOfAFolderThatDoesNotExistRaisesFileNotFound) {
  enter("C:\\NOWHERE");
  auto ctx = context();
  try {
    RunOperation(OperationId::kFreeze, ctx);
    FAIL() << "no failure";
  } catch (const dosfs::Failure& failure) {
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
    EXPECT_THROW(RunOperation(c.operation, ctx), host::InputEnded);
    EXPECT_EQ(row(25), c.pause);
    EXPECT_EQ(console.screen.cursorRow(), 25);
    EXPECT_EQ(row(1) == "ran", c.clearedBefore) << row(1);
  }
  EXPECT_EQ(commands, std::vector<std::string>{c.line});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveCommandTest,
    ::testing::Values(CommandCase{OperationId::kView, "C:\\DATA", "BACKUP",
                                  "C:\\DOS\\LHARC L C:\\DATA\\BACKUP", "Press a key to continue",
                                  true},
                      CommandCase{OperationId::kView, "C:\\DATA\\", "",
                                  "C:\\DOS\\LHARC L C:\\DATA\\", "Press a key to continue", true},
                      CommandCase{OperationId::kMelt, "C:\\DATA", "BACKUP",
                                  "C:\\DOS\\LHARC E C:\\DATA\\BACKUP C:\\DATA\\", nullptr, false},
                      CommandCase{OperationId::kMakeSfx, "C:\\DATA", "BACKUP",
                                  "C:\\DOS\\LHARC s /x C:\\DATA\\BACKUP C:\\DATA\\",
                                  "PRESS ANY KEY TO CONTINUE", false},
                      CommandCase{OperationId::kTestArchive, "c:\\data", "backup",
                                  "C:\\DOS\\LHARC T c:\\data\\backup", "PRESS ANY KEY TO CONTINUE",
                                  false}));

TEST_F(OperationsTest, DashAtTheArchiveNameRunsNothing) {
  enter("C:\\DATA");
  enter("-");
  auto ctx = context();
  RunOperation(OperationId::kTestArchive, ctx);
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(screenBlank());
}

}  // namespace
}  // namespace operations
