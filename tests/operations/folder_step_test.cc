// The folder step with scripted keys over a real temporary folder: both check orders, the
// parameters of the five operations, abandoning and asking again.
#include "operations/folder_step.h"

#include <gtest/gtest.h>

#include "dosfs/short_names.h"
#include "operations/archive_operations.h"
#include "ports/failure.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace operations {
namespace {

using testing_support::ScriptedTerminal;
using testing_support::TempFolder;

// Fixture for the folder step: a scripted terminal supplies the keys, a real temporary folder
// stands in for drive C:, and the tests compare the returned result with the rows drawn on the
// console's screen.
class FolderStepTest : public ::testing::Test {
 protected:
  FolderStepTest() {
    root_.folder("work");
    root_.folder("work/data");
    root_.write("work/data/backup.lzh");
    root_.write("work/data/notes.txt");
    // A matching archive in the root itself lets the entries that resolve to the root, "C:" in
    // Melt and "\" in View, list successfully.
    root_.write("root.lzh");
    // The current folder is C:\WORK, so a relative entry such as "data" means C:\WORK\DATA.
    fs_ = std::make_unique<dosfs::DosFileSystem>(dosfs::MountTable::Parse("C:\\=" + root_.path()),
                                                 root_ / "work");
  }
  // Queues the keys before the step starts reading, so `typed` must carry its own "\r" for each
  // entry, and several entries can go in one string.
  FolderStepResult run(OperationId operation, std::string_view typed) {
    terminal_.type(typed);
    return FolderStep(console_, *fs_, RowOf(operation).folderStep);
  }
  std::string row(int r) const { return testing_support::RowText(console_.screen.image(), r); }
  TempFolder root_;
  std::unique_ptr<dosfs::DosFileSystem> fs_;
  ScriptedTerminal terminal_;
  // Built from terminal_, so it has to stay declared after it: members are initialised in order of
  // declaration.
  console::Console console_{terminal_};
};

TEST(FolderStepParameters, TableOfTheFiveOperations) {
  struct Case {
    OperationId operation;
    std::string_view title;
    int column;
    bool colourReset;
    bool upperCase;
    CheckOrder order;
    std::string_view suffix;
  };
  // Freeze alone resets the colour, upper-cases the entry and lists every file; View alone checks
  // the entry before stripping its trailing "\".
  const Case cases[] = {
      {OperationId::Freeze, "FREEZE", 37, true, true, CheckOrder::StripFirst, "\\*.*"},
      {OperationId::Melt, "MELT", 38, false, false, CheckOrder::StripFirst, "\\*.LZH"},
      {OperationId::View, "VIEW", 39, false, false, CheckOrder::CheckFirst, "\\*.LZH"},
      {OperationId::MakeSfx, "SELF-EXTRACTING ARCHIVE", 28, false, false, CheckOrder::StripFirst,
       "\\*.LZH"},
      {OperationId::TestArchive, "TEST", 38, false, false, CheckOrder::StripFirst, "\\*.LZH"},
  };
  for (const auto& c : cases) {
    const auto& p = RowOf(c.operation).folderStep;
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.titleColumn, c.column);
    EXPECT_EQ(p.colourReset, c.colourReset);
    EXPECT_EQ(p.upperCaseEntry, c.upperCase);
    EXPECT_EQ(p.checkOrder, c.order);
    EXPECT_EQ(p.patternSuffix, c.suffix);
  }
}

TEST_F(FolderStepTest, FreezeUpperCasesAndLists) {
  const auto result = run(OperationId::Freeze, "c:\\work\\data\r");
  EXPECT_FALSE(result.abandoned);
  EXPECT_EQ(result.listPattern, "C:\\WORK\\DATA\\*.*");
  EXPECT_EQ(result.folderPrefix, "C:\\WORK\\DATA\\");
  // Columns count from 1 and the string from 0, so title column 37 is index 36.
  EXPECT_EQ(console_.screen.rowText(1).substr(36, 6), "FREEZE");
  EXPECT_EQ(row(2), "");
  // Upper-casing changes the result only; the prompt row still shows the entry as it was typed.
  EXPECT_EQ(row(3), "PATH: c:\\work\\data");
  EXPECT_EQ(row(4), "C:\\WORK");
  EXPECT_NE(row(5).find("<DIR>"), std::string::npos);  // "." and ".."
  EXPECT_NE(row(5).find("BACKUP  .LZH"), std::string::npos);
}

TEST_F(FolderStepTest, OtherOperationsKeepTheCase) {
  for (const auto operation :
       {OperationId::Melt, OperationId::MakeSfx, OperationId::TestArchive, OperationId::View}) {
    // With or without the trailing "\", the prefix ends in exactly one, so a file name can be
    // appended directly.
    for (const char* typed : {"data\r", "data\\\r"}) {
      const auto result = run(operation, typed);
      EXPECT_EQ(result.listPattern, "data\\*.LZH");
      EXPECT_EQ(result.folderPrefix, "data\\");
      // The whole row is compared, so notes.txt and the folder entries must have been left out by
      // the *.LZH pattern.
      EXPECT_EQ(row(5), "BACKUP  .LZH");
    }
  }
}

