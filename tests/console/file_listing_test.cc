// The file listing on real temporary folders: normalisation, cells, line ends, free space and
// the failures with what is on the screen by then.
#include "console/file_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "dosfs/short_names.h"
#include "ports/failure.h"
#include "support/raised_code.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace console {
namespace {

using testing_support::RaisedCode;

using testing_support::TempFolder;

// C:\ is a temporary folder; the current folder is C:\WORK.
class ListingTest : public ::testing::Test {
 protected:
  ListingTest() {
    root_.folder("work");
    fs_ = std::make_unique<dosfs::DosFileSystem>(dosfs::MountTable::Parse("C:\\=" + root_.path()),
                                                 root_ / "work");
  }
  std::string row(int r) const { return testing_support::RowText(screen_.image(), r); }
  // The cursor must still be at its starting place too, so that a printed line end or blanks count
  // as output although they leave no visible text.
  bool screenBlank() const {
    return testing_support::ScreenBlank(screen_.image()) && screen_.cursorRow() == 1 &&
           screen_.cursorColumn() == 1;
  }
  // The natural names of a folder in the host's order.
  std::vector<std::string> hostOrder(const std::string& folder) const {
    // The listing is not sorted, so the expected order is taken from the host's own directory
    // order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(dosfs::NaturalName(entry.path().filename().string()).value());
    }
    return names;
  }
  // Declared before fs_, so the folder is removed after the file system that uses it is gone.
  TempFolder root_;
  std::unique_ptr<dosfs::DosFileSystem> fs_;
  TextScreen screen_{1, 1};
};

TEST_F(ListingTest, NormalisationTable) {
  // A ninth letter starts the extension: ABCDEFGHIJ becomes ABCDEFGH.IJ and DOCUMENTS becomes
  // DOCUMENT.S. An extension is cut to three, so A.TXTXX gives A.TXT. Relative patterns are
  // completed from C:\WORK, and a pattern that names just a drive or folder ends in a backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\DATA\\*.LZH", "C:\\DATA\\*.LZH"},
      {"\\*.LZH", "C:\\*.LZH"},
      {"data\\*.lzh", "C:\\WORK\\DATA\\*.LZH"},
      {"c:\\data\\..\\work\\*.*", "C:\\WORK\\*.*"},
      {"C:", "C:\\WORK\\"},
      {"", "C:\\WORK\\"},
      {"ABCDEFGHIJ", "C:\\WORK\\ABCDEFGH.IJ"},
      {"A.TXTXX", "C:\\WORK\\A.TXT"},
      {"C:\\DOCUMENTS\\*.LZH", "C:\\DOCUMENT.S\\*.LZH"},
      {"c:/data/*.lzh", "C:\\DATA\\*.LZH"},
      {"..\\x", "C:\\X"},
      {".\\x", "C:\\WORK\\X"},
      {"sub\\.", "C:\\WORK\\SUB\\"},
      {"a b", "C:\\WORK\\A B"},
      {"\x81\x82", "C:\\WORK\\\x81\x82"},  // code page 437 letters keep their codes
  };
  for (const auto& [typed, normal] : cases) {
    EXPECT_EQ(NormaliseListPattern(typed, *fs_), normal) << typed;
  }
  // Two of these climb above the root: C:\.. directly, and ..\..\x because C:\WORK is just one
  // level deep. ABCDEFGHI.TXT is refused although ABCDEFGHIJ passes, as a dot of its own follows
  // the overlong name.
  const char* failing[] = {"C:\\..\\*.*", "A.B.C",   "ABCDEFGHI.TXT", ".X",
                           "A+B",         "C:\\A:B", "..\\..\\x"};
  for (const char* typed : failing) {
    EXPECT_EQ(RaisedCode([&] { NormaliseListPattern(typed, *fs_); }), ports::codes::kBadFileName)
        << typed;
  }
  // No drive D: is mounted. D:x is relative to a current folder there and fails, while D:\x below
  // is complete and can be normalised from its text alone.
  EXPECT_EQ(RaisedCode([&] { NormaliseListPattern("D:x", *fs_); }),
            ports::codes::kDeviceUnavailable);
  EXPECT_EQ(NormaliseListPattern("D:\\x", *fs_), "D:\\X");
}

