// The archiver's command lines for the menu operations: names as typed, paths quoted when they
// hold a blank.
#include "archiver/command_lines.h"

#include <gtest/gtest.h>

namespace archiver {
namespace {

// The prefix "C:\DOS\LHARC " and the verbs "A " and "M " bring their own trailing blank, so the
// single blank between archive and file is the one FreezeCommand has to add. The second call has
// an archive path that ends at the folder's backslash, and it stays in the line as it is.
TEST(CommandLines, FreezeJoinsPrefixVerbArchiveAndFile) {
  EXPECT_EQ(FreezeCommand("C:\\DOS\\LHARC ", "A ", "C:\\DATA\\BACKUP", "C:\\DATA\\README.TXT"),
            "C:\\DOS\\LHARC A C:\\DATA\\BACKUP C:\\DATA\\README.TXT");
  EXPECT_EQ(FreezeCommand("C:\\DOS\\LHARC ", "M ", "C:\\DATA\\", "C:\\DATA\\*.*"),
            "C:\\DOS\\LHARC M C:\\DATA\\ C:\\DATA\\*.*");
}

// A path that holds a blank is one word for the interpreter only in double quotes.
TEST(CommandLines, FreezeQuotesEachPathThatHoldsABlank) {
  struct Case {
    const char* archive;
    const char* file;
    const char* line;
  };
  // Quoting is decided for each path by itself: in the first row the file is quoted and the
  // archive stays bare. The third row shows that a tab inside a path calls for quotes just as a
  // blank does.
  for (const Case& c : {
           Case{"C:\\TMP\\T\\SRC\\X", "C:\\TMP\\T\\SRC\\Meeting notes.txt",
                "C:\\DOS\\LHARC M C:\\TMP\\T\\SRC\\X \"C:\\TMP\\T\\SRC\\Meeting notes.txt\""},
           Case{"C:\\My Dir\\My Archive", "C:\\My Dir\\A.TXT",
                "C:\\DOS\\LHARC M \"C:\\My Dir\\My Archive\" \"C:\\My Dir\\A.TXT\""},
           Case{"C:\\TAB\tDIR\\X", "C:\\TAB\tDIR\\*.*",
                "C:\\DOS\\LHARC M \"C:\\TAB\tDIR\\X\" \"C:\\TAB\tDIR\\*.*\""},
       }) {
    EXPECT_EQ(FreezeCommand("C:\\DOS\\LHARC ", "M ", c.archive, c.file), c.line) << c.file;
  }
}

TEST(CommandLines, ArchiveCommandsTable) {
  // The folder is given with its closing backslash, so joining it to the name needs no separator,
  // and an empty name leaves the folder itself as the path.
  struct Case {
    CommandForm command;
    const char* folder;
    const char* name;
    const char* line;
  };
  for (const Case& c : {
           Case{kList, "C:\\DATA\\", "BACKUP", "C:\\DOS\\LHARC L C:\\DATA\\BACKUP"},
           Case{kExtract, "C:\\DATA\\", "BACKUP", "C:\\DOS\\LHARC E C:\\DATA\\BACKUP C:\\DATA\\"},
           Case{kSelfExtracting, "C:\\DATA\\", "BACKUP",
                "C:\\DOS\\LHARC s /x C:\\DATA\\BACKUP C:\\DATA\\"},
           Case{kTest, "C:\\DATA\\", "BACKUP", "C:\\DOS\\LHARC T C:\\DATA\\BACKUP"},
           Case{kList, "C:\\DATA\\", "", "C:\\DOS\\LHARC L C:\\DATA\\"},
           Case{kTest, "C:\\DATA\\", "b a", "C:\\DOS\\LHARC T \"C:\\DATA\\b a\""},
           Case{kExtract, "C:\\My Dir\\", "BACKUP",
                "C:\\DOS\\LHARC E \"C:\\My Dir\\BACKUP\" \"C:\\My Dir\\\""},
           Case{kSelfExtracting, "C:\\DATA\\", "My Archive",
                "C:\\DOS\\LHARC s /x \"C:\\DATA\\My Archive\" C:\\DATA\\"},
           Case{kList, "C:\\My Dir\\", "", "C:\\DOS\\LHARC L \"C:\\My Dir\\\""},
       }) {
    EXPECT_EQ(ArchiveCommandLine(c.command, "C:\\DOS\\LHARC ", c.folder, c.name), c.line) << c.line;
  }
}

// The text between typed quotes is the name, so it is quoted once when the path is made.
TEST(CommandLines, TypedNamesLoseTheirQuotes) {
  struct Case {
    const char* typed;
    const char* name;
  };
  // Quotes drop out wherever they stand, paired or not: a"b c"" loses three of them and gives ab
  // c, and a lone quote gives an empty name.
  for (const Case& c : {
           Case{"NOTES.TXT", "NOTES.TXT"},
           Case{"Meeting notes.txt", "Meeting notes.txt"},
           Case{"\"Meeting notes.txt\"", "Meeting notes.txt"},
           Case{"C:\\\"My Dir\"", "C:\\My Dir"},
           Case{"My\" \"Dir", "My Dir"},
           Case{"a\"b c\"\"", "ab c"},
           Case{"\"", ""},
       }) {
    EXPECT_EQ(TypedName(c.typed), c.name) << c.typed;
  }
}

}  // namespace
}  // namespace archiver
