// The operations with the real interpreter run through the command runner on a pseudo-terminal.
// A failed Melt or "*.*" Freeze is shown: with a real archiver stand-in, a run whose status is
// not 0 waits with "PRESS ANY KEY TO CONTINUE" on row 25, the archiver's report still on screen;
// a run that succeeds clears the screen at once. With the real archiver, a Freeze that deletes
// moves exactly the file named, blanks and long names included, and is one writer of an archive
// like any other: it waits for the one before it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/command_runner.h"
#include "host/pty_runner.h"
#include "operations/archive_operations.h"
#include "support/run_program.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace operations {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Finish;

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

  std::string Row(int row) const { return testing_support::RowText(console_.screen.image(), row); }
  bool Blank() const { return testing_support::ScreenBlank(console_.screen.image()); }
  bool Shows(const std::string& text) const {
    return testing_support::ScreenShows(console_.screen.image(), text);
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

// The real archiver beside the interpreter, so it gets the words of a line as typed.
class RealArchiverTest : public FailedRunTest {
 protected:
  RealArchiverTest() {
    const fs::path root = folder_.path();
    fs::copy_file(CORVANDELIX_BUILD_DIR "/dos/LHARC", root / "DOS/LHARC");
    archiver_ = "C:\\DOS\\LHARC ";
    verb_ = "M ";
  }

  // The member names of an archive, as a peer reads them.
  std::vector<std::string> Members(const std::string& archive) {
    const auto listed = testing_support::RunShell("bsdtar -tf '" + (folder_ / archive) + "'");
    EXPECT_EQ(listed.status, 0) << archive;
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
};

struct NameCase {
  const char* what;
  const char* folder;             // the host folder of the file, below C:\ (the current folder)
  std::vector<std::string> keys;  // the folder, the archive and the file as typed
  const char* file;               // the host name of the file meant
  const char* archive;            // the archive's host path
};

// Each folder also holds notes.txt, as the current folder does: a name split at its blank
// would move that one instead.
TEST_F(RealArchiverTest, AFreezeThatDeletesMovesExactlyTheFileNamed) {
  const NameCase cases[] = {
      {"quoted",
       "T/SRC",
       {"C:\\T\\SRC", "ARCH", "\"Meeting notes.txt\""},
       "Meeting notes.txt",
       "T/SRC/ARCH.LZH"},
      {"unquoted",
       "T/TWO",
       {"C:\\T\\TWO", "ARCH", "Meeting notes.txt"},
       "Meeting notes.txt",
       "T/TWO/ARCH.LZH"},
      {"blanks in the folder and the archive",
       "My Dir",
       {"\"C:\\My Dir\"", "\"My Archive\"", "\"Meeting notes.txt\""},
       "Meeting notes.txt",
       "My Dir/MY ARCHIVE.LZH"},
      {"a long name",
       "T/LONG",
       {"C:\\T\\LONG", "ARCH", "verylongname.txt"},
       "verylongname.txt",
       "T/LONG/ARCH.LZH"},
  };
  folder_.write("notes.txt", "current folder\n");
  for (const NameCase& c : cases) {
    const std::string folder = c.folder;
    folder_.write(folder + "/" + c.file, "meant\n");
    folder_.write(folder + "/notes.txt", "neighbour\n");
    std::vector<std::string> keys = c.keys;
    keys.push_back("-");
    Run(OperationId::Freeze, keys, "0");
    EXPECT_FALSE(fs::exists(folder_ / (folder + "/" + c.file))) << c.what;
    EXPECT_EQ(Members(c.archive), std::vector<std::string>{c.file}) << c.what;
    EXPECT_EQ(folder_.read(folder + "/notes.txt"), "neighbour\n") << c.what;
    EXPECT_EQ(folder_.read("notes.txt"), "current folder\n") << c.what;
  }
}

// The archive and its folder with blanks, through Melt, View and Test as well.
TEST_F(RealArchiverTest, TheOtherOperationsReachAnArchiveInAFolderWithABlank) {
  folder_.write("My Dir/Meeting notes.txt", "meant\n");
  const std::vector<std::string> names{"\"C:\\My Dir\"", "\"My Archive\""};
  std::vector<std::string> freeze = names;
  freeze.insert(freeze.end(), {"\"Meeting notes.txt\"", "-"});
  Run(OperationId::Freeze, freeze, "0");
  ASSERT_EQ(Members("My Dir/MY ARCHIVE.LZH"), std::vector<std::string>{"Meeting notes.txt"});
  // No key is queued for the pauses of View and Test, so input ends there with the report on
  // screen; a failed Melt would wait, and end the input, too.
  EXPECT_THROW(Run(OperationId::View, names, "0"), ports::InputEnded);
  EXPECT_TRUE(Shows("Meeting notes.txt")) << Row(1);
  EXPECT_THROW(Run(OperationId::TestArchive, names, "0"), ports::InputEnded);
  EXPECT_TRUE(Shows("Tested")) << Row(1);
  ASSERT_FALSE(fs::exists(folder_ / "My Dir/Meeting notes.txt"));  // moved by "M "
  Run(OperationId::Melt, names, "0");
  EXPECT_EQ(folder_.read("My Dir/Meeting notes.txt"), "meant\n");
}

// A name of blanks typed in quotes names no file: split off, it left the folder itself to the
// archiver, which moved every file of it.
TEST_F(RealArchiverTest, AQuotedNameOfBlanksMovesNothing) {
  folder_.write("T/notes.txt", "neighbour\n");
  folder_.write("T/other.txt", "other\n");
  Run(OperationId::Freeze, {"C:\\T", "ARCH", "\"   \"", "-"}, "0");
  EXPECT_EQ(folder_.read("T/notes.txt"), "neighbour\n");
  EXPECT_EQ(folder_.read("T/other.txt"), "other\n");
}

// A key at the pause ends it and the screen is cleared, as after Test.
TEST_F(FailedRunTest, AKeyEndsThePause) {
  Run(OperationId::Melt, {"C:\\DATA", "BACKUP", "x"}, "3");
  EXPECT_TRUE(Blank());
}

// How many runs wait for the lock of the file `inode`: /proc/locks lists each waiter with
// "->" before it and the file as device:inode.
int WaitersOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  int waiters = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) ++waiters;
  }
  return waiters;
}