// A folder holding host names (a blank, a long name) keeps their case even where the entry is
// upper-cased, is listed under its DOS names, and is joined to names as typed; quoted or not.
TEST_F(FolderStepTest, AFolderWithABlankIsListedAndKeptAsTyped) {
  root_.write("work/data/My Dir/Meeting notes.txt");
  root_.write("work/data/My Dir/OTHER.LZH");
  root_.write("work/Long Folder Name/sub/X.LZH");
  // For a folder with a blank the pattern is a full path through the DOS alias, even when the
  // entry was relative, while the prefix keeps the typed form.
  const std::string alias = "C:\\WORK\\DATA\\" + dosfs::HashedAlias("My Dir");
  struct Case {
    OperationId operation;
    const char* typed;
    const char* prefix;
    std::string pattern;
  };
  // Upper-casing goes part by part: "data\My Dir" becomes "DATA\My Dir", and in the last case
  // "sub" becomes "SUB" beside an unchanged long name. Quotes around the whole entry or one part
  // are dropped, as are blanks outside them.
  const Case cases[] = {
      {OperationId::Freeze, "\"c:\\work\\data\\My Dir\"\r", "C:\\WORK\\DATA\\My Dir\\",
       alias + "\\*.*"},
      {OperationId::Freeze, "c:\\work\\data\\My Dir\r", "C:\\WORK\\DATA\\My Dir\\",
       alias + "\\*.*"},
      {OperationId::Freeze, "\"data\\My Dir\\\"\r", "DATA\\My Dir\\", alias + "\\*.*"},
      {OperationId::View, " \"data\\My Dir\" \r", "data\\My Dir\\", alias + "\\*.LZH"},
      {OperationId::Melt, "data\\\"My Dir\"\r", "data\\My Dir\\", alias + "\\*.LZH"},
      {OperationId::Freeze, "Long Folder Name\\sub\r", "Long Folder Name\\SUB\\",
       "C:\\WORK\\" + dosfs::HashedAlias("Long Folder Name") + "\\SUB\\*.*"},
  };
  for (const Case& c : cases) {
    const auto result = run(c.operation, c.typed);
    EXPECT_EQ(result.folderPrefix, c.prefix) << c.typed;
    EXPECT_EQ(result.listPattern, c.pattern) << c.typed;
  }
  run(OperationId::Freeze, "\"data\\My Dir\"\r");
  EXPECT_NE(row(5).find(dosfs::HashedAlias("Meeting notes.txt")), std::string::npos) << row(5);
  EXPECT_NE(row(5).find("OTHER   .LZH"), std::string::npos) << row(5);
  // One that does not exist is reported as any other folder.
  EXPECT_THROW(run(OperationId::Melt, "\"data\\No Dir\"\r"), ports::Failure);
}

TEST_F(FolderStepTest, AbandonAndAskAgain) {
  struct Case {
    OperationId operation;
    const char* typed;
    bool abandoned;
    const char* prefix;
  };
  // Stripping first turns "-\" into "-", which abandons, and "\" into an empty entry, which asks
  // again. Melt's first case therefore reads three entries: empty, "\" and "data".
  const Case cases[] = {
      {OperationId::Freeze, "-\r", true, ""},
      {OperationId::Freeze, "-\\\r", true, ""},
      {OperationId::Melt, "-\\\r", true, ""},
      {OperationId::View, "-\r", true, ""},
      // Empty, and a lone "\" in a strip-first operation, ask again.
      {OperationId::Melt, "\r\\\rdata\r", false, "data\\"},
      {OperationId::View, "\rdata\r", false, "data\\"},
      // In View a lone "\" lists the root of the current drive.
      {OperationId::View, "\\\r", false, "\\"},
      {OperationId::Melt, "C:\r", false, "C:\\"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.operation, c.typed);
    EXPECT_EQ(result.abandoned, c.abandoned) << c.typed;
    if (!c.abandoned) {
      EXPECT_EQ(result.folderPrefix, c.prefix) << c.typed;
    }
    // Every queued entry must have been read; a leftover key would also be taken as input by the
    // next case, since the terminal is shared.
    EXPECT_TRUE(terminal_.keys.empty()) << c.typed;
  }
  // An empty entry clears the screen and shows the title again.
  run(OperationId::TestArchive, "\rdata\r");
  // TEST starts at column 38, hence index 37; the second prompt is back on row 3 instead of below
  // the first.
  EXPECT_EQ(console_.screen.rowText(1).substr(37, 4), "TEST");
  EXPECT_EQ(row(3), "PATH: data");
}

TEST_F(FolderStepTest, ListingFailuresGoToTheCaller) {
  const auto code = [&](OperationId operation, const char* typed) {
    try {
      run(operation, typed);
    } catch (const ports::Failure& failure) {
      return failure.code();
    }
    // Reached when nothing was raised, so a listing that wrongly succeeds shows up as a mismatched
    // code.
    return 0;
  };
  // View checks before stripping, so "-\" is not taken as the dash to abandon but as a folder
  // named "-", which does not exist.
  EXPECT_EQ(code(OperationId::View, "-\\\r"), ports::codes::kFileNotFound);
  EXPECT_EQ(code(OperationId::Melt, "nowhere\r"), ports::codes::kFileNotFound);
  // Relative to the current folder this is C:\WORK\WORK, which was never created, although C:\WORK
  // exists.
  EXPECT_EQ(code(OperationId::Melt, "work\r"), ports::codes::kFileNotFound);
  EXPECT_EQ(code(OperationId::Melt, "a+b\r"), ports::codes::kBadFileName);
  // Only C: is mounted, so a drive without a mount gives a different code from a missing folder.
  EXPECT_EQ(code(OperationId::Melt, "q:\r"), ports::codes::kDeviceUnavailable);
}

}  // namespace
}  // namespace operations
