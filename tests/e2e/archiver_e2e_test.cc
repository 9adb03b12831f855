// The bundled archiver through the menu on a real terminal, as a new user tries it: freeze
// two files, view, test, melt a copy elsewhere, make a self-extracting archive and run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "e2e/operations_e2e.h"
#include "e2e/release_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

// The steps build on each other: the archive frozen first is the one viewed, tested, copied and
// turned into a program, so a failed step stops the test.
TEST(ArchiverE2e, FreezeViewTestMeltAndASelfExtractingArchiveThatExtracts) {
  TempFolder scratch;
  // The trailing blank matters: it separates the archiver's path from the command letter that
  // follows it.
  scratch.write("KVOR.STP", SettingsLine("C:\\DOS\\LHARC "));
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of the notes, again.\r\n";
  std::string binary(20000, '\0');
  // A fixed seed gives the same bytes on each run. They hardly compress, unlike the repeated lines
  // above, so the archive holds both kinds of data.
  std::mt19937 random(5);
  std::generate(binary.begin(), binary.end(), [&] { return static_cast<char>(random()); });
  const std::vector<std::pair<std::string, std::string>> originals = {{"NOTES.TXT", text},
                                                                      {"DATA.BIN", binary}};
  for (const auto& [name, contents] : originals) scratch.write("DATA/" + name, contents);
  // This file is never entered at a prompt, so its name in the listing would mean that too much
  // was frozen.
  scratch.write("DATA/OTHER.TXT", "not frozen\n");

  TmuxSession session(ShellQuote(ProgramPath()), scratch.path(), 80, 25,
                      MachineEnvironment(scratch));
  ASSERT_TRUE(WaitForMenu(session));
  session.type("f");
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, "C:\\DATA");
  ASSERT_TRUE(session.waitForText("DESIRED NAME OF ARCHIVE:")) << session.dump();
  Answer(session, "BACKUP");
  ASSERT_TRUE(session.waitForText("FILE # 1 :(FILENAME OR *.*)")) << session.dump();
  Answer(session, "NOTES.TXT");
  ASSERT_TRUE(session.waitForText("FILE # 2 :(FILENAME OR *.*)")) << session.dump();
  Answer(session, "DATA.BIN");
  // The third prompt appears only after the second command has ended, so the screen taken next
  // holds the output of both.
  ASSERT_TRUE(session.waitForText("FILE # 3 :(FILENAME OR *.*)")) << session.dump();
  const std::string frozen = session.dump();
  // Each file entry runs the archiver once: the first run creates the archive, the second updates
  // it. The name was typed without an extension, yet the file is BACKUP.LZH.
  EXPECT_NE(frozen.find("Creating archive : 'C:\\DATA\\BACKUP.LZH'"), std::string::npos) << frozen;
  EXPECT_NE(frozen.find("Updating archive : 'C:\\DATA\\BACKUP.LZH'"), std::string::npos) << frozen;
  EXPECT_EQ(Count(frozen, "Frozen"), 2u) << frozen;
  Answer(session, "-");

  // A failed ASSERT in a helper only returns from that helper; the wrapper makes it end this test
  // as well.
  ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "v", "C:\\DATA", "BACKUP"));
  ASSERT_TRUE(session.waitForRow(25, "Press a key to continue")) << session.dump();
  const std::string listing = session.dump();
  EXPECT_NE(listing.find("NOTES.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("DATA.BIN"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("OTHER.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
  session.type(" ");

  ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "T", "C:\\DATA", "BACKUP"));
  ASSERT_TRUE(session.waitForRow(25, "PRESS ANY KEY TO CONTINUE")) << session.dump();
  const std::string tested = session.dump();
  EXPECT_EQ(Count(tested, "Tested"), 2u) << tested;
  EXPECT_EQ(tested.find("CRC err"), std::string::npos) << tested;
  // Its report follows the prompts on the same screen.
  const std::vector<std::string> rows = session.capture();
  // Screen rows count from 1 but the vector from 0, so indexing with the row number gives the row
  // below: a prompt on row 5 is rows[4], and rows[5] must hold the report.
  const int name_row = RowStartingWith(rows, "ARCHIVE NAME: BACKUP");
  ASSERT_GT(name_row, 0) << tested;
  EXPECT_EQ(rows[static_cast<std::size_t>(name_row)].rfind("Testing : ", 0), 0u) << tested;
  session.type(" ");

  // A copy of the archive in another folder melts there, with no pause afterwards.
  fs::create_directory(scratch.path() + "/COPY");
  fs::copy_file(scratch.path() + "/DATA/BACKUP.LZH", scratch.path() + "/COPY/BACKUP.LZH");
  // The path ends in a backslash here, unlike the other commands, so both spellings are covered.
  ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "m", "C:\\COPY\\", "BACKUP"));
  // The menu returns only when the archiver has ended, so the melted files are complete before
  // they are read.
  ASSERT_TRUE(WaitForMenu(session));
  for (const auto& [name, contents] : originals)
    EXPECT_EQ(scratch.read("COPY/" + name), contents) << name;

  ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "X", "C:\\DATA", "BACKUP"));
  ASSERT_TRUE(session.waitForRow(25, "PRESS ANY KEY TO CONTINUE")) << session.dump();
  EXPECT_NE(session.dump().find("Created : 'C:\\DATA\\BACKUP.EXE'"), std::string::npos)
      << session.dump();
  session.type(" ");
  EXPECT_TRUE(ExitsFromTheMenu(session));

  // The archive alone in a fresh folder, run from a shell, gives the originals back.
  const fs::path fresh = fs::path(scratch.path()) / "FRESH";
  fs::create_directory(fresh);
  fs::copy_file(scratch.path() + "/DATA/BACKUP.EXE", fresh / "BACKUP.EXE");
  TmuxSession shell("./BACKUP.EXE", fresh.string());
  // Waiting for the exit also ensures that extraction is over before the folder is listed.
  EXPECT_EQ(shell.waitForExit(), 0) << shell.dump();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fresh)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != '.') names.push_back(name);  // the session's own exit-status file
  }
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  // The exact list also shows that the archive remains after running and that nothing extra came
  // out of it.
  EXPECT_EQ(names, (std::vector<std::string>{"BACKUP.EXE", "DATA.BIN", "NOTES.TXT"}));
  for (const auto& [name, contents] : originals)
    EXPECT_EQ(scratch.read("FRESH/" + name), contents) << name;
}

