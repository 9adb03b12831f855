// A failed Melt or "*.*" Freeze is shown: with the real interpreter and a real archiver
// stand-in run through the command runner on a pseudo-terminal, a run whose status is not 0
// waits with "PRESS ANY KEY TO CONTINUE" on row 25, the archiver's report still on screen; a
// run that succeeds clears the screen at once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/command_runner.h"
#include "host/pty_runner.h"
#include "operations/archive_operations.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace operations {
namespace {

namespace fs = std::filesystem;

// Reports its words, then ends as ARC_END says: a status, or a signal.
constexpr const char* kArchiver =
    "#!/bin/sh\n"
    "echo \"report: $*\"\n"
    "case \"$ARC_END\" in kill) kill -KILL $$ ;; esac\n"
    "exit \"$ARC_END\"\n";

class FailedRunTest : public ::testing::Test {
 protected:
  FailedRunTest() {
    const fs::path root = folder_.path();
    fs::create_directories(root / "DOS");
    fs::create_directories(root / "DATA");
    fs::copy_file(CORVANDELIX_BUILD_DIR "/dos/COMMAND.COM", root / "DOS/COMMAND.COM");
    testing_support::WriteFile(root / "DOS/ARC", kArchiver);
    ::chmod((root / "DOS/ARC").c_str(), 0755);
    testing_support::WriteFile(root / "DATA/A.TXT", "a\n");
    testing_support::WriteFile(root / "DATA/BACKUP.LZH", "not read\n");
    mounts_ = dosfs::MountTable::Parse("C:\\=" + root.string());
    files_ = std::make_unique<dosfs::DosFileSystem>(mounts_, root.string());
  }

  // Runs `operation` with `keys` typed, the stand-in ending as `end` says.
  void Run(OperationId operation, const std::vector<std::string>& keys, const std::string& end) {
    for (const std::string& key : keys) terminal_.type(key).type("\r");
    const console::CommandServices services{
        runner_,
        *files_,
        {"COMSPEC=C:\\DOS\\COMMAND.COM", "CORVANDELIX_MOUNTS=" + mounts_.format(),
         "PATH=/usr/bin:/bin", "ARC_END=" + end}};
    console::InterpreterRunner interpreter(console_, services);
    OperationContext context{console_, *files_, interpreter, archiver_, verb_};
    RunOperation(operation, context);
  }

  std::string Row(int row) const {
    const std::string text = console_.screen.rowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool Blank() const {
    for (int row = 1; row <= 25; ++row)
      if (!Row(row).empty()) return false;
    return true;
  }
  bool Shows(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
      if (Row(row).find(text) != std::string::npos) return true;
    return false;
  }

  testing_support::TempFolder folder_{testing_support::TempFolder::kEntered};
  dosfs::MountTable mounts_;
  std::unique_ptr<dosfs::DosFileSystem> files_;
  testing_support::ScriptedTerminal terminal_;
  console::Console console_{terminal_};
  host::PtyRunner runner_;
  std::string archiver_ = "C:\\DOS\\ARC ";
  std::string verb_ = "A ";
};

struct RunCase {
  const char* what;
  OperationId operation;
  std::vector<std::string> keys;
  std::string report;  // what the stand-in printed
};

const RunCase kRuns[] = {
    {"Melt", OperationId::Melt, {"C:\\DATA", "BACKUP"}, "report: E C:\\DATA\\BACKUP C:\\DATA\\"},
    {"Freeze *.*",
     OperationId::Freeze,
     {"C:\\DATA", "ALL", "*.*"},
     "report: A C:\\DATA\\ALL C:\\DATA\\*.*"},
};

TEST_F(FailedRunTest, AFailedRunWaitsWithItsReportOnScreen) {
  for (const RunCase& run : kRuns) {
    for (const char* end : {"1", "2", "kill"}) {
      // No key is queued for the pause, so input ends there, with the screen as it waits.
      EXPECT_THROW(Run(run.operation, run.keys, end), ports::InputEnded) << run.what << " " << end;
      EXPECT_EQ(Row(25), "PRESS ANY KEY TO CONTINUE") << run.what << " " << end;
      EXPECT_EQ(console_.screen.cursorRow(), 25);
      EXPECT_TRUE(Shows(run.report)) << run.what << " " << end;
      console_.screen.clearScreen();
    }
  }
}

TEST_F(FailedRunTest, ASuccessfulRunClearsAtOnce) {
  for (const RunCase& run : kRuns) {
    Run(run.operation, run.keys, "0");  // no key left: a pause would have ended input
    EXPECT_TRUE(Blank()) << run.what;
    EXPECT_TRUE(terminal_.keys.empty()) << run.what;
  }
}

// A key at the pause ends it and the screen is cleared, as after Test.
TEST_F(FailedRunTest, AKeyEndsThePause) {
  Run(OperationId::Melt, {"C:\\DATA", "BACKUP", "x"}, "3");
  EXPECT_TRUE(Blank());
}

}  // namespace
}  // namespace operations
