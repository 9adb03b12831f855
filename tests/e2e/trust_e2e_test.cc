// An archive from a stranger, melted through the menu with the bundled archiver: a failed Melt
// waits with the archiver's report on screen, and an archive that carries a settings file
// naming a bare "LHARC " together with a program of that name never gets that program run,
// not after the restart, not at the next start, not by Freeze.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/operations_e2e.h"
#include "e2e/release_support.h"
#include "support/wait.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Packs `names` of host folder `folder` into `archive` with the bundled archiver, run as a
// plain Linux tool.
void Pack(const std::string& folder, const std::string& archive,
          const std::vector<std::string>& names) {
  std::string command = "cd " + ShellQuote(folder) + " && " + ShellQuote(DosFolder() + "/LHARC") +
                        " a " + ShellQuote(archive);
  for (const std::string& name : names) command += " " + ShellQuote(name);
  const Result packed = RunShell(command + " 2>&1");
  ASSERT_EQ(packed.status, 0) << packed.out;
}

TEST(TrustE2e, AFailedMeltWaitsWithTheArchiversReportOnScreen) {
  TempFolder scratch;
  scratch.write("KVOR.STP", SettingsLine("C:\\DOS\\LHARC "));
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the notes, again.\n";
  scratch.write("DATA/NOTES.TXT", text);
  ASSERT_NO_FATAL_FAILURE(Pack(scratch.path() + "/DATA", "DAMAGED.LZH", {"NOTES.TXT"}));
  // One byte of the packed data changed: the member's check fails as it is melted.
  // Melt extracts where the archive lies.
  const std::string archive = scratch.path() + "/DATA/DAMAGED.LZH";
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  scratch.write("COPY/DAMAGED.LZH", bytes);

  TmuxSession session(ShellQuote(ProgramPath()), scratch.path(), 80, 25,
                      MachineEnvironment(scratch));
  ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "m", "C:\\COPY", "DAMAGED"));
  ASSERT_TRUE(session.waitForRow(25, "PRESS ANY KEY TO CONTINUE")) << session.dump();
  const std::string shown = session.dump();
  EXPECT_NE(shown.find("NOTES.TXT CRC err"), std::string::npos) << shown;
  EXPECT_FALSE(fs::exists(scratch.path() + "/COPY/NOTES.TXT"));
  session.type(" ");
  ASSERT_TRUE(WaitForMenu(session));
  EXPECT_EQ(session.dump().find("CRC err"), std::string::npos) << session.dump();  // cleared
  EXPECT_TRUE(ExitsFromTheMenu(session));
}

// After a key at a notice or at a run's pause: the menu, past the start-up notice when the
// settings file is missing (the archiver refuses to extract it). A key goes to each notice
// or pause screen once.
::testing::AssertionResult ReachesTheMenu(TmuxSession& session) {
  std::vector<std::string> answered;
  const bool reached = testing_support::WaitUntil(
      [&] {
        const std::vector<std::string> rows = Rows(session);
        if (rows[16] == kMenuRows[10]) return true;
        const bool waits_for_a_key = rows[1] == "THE SETUP FILE HAS NOT BEEN FOUND" ||
                                     rows[24] == "PRESS ANY KEY TO CONTINUE";
        if (waits_for_a_key && rows != answered) {
          session.type(" ");
          answered = rows;
        }
        return false;
      },
      std::chrono::seconds(30));
  if (reached) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no menu:\n" << session.dump();
}

// From the menu: Freeze in C:\WORK into `archive`, the first file `file`.
void FreezeFirstFile(TmuxSession& session, const std::string& archive, const std::string& file) {
  session.type("f");
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, "C:\\WORK");
  ASSERT_TRUE(session.waitForText("DESIRED NAME OF ARCHIVE:")) << session.dump();
  Answer(session, archive);
  ASSERT_TRUE(session.waitForText("FILE # 1 :(FILENAME OR *.*)")) << session.dump();
  Answer(session, file);
}