// Both files exist in the target with other contents: the one older than the archived copy is
// replaced after a Y, the newer one is kept.
TEST(ArchiverE2e, MeltAsksBeforeReplacingAnOlderFileAndTakesTheAnswerTyped) {
  TempFolder scratch;
  scratch.write("KVOR.STP", SettingsLine("C:\\DOS\\LHARC "));
  scratch.write("DATA/OLDER.TXT", "archived older\n");
  scratch.write("DATA/NEWER.TXT", "archived newer\n");
  // The archive is made from a shell, as the archiver is also a plain command.
  const std::string make = "cd " + ShellQuote(scratch.path() + "/DATA") + " && " +
                           ShellQuote(DosFolder() + "/LHARC") +
                           " a BACKUP OLDER.TXT NEWER.TXT >/dev/null";
  // The later copy needs this archive, so a failed command ends the test here.
  ASSERT_EQ(RunShell(make).status, 0);
  scratch.write("TARGET/OLDER.TXT", "on disk, older\n");
  scratch.write("TARGET/NEWER.TXT", "on disk, newer\n");
  // The times are set after the writes, which would otherwise reset them. The archived files were
  // written moments ago, so 400 days back is clearly older and 24 hours ahead clearly newer.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(scratch.path() + "/TARGET/OLDER.TXT", now - std::chrono::hours(24 * 400));
  fs::last_write_time(scratch.path() + "/TARGET/NEWER.TXT", now + std::chrono::hours(24));
  fs::copy_file(scratch.path() + "/DATA/BACKUP.LZH", scratch.path() + "/TARGET/BACKUP.LZH");

  TmuxSession session(ShellQuote(ProgramPath()), scratch.path(), 80, 25,
                      MachineEnvironment(scratch));
  ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "M", "C:\\TARGET", "BACKUP"));
  ASSERT_TRUE(session.waitForText("'OLDER.TXT' : Already exist. Overwrite? [Y/N/A/S]"))
      << session.dump();
  // One answer must be enough to reach the menu; a question about NEWER.TXT would leave the
  // archiver waiting and fail the next step.
  Answer(session, "Y");
  ASSERT_TRUE(WaitForMenu(session));
  EXPECT_EQ(scratch.read("TARGET/OLDER.TXT"), "archived older\n");
  EXPECT_EQ(scratch.read("TARGET/NEWER.TXT"), "on disk, newer\n");
  session.type("E");
  EXPECT_EQ(session.waitForExit(), 0);
}

}  // namespace
}  // namespace e2e