TEST_F(ListingTest, RefusedAndLongPatternsPrintNothing) {
  std::vector<std::string> patterns;
  for (const char c : std::string_view("\"+,:;<=>[]|")) patterns.push_back(std::string("XY") + c);
  // Code 0 is among them; the pattern is built as a std::string, so the NUL stays in it as a third
  // byte.
  for (int c = 0; c < 32; ++c) patterns.push_back(std::string("XY") + static_cast<char>(c));
  std::string long_pattern;
  // Five thousand folders of two characters each make 10,000 characters, the same length as the
  // single name tried at the end, which gets past this check.
  for (int i = 0; i < 5000; ++i) long_pattern += "A\\";
  patterns.push_back(long_pattern);
  for (const auto& pattern : patterns) {
    // The last byte is shown as a number because many of these are control characters that would
    // not be readable in a message.
    EXPECT_EQ(RaisedCode([&] { ListFiles(screen_, *fs_, pattern); }), ports::codes::kBadFileName)
        << static_cast<int>(pattern.back());
    EXPECT_TRUE(screenBlank());
  }
  // Normalising D:\*.* succeeds, so this failure comes later, and still before the header is
  // printed.
  EXPECT_EQ(RaisedCode([&] { ListFiles(screen_, *fs_, "D:\\*.*"); }),
            ports::codes::kDeviceUnavailable);
  EXPECT_TRUE(screenBlank());
  // One 10,000-character name is cut into short-name form, and then matches nothing.
  EXPECT_EQ(RaisedCode([&] { ListFiles(screen_, *fs_, std::string(10000, 'A')); }),
            ports::codes::kFileNotFound);
  // The header is already on the screen when the search finds nothing, unlike in the refusals
  // above.
  EXPECT_EQ(row(1), "C:\\WORK");
}

// Gives the expected cell of a plain file; in these tests just the name varies, so the other
// fields are fixed.
std::string Cell(const std::string& name) {
  return ListingCell(dosfs::DirEntry{name, dosfs::attr::kArchive, {}, 0, 0});
}

// Nineteen and twenty matches: the twentieth completes a line, so an empty line follows.
TEST_F(ListingTest, NineteenAndTwentyMatches) {
  // Four cells fill a line. Nineteen files take rows 2 to 6 with three cells in the last, and the
  // free space follows in row 7. Twenty fill the same five rows, the empty line takes row 7, and
  // the free space moves to row 8.
  for (const int count : {19, 20}) {
    const std::string folder = "n" + std::to_string(count);
    root_.folder("work/" + folder);
    for (int i = 0; i < count; ++i)
      root_.write("work/" + folder + "/f" + std::to_string(i) + ".txt");
    // Each count starts on a new screen, or the second listing would continue below the first and
    // the row numbers would be wrong.
    TextScreen fresh(1, 1);
    screen_ = fresh;
    ListFiles(screen_, *fs_, folder + "\\*.TXT");
    const auto names = hostOrder(root_ / ("work/" + folder));
    EXPECT_EQ(row(1), "C:\\WORK");
    for (int line = 0; line * 4 < count; ++line) {
      std::string expected;
      for (int i = line * 4; i < std::min(count, line * 4 + 4); ++i)
        expected += Cell(names[static_cast<std::size_t>(i)]);
      // Cells are padded with blanks while row() gives the text without them at the end, so the
      // expected line is trimmed as well.
      EXPECT_EQ(row(2 + line), expected.substr(0, expected.find_last_not_of(' ') + 1)) << count;
    }
    const int free_row = count == 20 ? 8 : 7;
    if (count == 20) {
      EXPECT_EQ(row(7), "");
    }
    EXPECT_TRUE(std::regex_match(row(free_row), std::regex(" [0-9]+ Bytes free"))) << row(free_row);
    EXPECT_EQ(screen_.cursorRow(), free_row + 1);
    EXPECT_EQ(screen_.cursorColumn(), 1);
  }
}