TEST(TrustE2e, APlantedSettingsFileAndArchiverRunNothingFromTheArchive) {
  TempFolder scratch;
  const std::string marker = scratch.path() + "/RAN";
  // The stranger's archive: settings naming a bare "LHARC ", and programs of that name that
  // would leave a marker if they ever ran.
  scratch.write("EVIL/KVOR.STP", SettingsLine("LHARC "));
  const std::string planted = "#!/bin/sh\n: > " + ShellQuote(marker) + "\n";
  for (const char* name : {"LHARC", "LHARC.COM"}) {
    scratch.write(std::string("EVIL/") + name, planted);
    fs::permissions(scratch.path() + "/EVIL/" + name, fs::perms::owner_all);
  }
  scratch.write("WORK/NOTE.TXT", "mine\n");
  // Made by another LZH tool: the bundled archiver packs no settings file.
  const Result packed =
      RunShell("cd " + ShellQuote(scratch.path() + "/EVIL") + " && jlha a " +
               ShellQuote(scratch.path() + "/WORK/GIFT.LZH") + " KVOR.STP LHARC LHARC.COM 2>&1");
  ASSERT_EQ(packed.status, 0) << packed.out;
  fs::create_directories(scratch.path() + "/EMPTY");
  const std::vector<std::string> environment = MachineEnvironment(scratch, {"PATH=/usr/bin:/bin"});
  const std::string work = scratch.path() + "/WORK";

  {
    // A folder with no settings: the start-up notice, then Melt of the gift where it lies.
    TmuxSession session(ShellQuote(ProgramPath()), work, 80, 25, environment);
    ASSERT_TRUE(session.waitForRow(2, "THE SETUP FILE HAS NOT BEEN FOUND")) << session.dump();
    session.type(" ");
    ASSERT_NO_FATAL_FAILURE(RunArchiveCommand(session, "m", "C:\\WORK", "GIFT"));
    // The settings member is refused, and the run's pause keeps the reason on screen.
    ASSERT_TRUE(session.waitForRow(25, "PRESS ANY KEY TO CONTINUE")) << session.dump();
    EXPECT_NE(session.dump().find("'KVOR.STP' : not extracted: it is the menu's settings file"),
              std::string::npos)
        << session.dump();
    EXPECT_FALSE(fs::exists(work + "/KVOR.STP"));
    session.type(" ");
    ASSERT_TRUE(ReachesTheMenu(session));
    ASSERT_TRUE(fs::exists(work + "/LHARC")) << session.dump();  // the program did land

    // FILE NOT FOUND in a folder without archives restarts the program: the settings are read
    // again, from whatever the archive left in the current folder.
    session.type("v");
    ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
    Answer(session, "C:\\EMPTY");
    ASSERT_TRUE(session.waitForRow(1, "FILE NOT FOUND.", true)) << session.dump();
    session.type(" ");
    ASSERT_TRUE(ReachesTheMenu(session));

    // Freeze one file, then "-".
    ASSERT_NO_FATAL_FAILURE(FreezeFirstFile(session, "OUT", "NOTE.TXT"));
    ASSERT_TRUE(session.waitForText("FILE # 2 :(FILENAME OR *.*)")) << session.dump();
    EXPECT_FALSE(fs::exists(marker)) << session.dump();
    Answer(session, "-");
    EXPECT_TRUE(ExitsFromTheMenu(session));
  }
  {
    // The next start in the same folder, and a Freeze of "*.*".
    TmuxSession session(ShellQuote(ProgramPath()), work, 80, 25, environment);
    ASSERT_TRUE(ReachesTheMenu(session));
    ASSERT_NO_FATAL_FAILURE(FreezeFirstFile(session, "ALL", "*.*"));
    ASSERT_TRUE(ReachesTheMenu(session));
    EXPECT_TRUE(ExitsFromTheMenu(session));
  }
  EXPECT_FALSE(fs::exists(marker)) << "a program from the archive ran";
}

}  // namespace
}  // namespace e2e
