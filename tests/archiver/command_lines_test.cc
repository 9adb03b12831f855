// The archiver's command lines for the menu operations.
#include "archiver/command_lines.h"

#include <gtest/gtest.h>

namespace archiver {
namespace {

// Pins the exact text of the archiver's command lines: the joining of prefix, verb, archive and
// file for freezing, and a table of the other operations on one archive. The prefix and the freeze
// verbs bring their own trailing blank, so the expected lines show no doubled blanks.
TEST(CommandLines, FreezeJoinsPrefixVerbArchiveAndFile) {
  EXPECT_EQ(FreezeCommand("C:\\DOS\\LHARC ", "A ", "C:\\DATA\\BACKUP", "C:\\DATA\\README.TXT"),
            "C:\\DOS\\LHARC A C:\\DATA\\BACKUP C:\\DATA\\README.TXT");
  EXPECT_EQ(FreezeCommand("C:\\DOS\\LHARC ", "M ", "C:\\DATA\\", "C:\\DATA\\*.*"),
            "C:\\DOS\\LHARC M C:\\DATA\\ C:\\DATA\\*.*");
}

TEST(CommandLines, ArchiveCommandsTable) {
  struct Case {
    CommandForm command;
    const char* name;
    const char* line;
  };
  for (const Case& c : {
           Case{kList, "BACKUP", "C:\\DOS\\LHARC L C:\\DATA\\BACKUP"},
           Case{kExtract, "BACKUP", "C:\\DOS\\LHARC E C:\\DATA\\BACKUP C:\\DATA\\"},
           Case{kSelfExtracting, "BACKUP", "C:\\DOS\\LHARC s /x C:\\DATA\\BACKUP C:\\DATA\\"},
           Case{kTest, "BACKUP", "C:\\DOS\\LHARC T C:\\DATA\\BACKUP"},
           Case{kList, "", "C:\\DOS\\LHARC L C:\\DATA\\"},
           Case{kTest, "b a", "C:\\DOS\\LHARC T C:\\DATA\\b a"},
       }) {
    EXPECT_EQ(ArchiveCommandLine(c.command, "C:\\DOS\\LHARC ", "C:\\DATA\\", c.name), c.line);
  }
}

}  // namespace
}  // namespace archiver
