// The folder step with scripted keys over a real temporary folder: both check orders, the
// parameters of the five operations, abandoning and asking again.
#include "operations/folder_step.h"

#include <gtest/gtest.h>

#include "host/dosfs/failure.h"
#include "host/dosfs/temp_folder.h"
#include "operations/archive_operations.h"
#include "support/scripted_terminal.h"

namespace operations {
namespace {

using dosfs::testing::TempFolder;
using testing_support::ScriptedTerminal;

class FolderStepTest : public ::testing::Test {
 protected:
  FolderStepTest() {
    root.folder("work");
    root.folder("work/data");
    root.file("work/data/backup.lzh");
    root.file("work/data/notes.txt");
    root.file("root.lzh");
    fs = std::make_unique<dosfs::DosFileSystem>(dosfs::MountTable::Parse("C:\\=" + root.path()),
                                                root / "work");
  }
  FolderStepResult run(OperationId operation, std::string_view typed) {
    terminal.type(typed);
    return FolderStep(console, *fs, RowOf(operation).folderStep);
  }
  std::string row(int r) const {
    std::string text = console.screen.rowText(r);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  TempFolder root;
  std::unique_ptr<dosfs::DosFileSystem> fs;
  ScriptedTerminal terminal;
  console::Console console{terminal};
};

TEST(FolderStepParameters, TableOfTheFiveOperations) {
  struct Case {
    OperationId operation;
    std::string_view title;
    int column;
    bool colour_reset;
    bool upper_case;
    CheckOrder order;
    std::string_view suffix;
  };
  const Case cases[] = {
      {OperationId::kFreeze, "FREEZE", 37, true, true, CheckOrder::kStripFirst, "\\*.*"},
      {OperationId::kMelt, "MELT", 38, false, false, CheckOrder::kStripFirst, "\\*.LZH"},
      {OperationId::kView, "VIEW", 39, false, false, CheckOrder::kCheckFirst, "\\*.LZH"},
      {OperationId::kMakeSfx, "SELF-EXTRACTING ARCHIVE", 28, false, false, CheckOrder::kStripFirst,
       "\\*.LZH"},
      {OperationId::kTestArchive, "TEST", 38, false, false, CheckOrder::kStripFirst, "\\*.LZH"},
  };
  for (const auto& c : cases) {
    const auto& p = RowOf(c.operation).folderStep;
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.titleColumn, c.column);
    EXPECT_EQ(p.colourReset, c.colour_reset);
    EXPECT_EQ(p.upperCaseEntry, c.upper_case);
    EXPECT_EQ(p.checkOrder, c.order);
    EXPECT_EQ(p.patternSuffix, c.suffix);
  }
}

TEST_F(FolderStepTest, FreezeUpperCasesAndLists) {
  const auto result = run(OperationId::kFreeze, "c:\\work\\data\r");
  EXPECT_FALSE(result.abandoned);
  EXPECT_EQ(result.listPattern, "C:\\WORK\\DATA\\*.*");
  EXPECT_EQ(result.folderPrefix, "C:\\WORK\\DATA\\");
  EXPECT_EQ(console.screen.rowText(1).substr(36, 6), "FREEZE");
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(row(3), "PATH: c:\\work\\data");
  EXPECT_EQ(row(4), "C:\\WORK");
  EXPECT_NE(row(5).find("<DIR>"), std::string::npos);  // "." and ".."
  EXPECT_NE(row(5).find("BACKUP  .LZH"), std::string::npos);
}

TEST_F(FolderStepTest, OtherOperationsKeepTheCase) {
  for (const auto operation :
       {OperationId::kMelt, OperationId::kMakeSfx, OperationId::kTestArchive, OperationId::kView}) {
    for (const char* typed : {"data\r", "data\\\r"}) {
      const auto result = run(operation, typed);
      EXPECT_EQ(result.listPattern, "data\\*.LZH");
      EXPECT_EQ(result.folderPrefix, "data\\");
      EXPECT_EQ(row(5), "BACKUP  .LZH");
    }
  }
}

TEST_F(FolderStepTest, AbandonAndAskAgain) {
  struct Case {
    OperationId operation;
    const char* typed;
    bool abandoned;
    const char* prefix;
  };
  const Case cases[] = {
      {OperationId::kFreeze, "-\r", true, ""},
      {OperationId::kFreeze, "-\\\r", true, ""},
      {OperationId::kMelt, "-\\\r", true, ""},
      {OperationId::kView, "-\r", true, ""},
      // Empty, and a lone "\" in a strip-first operation, ask again.
      {OperationId::kMelt, "\r\\\rdata\r", false, "data\\"},
      {OperationId::kView, "\rdata\r", false, "data\\"},
      // In View a lone "\" lists the root of the current drive.
      {OperationId::kView, "\\\r", false, "\\"},
      {OperationId::kMelt, "C:\r", false, "C:\\"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.operation, c.typed);
    EXPECT_EQ(result.abandoned, c.abandoned) << c.typed;
    if (!c.abandoned) {
      EXPECT_EQ(result.folderPrefix, c.prefix) << c.typed;
    }
    EXPECT_TRUE(terminal.keys.empty()) << c.typed;
  }
  // An empty entry clears the screen and shows the title again.
  run(OperationId::kTestArchive, "\rdata\r");
  EXPECT_EQ(console.screen.rowText(1).substr(37, 4), "TEST");
  EXPECT_EQ(row(3), "PATH: data");
}

TEST_F(FolderStepTest, ListingFailuresGoToTheCaller) {
  const auto code = [&](OperationId operation, const char* typed) {
    try {
      run(operation, typed);
    } catch (const dosfs::Failure& failure) {
      return failure.code();
    }
    return 0;
  };
  EXPECT_EQ(code(OperationId::kView, "-\\\r"), dosfs::codes::kFileNotFound);
  EXPECT_EQ(code(OperationId::kMelt, "nowhere\r"), dosfs::codes::kFileNotFound);
  EXPECT_EQ(code(OperationId::kMelt, "work\r"), dosfs::codes::kFileNotFound);
  EXPECT_EQ(code(OperationId::kMelt, "a+b\r"), dosfs::codes::kBadFileName);
  EXPECT_EQ(code(OperationId::kMelt, "q:\r"), dosfs::codes::kDeviceUnavailable);
}

}  // namespace
}  // namespace operations
