// The whole story of a new user in one run of the program on a real terminal: the start-up
// notice, Setup, Freeze, View, Test, Melt into a second folder, Make SFX and its run, a
// folder without archives (the notice and the restart), and EXIT; the files on disk at each step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "e2e/e2e_support.h"
#include "e2e/release_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A title printed from `column` of row 1 (the folder step's table of titles).
std::string TitleRow(const std::string& title, int column) {
  return std::string(static_cast<std::size_t>(column - 1), ' ') + title;
}

const std::string kPattern = "pattern:";
const std::string kFreeSpace = kPattern + " [0-9]+ Bytes free";
// A member's row of the archiver's listing: the date and time are those of the test's run.
std::string MemberRow(const std::string& start, const std::string& end) {
  return kPattern + start + " [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} " + end;
}

// The cells of a folder listing's rows, sorted: the host delivers entries in its own order.
std::vector<std::string> ListingCells(const std::vector<std::string>& rows) {
  constexpr std::size_t kCellWidth = 18;
  std::vector<std::string> cells;
  for (const auto& row : rows) {
    for (std::size_t at = 0; at < row.size(); at += kCellWidth) {
      std::string cell = row.substr(at, kCellWidth);
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
  }
  std::sort(cells.begin(), cells.end());
  return cells;
}

const std::string kOne = "the first file of the story\n";
const std::string kTwo = std::string(4000, 'z') + "\n";

class StoryE2e : public ::testing::Test {
 protected:
  StoryE2e() {
    root_.write("work/ONE.TXT", kOne);
    root_.write("work/TWO.TXT", kTwo);
    root_.write("work/KEEP.DOC", "not frozen\n");
    fs::create_directories(root_.path() + "/melt");
    fs::create_directories(root_.path() + "/sfx");
    root_.write("empty/README", "a folder without archives\n");
  }

  // The pane's whole screen must read `rows` (row 1 first; a row from `kPattern` on is a regular
  // expression, for figures that change from run to run); rows past them must be empty, but
  // for `last`, the text of row 25 when given.
  void expectScreen(const std::vector<std::string>& rows, const std::string& last = "") const {
    const auto screen = session_->capture();
    for (std::size_t row = 0; row < 25; ++row) {
      std::string expected = row < rows.size() ? rows[row] : "";
      if (row == 24 && !last.empty()) expected = last;
      const std::string actual = row < screen.size() ? screen[row] : "";
      if (expected.starts_with(kPattern)) {
        EXPECT_TRUE(std::regex_match(actual, std::regex(expected.substr(kPattern.size()))))
            << "row " << row + 1 << ": " << actual << "\n"
            << session_->dump();
      } else {
        EXPECT_EQ(actual, expected) << "row " << row + 1 << "\n" << session_->dump();
      }
    }
  }
  // A screen that never comes ends the whole story at once (an exception ends the test),
  // rather than each later step waiting out its own deadline.
  void require(bool shown, const std::string& what) const {
    if (shown) return;
    ADD_FAILURE() << "never shown: " << what << "\n" << session_->dump();
    throw std::runtime_error("the story stopped at: " + what);
  }
  void waitForMenu() const {
    require(session_->waitForRow(17, kMenuRows[10]), "the menu");
    EXPECT_EQ(session_->row(1), kVersionRow);
  }
  void waitForRow(int row, const std::string& text) const {
    require(session_->waitForRow(row, text), text);
  }
  // Waits for `prompt` on `row`, then types `text` and Enter.
  void answer(int row, const std::string& prompt, const std::string& text) const {
    waitForRow(row, prompt);
    session_->type(text);
    session_->sendKeys("Enter");
  }
  void start() {
    session_ = std::make_unique<TmuxSession>(
        "cd work && " + ShellQuote(ProgramPath()) + " 2>../err.txt", root_.path(), 80, 25,
        std::vector<std::string>{"CORVANDELIX_MOUNTS=C:\\=" + root_.path() +
                                 ";C:\\DOS=" + DosFolder()});
  }
  bool exists(const std::string& name) const { return fs::exists(root_.path() + "/" + name); }

  TempFolder root_;
  std::unique_ptr<TmuxSession> session_;
};

TEST_F(StoryE2e, ANewUserFreezesViewsTestsMeltsAndShipsAnArchiveInOneRun) {
  ASSERT_FALSE(exists("work/KVOR.STP"));
  start();
  TmuxSession& s = *session_;

  // The start-up notice of a folder without settings.
  waitForRow(7, "PRESS A KEY TO CONTINUE");
  expectScreen({"FILE NOT FOUND.", "THE SETUP FILE HAS NOT BEEN FOUND",
                "THE LOCATION OF LHARC HAS BEEN SET TO DEFAULT 'C:\\DOS'",
                "DELETE ON COMPRESSION HAS BEEN SET TO DEFAULT 'NO'",
                "THE SETUP FILE SHOULD BE IN YOUR CURRENT DIRECTORY", "",
                "PRESS A KEY TO CONTINUE"});
  s.type(" ");
  waitForMenu();

  // Setup: the folder of the bundled archiver, and Y to delete the originals.
  s.type("S");
  answer(1, "WHERE IS LHARC LOCATED: (EX. C:\\DOS)?", "C:\\DOS");
  waitForRow(1, "DELETE ORIGINAL FILES AFTER COMPRESSING (Y/N):");
  s.type("Y");
  waitForMenu();
  EXPECT_EQ(root_.read("work/KVOR.STP"), "\"C:\\DOS\\LHARC \",\"M \"\r\n");

  // Freeze: the current folder, the archive's name, "." to list again, two files, "-".
  s.type("F");
  waitForRow(1, TitleRow("FREEZE", 37));
  answer(3, "PATH:", ".");
  answer(8, "DESIRED NAME OF ARCHIVE:", "STORY");
  waitForRow(9, "FILE # 1 :(FILENAME OR *.*)");
  const std::vector<std::string> cells = {"        .   <DIR>", "        ..  <DIR>", "KEEP    .DOC",
                                          "KVOR    .STP",      "ONE     .TXT",      "TWO     .TXT"};
  auto screen = s.capture();
  EXPECT_EQ(ListingCells({screen[4], screen[5]}), cells) << s.dump();
  expectScreen({TitleRow("FREEZE", 37), "", "PATH: .", "C:\\WORK", screen[4], screen[5], kFreeSpace,
                "DESIRED NAME OF ARCHIVE: STORY", "FILE # 1 :(FILENAME OR *.*)"});
  EXPECT_EQ(s.cursor(), std::make_pair(9, 29));
  // "." lists the folder again and asks for the same file number.
  s.type(".");
  s.sendKeys("Enter");
  waitForRow(14, "FILE # 1 :(FILENAME OR *.*)");
  screen = s.capture();
  EXPECT_EQ(ListingCells({screen[10], screen[11]}), cells) << s.dump();
  expectScreen({TitleRow("FREEZE", 37), "", "PATH: .", "C:\\WORK", screen[4], screen[5], kFreeSpace,
                "DESIRED NAME OF ARCHIVE: STORY", "FILE # 1 :(FILENAME OR *.*) .", "C:\\WORK",
                screen[10], screen[11], kFreeSpace, "FILE # 1 :(FILENAME OR *.*)"});
  s.type("ONE.TXT");
  s.sendKeys("Enter");
  waitForRow(17, "FILE # 2 :(FILENAME OR *.*)");
  EXPECT_EQ(s.row(15), "Creating archive : '.\\STORY.LZH'");
  EXPECT_EQ(s.row(16), "Freezing : ONE.TXT Frozen(100%)");
  EXPECT_TRUE(exists("work/STORY.LZH"));
  EXPECT_FALSE(exists("work/ONE.TXT"));
  s.type("TWO.TXT");
  s.sendKeys("Enter");
  waitForRow(20, "FILE # 3 :(FILENAME OR *.*)");
  EXPECT_EQ(s.row(18), "Updating archive : '.\\STORY.LZH'");
  EXPECT_EQ(s.row(19), "Freezing : TWO.TXT Frozen(  0%)");
  s.type("-");
  s.sendKeys("Enter");
  waitForMenu();
  // With Y the verb is "M ": the frozen originals are gone, the other file stays.
  EXPECT_TRUE(exists("work/STORY.LZH"));
  EXPECT_FALSE(exists("work/ONE.TXT"));
  EXPECT_FALSE(exists("work/TWO.TXT"));
  EXPECT_TRUE(exists("work/KEEP.DOC"));

  // View: the archive listed on a cleared screen, then the pause.
  s.type("V");
  waitForRow(1, TitleRow("VIEW", 39));
  answer(3, "PATH:", ".");
  answer(7, "ARCHIVE NAME:", "STORY");
  waitForRow(25, "Press a key to continue");
  expectScreen({"Listing of archive : '.\\STORY.LZH'",
                "Name                  Original    Packed  Ratio    Date    Time  Method CRC",
                "-------------------- --------- --------- ------ ---------- ----- ----- ----",
                MemberRow("ONE.TXT                     28        28 100.0%", "-lh0- AAEB"),
                MemberRow("TWO.TXT                   4001        19   0.5%", "-lh5- ADC4"),
                "-------------------- --------- --------- ------ ---------- ----- ----- ----",
                "2 files                   4029        47   1.2%"},
               "Press a key to continue");
  s.type("k");
  waitForMenu();

  // Test: every member's CRC, then the pause.
  s.type("T");
  waitForRow(1, TitleRow("TEST", 38));
  answer(3, "PATH:", ".");
  answer(7, "ARCHIVE NAME:", "STORY");
  waitForRow(25, "PRESS ANY KEY TO CONTINUE");
  expectScreen({TitleRow("TEST", 38), "", "PATH: .", "C:\\WORK", "STORY   .LZH", kFreeSpace,
                "ARCHIVE NAME: STORY", "Testing : ONE.TXT Tested", "Testing : TWO.TXT Tested",
                "2 files tested, 0 failed"},
               "PRESS ANY KEY TO CONTINUE");
  s.type("k");
  waitForMenu();

  // Melt into a second folder, where the archive was copied.
  fs::copy_file(root_.path() + "/work/STORY.LZH", root_.path() + "/melt/STORY.LZH");
  s.type("M");
  waitForRow(1, TitleRow("MELT", 38));
  answer(3, "PATH:", "C:\\MELT");
  answer(7, "ARCHIVE NAME:", "STORY");
  waitForMenu();
  EXPECT_EQ(root_.read("melt/ONE.TXT"), kOne);
  EXPECT_EQ(root_.read("melt/TWO.TXT"), kTwo);

  // Make SFX: STORY.EXE beside the archive, then the pause.
  s.type("X");
  waitForRow(1, TitleRow("SELF-EXTRACTING ARCHIVE", 28));
  answer(3, "PATH:", ".");
  answer(7, "ARCHIVE NAME:", "STORY");
  waitForRow(25, "PRESS ANY KEY TO CONTINUE");
  expectScreen({TitleRow("SELF-EXTRACTING ARCHIVE", 28), "", "PATH: .", "C:\\WORK", "STORY   .LZH",
                kFreeSpace, "ARCHIVE NAME: STORY", "Created : '.\\STORY.EXE'"},
               "PRESS ANY KEY TO CONTINUE");
  s.type("k");
  waitForMenu();

  // The self-extracting archive runs on its own, from a shell, in a folder of its own.
  struct stat info {};
  ASSERT_EQ(::stat((root_.path() + "/work/STORY.EXE").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  fs::copy_file(root_.path() + "/work/STORY.EXE", root_.path() + "/sfx/STORY.EXE");
  const Result sfx = RunShell("cd " + ShellQuote(root_.path() + "/sfx") + " && ./STORY.EXE");
  EXPECT_EQ(sfx.status, 0) << sfx.out;
  EXPECT_NE(sfx.out.find("Melting : ONE.TXT Melted"), std::string::npos) << sfx.out;
  EXPECT_NE(sfx.out.find("Melting : TWO.TXT Melted"), std::string::npos) << sfx.out;
  EXPECT_EQ(root_.read("sfx/ONE.TXT"), kOne);
  EXPECT_EQ(root_.read("sfx/TWO.TXT"), kTwo);

  // A folder without archives: the notice, and after a key the restart, which reads the
  // settings again and goes straight to the menu.
  s.type("V");
  waitForRow(1, TitleRow("VIEW", 39));
  answer(3, "PATH:", "C:\\EMPTY");
  waitForRow(3, "PRESS A KEY TO CONTINUE");
  expectScreen({"FILE NOT FOUND.", "", "PRESS A KEY TO CONTINUE"});
  s.type("k");
  waitForMenu();

  s.type("E");
  EXPECT_EQ(s.waitForExit(), 0) << s.dump();
  expectScreen({});
  EXPECT_EQ(root_.read("err.txt"), "");
  EXPECT_EQ(root_.read("work/KVOR.STP"), "\"C:\\DOS\\LHARC \",\"M \"\r\n");
}

}  // namespace
}  // namespace e2e