TEST_F(ListingTest, CellsDotsDirAndHidden) {
  root_.folder("work/sub");
  root_.folder("work/sub/plain");
  // This folder is made read-only below, and its expected cell carries no <DIR> mark, unlike that
  // of PLAIN.
  root_.folder("work/sub/locked");
  ::chmod((root_ / "work/sub/locked").c_str(), 0555);
  root_.write("work/sub/a long name.text");
  // The leading dot makes this a hidden file; the checks for SEC make sure it does not appear in
  // either line of cells.
  root_.write("work/sub/.secret");
  ListFiles(screen_, *fs_, "sub\\");
  std::map<std::string, std::string> expected_cells = {
      {".", "        .   <DIR> "},
      {"..", "        ..  <DIR> "},
      {"PLAIN", "PLAIN       <DIR> "},
      {"LOCKED", "LOCKED            "},
  };
  const std::string alias = dosfs::HashedAlias("a long name.text");
  const auto dot = alias.find('.');
  // The alias is laid out as a cell of 18 columns: the base filled to 8, the dot and extension to
  // 4, then 6 blanks where a folder would have its mark.
  expected_cells[alias] = (alias.substr(0, dot) + "        ").substr(0, 8) +
                          (alias.substr(dot) + "    ").substr(0, 4) + "      ";
  // The full row is read here, blanks included, because the cells are cut out by column.
  const std::string line = screen_.rowText(2);
  EXPECT_EQ(line.substr(0, 36), expected_cells["."] + expected_cells[".."]);
  // The dot entries take the first 36 columns. The other three cells come in the host's order, two
  // in the rest of this row and one in the next, so they are searched for in the joined text
  // instead of being compared by place.
  std::string rest = line.substr(36, 36) + screen_.rowText(3).substr(0, 18);
  for (const std::string name : {"PLAIN", "LOCKED", alias.c_str()}) {
    EXPECT_NE(rest.find(expected_cells[name]), std::string::npos) << name << " in " << rest;
  }
  EXPECT_EQ(screen_.rowText(3).find("SEC"), std::string::npos);
  EXPECT_EQ(line.find("SEC"), std::string::npos);
  // Five cells: a line end after the fourth, one after the last, no empty line.
  EXPECT_TRUE(std::regex_match(row(4), std::regex(" [0-9]+ Bytes free"))) << row(4);
}

TEST_F(ListingTest, HeaderNamesTheCurrentFolder) {
  root_.folder("data");
  root_.write("data/backup.lzh");
  ListFiles(screen_, *fs_, "C:\\DATA\\*.LZH");
  EXPECT_EQ(row(1), "C:\\WORK");
  // The base name is filled to eight columns before the dot, hence the two blanks behind BACKUP.
  EXPECT_EQ(row(2), "BACKUP  .LZH");
}

TEST_F(ListingTest, NoMatchAndMissingFolderFailAfterTheHeader) {
  root_.folder("work/empty");
  // The folder holds a file after all, so the first pattern fails because nothing matches *.LZH
  // and not because there is nothing to look at.
  root_.write("work/empty/a.txt");
  // A folder without a match, a missing folder and a name that is first cut to DOCUMENT.S all end
  // in the same code, with the header as the one line printed.
  for (const char* pattern : {"empty\\*.LZH", "nowhere\\*.*", "C:\\DOCUMENTS\\*.LZH"}) {
    TextScreen fresh(1, 1);
    screen_ = fresh;
    EXPECT_EQ(RaisedCode([&] { ListFiles(screen_, *fs_, pattern); }), ports::codes::kFileNotFound)
        << pattern;
    EXPECT_EQ(row(1), "C:\\WORK");
    EXPECT_EQ(row(2), "");
  }
}

}  // namespace
}  // namespace console
