// The folder step on a real terminal: Freeze's title, prompt and listing, "-" back to the
// menu, and a folder without archives sending the program through its restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "e2e/operations_e2e.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One 18-column cell of the listing: name in 8, extension in 4, the directory marker in 6.
std::string Cell(const std::string& name, const std::string& extension, bool directory) {
  std::string cell = name;
  cell.resize(8, ' ');
  cell += extension;
  cell.resize(12, ' ');
  cell += directory ? "<DIR> " : "      ";
  return cell;
}

TEST(FolderStepE2e, FreezeShowsItsTitleAndListsTheFolderUnderThePrompt) {
  TempFolder scratch;
  scratch.write("WORK/KVOR.STP", SettingsLine("C:\\DOS\\LHARC "));
  scratch.write("DATA/README.TXT", "read me\n");
  scratch.write("DATA/notes.txt", "lower-case host name\n");
  scratch.write("DATA/B.DAT", "b\n");
  fs::create_directory(scratch.path() + "/DATA/SUB");
  // The search delivers "." and "..", then the folder in the host's own order.
  std::vector<std::string> cells = {Cell("", ".", true), Cell("", "..", true)};
  for (const auto& entry : fs::directory_iterator(scratch.path() + "/DATA")) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto dot = name.find('.');
    cells.push_back(Cell(name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot),
                         entry.is_directory()));
  }
  ASSERT_EQ(cells.size(), 6u);

  TmuxSession session(ShellQuote(ProgramPath()), scratch.path() + "/WORK", 80, 25,
                      MachineEnvironment(scratch));
  ASSERT_TRUE(WaitForMenu(session));
  session.type("f");
  ASSERT_TRUE(session.waitForRow(1, std::string(36, ' ') + "FREEZE")) << session.dump();
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  EXPECT_EQ(session.row(2), "");
  EXPECT_EQ(session.cursor(), std::make_pair(3, 7));

  Answer(session, "c:\\data");
  ASSERT_TRUE(session.waitForRow(8, "DESIRED NAME OF ARCHIVE:")) << session.dump();
  EXPECT_EQ(session.row(3), "PATH: c:\\data");
  // The header names the current folder of drive C:, not the folder typed.
  EXPECT_EQ(session.row(4), "C:\\WORK");
  EXPECT_EQ(session.row(5), TrimRight(cells[0] + cells[1] + cells[2] + cells[3]));
  EXPECT_EQ(session.row(6), TrimRight(cells[4] + cells[5]));
  EXPECT_TRUE(std::regex_match(session.row(7), std::regex(" [0-9]+ Bytes free"))) << session.row(7);
  for (int row = 9; row <= 25; ++row) EXPECT_EQ(session.row(row), "") << "row " << row;

  // "-" at the archive name, and then at the folder, goes back to the menu.
  Answer(session, "-");
  ASSERT_TRUE(WaitForMenu(session));
  session.type("F");
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, "-");
  EXPECT_TRUE(ExitsFromTheMenu(session));
  EXPECT_FALSE(fs::exists(scratch.path() + "/DATA/BACKUP.LZH"));
}

// What happens to the settings file while the notice waits for its key, and what the
// program, started again by that key, must do with the file as it is then.
struct RestartCase {
  const char* name;
  std::function<void(const TempFolder&)> change;
  std::function<void(TmuxSession&, const TempFolder&)> expect;
};

const RestartCase kRestartCases[] = {
    {"OneItemEndsTheRestartedProgram",
     [](const TempFolder& scratch) { scratch.write("KVOR.STP", "\"C:\\DOS\\LHARC \"\r\n"); },
     [](TmuxSession& session, const TempFolder& scratch) {
       EXPECT_EQ(session.waitForExit(), 62);
       EXPECT_NE(scratch.read("err.txt").find("(code 62)"), std::string::npos)
           << scratch.read("err.txt");
     }},
    {"AMissingFileGivesTheStartUpNotice",
     [](const TempFolder& scratch) { fs::remove(scratch.path() + "/KVOR.STP"); },
     [](TmuxSession& session, const TempFolder&) {
       ASSERT_TRUE(session.waitForRow(7, "PRESS A KEY TO CONTINUE")) << session.dump();
       EXPECT_EQ(session.row(2), "THE SETUP FILE HAS NOT BEEN FOUND");
       session.type("k");
       EXPECT_TRUE(ExitsFromTheMenu(session));
     }},
    {"ANewArchiverIsTheOneRun",
     [](const TempFolder& scratch) {
       scratch.write("KVOR.STP", SettingsLine(FakePrefix(fake::kArgs)));
     },
     [](TmuxSession& session, const TempFolder& scratch) {
       ASSERT_TRUE(WaitForMenu(session));
       scratch.write("HAS/X.LZH", "not read by anyone");
       session.type("v");
       ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
       Answer(session, "C:\\HAS");
       ASSERT_TRUE(session.waitForText("ARCHIVE NAME:")) << session.dump();
       Answer(session, "X");
       ASSERT_TRUE(session.waitForRow(25, "Press a key to continue")) << session.dump();
       EXPECT_EQ(session.row(1), "[L]");
       EXPECT_EQ(session.row(2), "[C:\\HAS\\X]");
       session.type("k");
       EXPECT_TRUE(ExitsFromTheMenu(session));
     }},
};

void PrintTo(const RestartCase& c, std::ostream* out) {
  *out << c.name;
}

class FolderWithoutArchives : public ::testing::TestWithParam<RestartCase> {};

TEST_P(FolderWithoutArchives, ShowsTheNoticeAndAfterAKeyStartsAgainReadingTheSettings) {
  TempFolder scratch;
  InstallFakeArchiver(scratch);
  scratch.write("KVOR.STP", SettingsLine("C:\\DOS\\LHARC "));
  scratch.write("EMPTY/NOTES.TXT", "no archive here\n");
  TmuxSession session(ShellQuote(ProgramPath()) + " 2>err.txt", scratch.path(), 80, 25,
                      MachineEnvironment(scratch, {kFakeComspec}));
  ASSERT_TRUE(WaitForMenu(session));
  session.type("V");
  ASSERT_TRUE(session.waitForRow(1, std::string(38, ' ') + "VIEW")) << session.dump();
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, "C:\\EMPTY");
  ASSERT_TRUE(session.waitForRow(3, "PRESS A KEY TO CONTINUE")) << session.dump();
  EXPECT_EQ(session.row(1), "FILE NOT FOUND.");
  EXPECT_EQ(session.row(2), "");
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(session.row(row), "") << "row " << row;

  GetParam().change(scratch);
  session.type(" ");
  GetParam().expect(session, scratch);
}

INSTANTIATE_TEST_SUITE_P(SettingsChanged, FolderWithoutArchives, ::testing::ValuesIn(kRestartCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
