// A small DOS machine for the archive-operation tests: the scratch folder is drive C:, the
// bundled programs are C:\DOS, and the stand-in archiver can be installed beside a copy of
// the interpreter so that it gets its arguments exactly as typed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/fake_archiver.h"
#include "e2e/tmux_session.h"

namespace e2e {

// Where InstallFakeArchiver puts the stand-in and its interpreter, as DOS sees it.
inline constexpr const char* kFakeFolder = "BIN";
inline constexpr const char* kFakeComspec = "COMSPEC=C:\\BIN\\COMMAND.COM";

// The one line of a settings file: the archiver prefix and the compress word, quoted.
inline std::string SettingsLine(const std::string& prefix, const std::string& verb = "A ") {
  return "\"" + prefix + "\",\"" + verb + "\"\r\n";
}

// The archiver prefix that runs the stand-in with one behaviour.
inline std::string FakePrefix(const std::string& behaviour) {
  return std::string("C:\\") + kFakeFolder + "\\FAKEARC " + behaviour + " ";
}

// Copies the stand-in and the interpreter into one folder of the scratch drive: the
// interpreter passes the words of a command line unchanged to programs of its own folder.
inline void InstallFakeArchiver(const TempFolder& scratch) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(scratch.path()) / kFakeFolder;
  fs::create_directories(folder);
  fs::copy_file(DosFolder() + "/COMMAND.COM", folder / "COMMAND.COM");
  fs::copy_file(CORVANDELIX_FAKE_ARCHIVER, folder / "FAKEARC");
}

// The environment of a run on this machine, plus `extra` entries.
inline std::vector<std::string> MachineEnvironment(const TempFolder& scratch,
                                                   std::vector<std::string> extra = {}) {
  extra.insert(extra.begin(),
               "CORVANDELIX_MOUNTS=C:\\=" + scratch.path() + ";C:\\DOS=" + DosFolder());
  return extra;
}

// Types an answer and Enter.
inline void Answer(TmuxSession& session, const std::string& text) {
  if (!text.empty()) session.type(text);
  session.sendKeys("Enter");
}

inline ::testing::AssertionResult WaitForMenu(const TmuxSession& session) {
  if (session.waitForRow(17, kMenuRows[10])) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no menu:\n" << session.dump();
}

// Runs one archive command of the menu up to its archive name and sends it.
inline void RunArchiveCommand(TmuxSession& session, const std::string& key,
                              const std::string& folder, const std::string& name) {
  ASSERT_TRUE(WaitForMenu(session));
  session.type(key);
  ASSERT_TRUE(session.waitForRow(3, "PATH:")) << session.dump();
  Answer(session, folder);
  ASSERT_TRUE(session.waitForText("ARCHIVE NAME:")) << session.dump();
  Answer(session, name);
}

// Back at the menu, E ends the program with status 0.
inline ::testing::AssertionResult ExitsFromTheMenu(TmuxSession& session) {
  if (auto menu = WaitForMenu(session); !menu) return menu;
  session.type("e");
  const int status = session.waitForExit();
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit status " << status << "\n" << session.dump();
}

inline std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The 1-based number of the first row that starts with `start`; 0 when none does.
inline int RowStartingWith(const std::vector<std::string>& rows, const std::string& start) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].rfind(start, 0) == 0) return static_cast<int>(i) + 1;
  return 0;
}

// The first `count` rows of the screen (25 even when the window is taller).
inline std::vector<std::string> Rows(const TmuxSession& session, int count = 25) {
  std::vector<std::string> rows = session.capture();
  rows.resize(static_cast<std::size_t>(count));
  return rows;
}

}  // namespace e2e