// Another archiver run and Freeze's own wait together while a third holds the archive; once it
// is let go, each adds to what the one before it left: every file of both is in the archive,
// and every file deleted is in it.
TEST_F(RealArchiverTest, AFreezeWithDeleteWaitsForAnotherWriterAndLosesNothing) {
  const fs::path root = folder_.path();
  testing_support::WriteFile(root / "OTHER/OLD.TXT", "old\n");
  testing_support::WriteFile(root / "OTHER/B.TXT", "b\n");
  const std::string lharc = (root / "DOS/LHARC").string();
  // Started as the menu starts it, with the menu's drives.
  const auto lharc_run = [&](const std::vector<std::string>& words) {
    std::vector<std::string> argv{lharc};
    argv.insert(argv.end(), words.begin(), words.end());
    return testing_support::StartProgram(argv, root, {},
                                         {{"CORVANDELIX_MOUNTS", mounts_.format()}});
  };
  ASSERT_EQ(Finish(lharc_run({"a", "C:\\DATA\\ALL", "C:\\OTHER\\OLD.TXT"})).status, 0);

  const fs::path archive = root / "DATA/ALL.LZH";
  int held = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat info {};
  ASSERT_EQ(::fstat(held, &info), 0);
  testing_support::Started other = lharc_run({"m", "C:\\DATA\\ALL", "C:\\OTHER\\B.TXT"});
  bool both_waited = false;
  std::thread holder([&] {
    both_waited = testing_support::WaitUntil([&] { return WaitersOn(info.st_ino) == 2; }, 20s);
    ::close(held);
  });
  Run(OperationId::Freeze, {"C:\\DATA", "ALL", "*.*"}, "0");
  holder.join();
  EXPECT_TRUE(both_waited);
  const testing_support::Result other_run = Finish(other);
  EXPECT_EQ(other_run.status, 0) << other_run.out << other_run.err;
  EXPECT_NE(other_run.out.find("waiting for another LHARC to finish"), std::string::npos)
      << other_run.out;
  EXPECT_TRUE(Blank()) << "the Freeze succeeded";

  ASSERT_EQ(Finish(lharc_run({"x", "C:\\DATA\\ALL", "C:\\OUT\\"})).status, 0);
  std::vector<std::string> members;
  for (const auto& entry : fs::directory_iterator(root / "OUT"))
    members.push_back(entry.path().filename().string());
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"A.TXT", "B.TXT", "BACKUP.LZH", "OLD.TXT"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "DATA"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"ALL.LZH"});
  EXPECT_FALSE(fs::exists(root / "OTHER/B.TXT"));
  EXPECT_TRUE(fs::exists(root / "OTHER/OLD.TXT"));
}

}  // namespace
}  // namespace operations
