// The program under faults on a real terminal: SIGTERM and a closed terminal at the menu, in a
// line entry and while a child runs; a child that hangs until it is ended from outside; a
// SIGINT sent to the program while a child runs; a full disk under a settings save and under an
// archive's creation.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "e2e/e2e_support.h"
#include "e2e/release_support.h"
#include "e2e/tmux_session.h"
#include "support/small_disk.h"
#include "support/wait.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::SmallDisk;
using testing_support::WaitUntil;

constexpr const char* kDosSettings = "\"C:\\DOS\\LHARC \",\"A \"\r\n";

// A run of the program in a folder of its own with an archiver that hangs: a host program
// whose command line carries a marker no other process has, so the test can find it.
class FaultsE2e : public ::testing::Test {
 protected:
  FaultsE2e() {
    static int counter = 0;
    marker_ = "corvandelix-hang-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    root_.write("tools/HANG", "#!/bin/bash\nexec -a " + marker_ + " sleep 3600\n");
    fs::permissions(root_.path() + "/tools/HANG", fs::perms::owner_all);
    root_.write("work/KVOR.STP", "\"C:\\TOOLS\\HANG \",\"A \"\r\n");
    root_.write("work/ONE.TXT", "one\n");
  }
  ~FaultsE2e() override {
    // Nothing of a failed test may outlive it.
    for (int pid : ProcessesMatching(marker_)) ::kill(pid, SIGKILL);
  }

  // Starts the program in root/`folder`, the terminal's modes written before and after it;
  // C:\ is the test's root folder.
  void start(const std::string& folder = "work") {
    const std::string inner = "cd " + ShellQuote(folder) +
                              " && stty -g >../before.txt; sh -c 'echo $$ >../pid.txt; exec " +
                              ShellQuote(ProgramPath()) +
                              "' 2>../err.txt; echo $? >../status.txt; stty -g >../after.txt";
    session_ = std::make_unique<TmuxSession>(
        inner, root_.path(), 80, 25,
        std::vector<std::string>{"CORVANDELIX_MOUNTS=C:\\=" + root_.path() +
                                 ";C:\\DOS=" + DosFolder()});
  }
  int programPid() const {
    int pid = 0;
    WaitUntil([&] {
      std::ifstream in(root_.path() + "/pid.txt");
      return static_cast<bool>(in >> pid);
    });
    return pid;
  }
  bool childRunning() const { return !ProcessesMatching(marker_).empty(); }
  bool childGone() const {
    return WaitUntil([&] { return ProcessesMatching(marker_).empty(); });
  }
  bool waitForMenu() const { return session_->waitForRow(17, kMenuRows[10]); }
  // "-" at the next file prompt, then E at the menu: the program ends with status 0.
  void leaveFreezeAndExit() const {
    session_->type("-");
    session_->sendKeys("Enter");
    ASSERT_TRUE(waitForMenu()) << session_->dump();
    session_->type("E");
    ASSERT_EQ(session_->waitForExit(), 0) << session_->dump();
  }
  // Freeze of the current folder up to the archiver's run of the first file.
  void freezeOneFile(const std::string& archive = "HUNG",
                     const std::string& file = "ONE.TXT") const {
    session_->type("F");
    ASSERT_TRUE(session_->waitForRow(3, "PATH:")) << session_->dump();
    session_->type(".");
    session_->sendKeys("Enter");
    ASSERT_TRUE(session_->waitForRow(8, "DESIRED NAME OF ARCHIVE:")) << session_->dump();
    session_->type(archive);
    session_->sendKeys("Enter");
    ASSERT_TRUE(session_->waitForRow(9, "FILE # 1 :(FILENAME OR *.*)")) << session_->dump();
    session_->type(file);
    session_->sendKeys("Enter");
  }

  TempFolder root_;
  std::string marker_;
  std::unique_ptr<TmuxSession> session_;
};

enum class Moment { Menu, LineEntry, ChildRunning };

struct FaultCase {
  const char* name;
  Moment moment;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class EndingFault : public FaultsE2e, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Brings the program to the moment of the case.
  void reachMoment() {
    start();
    ASSERT_TRUE(waitForMenu()) << session_->dump();
    switch (GetParam().moment) {
      case Moment::Menu:
        break;
      case Moment::LineEntry:
        session_->type("F");
        ASSERT_TRUE(session_->waitForRow(3, "PATH:")) << session_->dump();
        session_->type("C:\\HALF");
        ASSERT_TRUE(session_->waitForRow(3, "PATH: C:\\HALF")) << session_->dump();
        break;
      case Moment::ChildRunning:
        ASSERT_NO_FATAL_FAILURE(freezeOneFile());
        ASSERT_TRUE(WaitUntil([&] { return childRunning(); })) << session_->dump();
        break;
    }
  }
};

const FaultCase kMoments[] = {
    {"AtTheMenu", Moment::Menu},
    {"InALineEntry", Moment::LineEntry},
    {"WhileAChildRuns", Moment::ChildRunning},
};

TEST_P(EndingFault, SigtermEndsTheProgramAndTheChildAndRestoresTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(reachMoment());
  const int pid = programPid();
  ASSERT_GT(pid, 0);
  const auto screenBefore = session_->capture();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(session_->waitForExit(), 0) << session_->dump();
  EXPECT_EQ(root_.read("status.txt"), "143\n");  // ended by the signal itself
  EXPECT_TRUE(childGone());
  EXPECT_NE(root_.read("before.txt"), "");
  EXPECT_EQ(root_.read("after.txt"), root_.read("before.txt"));
  // The screen is left as it was: the rows the program drew are still there.
  const auto screenAfter = session_->capture();
  for (std::size_t row = 0; row < 9; ++row) {
    EXPECT_EQ(screenAfter.at(row), screenBefore.at(row)) << "row " << row + 1;
  }
}

TEST_P(EndingFault, AClosedTerminalEndsTheProgramAndTheChild) {
  ASSERT_NO_FATAL_FAILURE(reachMoment());
  const int pid = programPid();
  ASSERT_GT(pid, 0);
  session_->kill();
  EXPECT_TRUE(WaitUntil([&] { return !testing_support::Alive(pid); }));
  EXPECT_TRUE(childGone());
}

INSTANTIATE_TEST_SUITE_P(Moments, EndingFault, ::testing::ValuesIn(kMoments),
                         [](const auto& moment) { return std::string(moment.param.name); });

TEST_F(FaultsE2e, AHungChildEndedFromOutsideGivesTheConsoleBack) {
  start();
  ASSERT_TRUE(waitForMenu()) << session_->dump();
  ASSERT_NO_FATAL_FAILURE(freezeOneFile());
  ASSERT_TRUE(WaitUntil([&] { return childRunning(); })) << session_->dump();
  // Keys typed while the child runs are the child's; the menu program waits.
  EXPECT_EQ(session_->waitForExit(300ms), -1);
  for (int pid : ProcessesMatching(marker_)) ::kill(pid, SIGTERM);
  EXPECT_TRUE(childGone());
  ASSERT_TRUE(session_->waitForRow(10, "FILE # 2 :(FILENAME OR *.*)")) << session_->dump();
  EXPECT_EQ(session_->cursor(), std::make_pair(10, 29));
  ASSERT_NO_FATAL_FAILURE(leaveFreezeAndExit());
  EXPECT_EQ(root_.read("status.txt"), "0\n");
  EXPECT_EQ(root_.read("after.txt"), root_.read("before.txt"));
  EXPECT_EQ(root_.read("err.txt"), "");
}

// A SIGINT sent to the program from outside while the archiver runs is the archiver's, as a
// Ctrl-C typed into its terminal would be; the pause after the failed run still waits for a key.
TEST_F(FaultsE2e, ASigintWhileAChildRunsInterruptsItAndThePauseWaits) {
  start();
  ASSERT_TRUE(waitForMenu()) << session_->dump();
  ASSERT_NO_FATAL_FAILURE(freezeOneFile("HUNG", "*.*"));
  ASSERT_TRUE(WaitUntil([&] { return childRunning(); })) << session_->dump();
  const int pid = programPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_TRUE(childGone());
  ASSERT_TRUE(session_->waitForText("PRESS ANY KEY TO CONTINUE")) << session_->dump();
  EXPECT_EQ(session_->waitForExit(300ms), -1);
  EXPECT_TRUE(session_->waitForText("PRESS ANY KEY TO CONTINUE")) << session_->dump();
  EXPECT_FALSE(session_->waitForText("*Break*", 0ms)) << session_->dump();
  session_->type("k");
  ASSERT_TRUE(waitForMenu()) << session_->dump();
  session_->type("E");
  ASSERT_EQ(session_->waitForExit(), 0) << session_->dump();
  EXPECT_EQ(root_.read("after.txt"), root_.read("before.txt"));
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FaultsE2e, ASettingsSaveOnAFullDiskEndsWith61AndKeepsTheOldFile) {
  SmallDisk disk(root_.path() + "/disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  root_.write("disk/KVOR.STP", kDosSettings);
  disk.fill();
  start("disk");
  ASSERT_TRUE(waitForMenu()) << session_->dump();
  session_->type("S");
  ASSERT_TRUE(session_->waitForRow(1, "WHERE IS LHARC LOCATED: (EX. C:\\DOS)?"))
      << session_->dump();
  session_->type("C:\\TOOLS");
  session_->sendKeys("Enter");
  ASSERT_TRUE(session_->waitForRow(1, "DELETE ORIGINAL FILES AFTER COMPRESSING (Y/N):"))
      << session_->dump();
  session_->type("Y");
  ASSERT_EQ(session_->waitForExit(), 0) << session_->dump();
  EXPECT_EQ(root_.read("status.txt"), "61\n");
  EXPECT_NE(root_.read("err.txt").find("(code 61)"), std::string::npos) << root_.read("err.txt");
  EXPECT_EQ(root_.read("disk/KVOR.STP"), kDosSettings);
  // No half-written file is left beside it.
  EXPECT_EQ(Names(root_.path() + "/disk"), (std::vector<std::string>{"FILLER", "KVOR.STP"}));
  EXPECT_EQ(root_.read("after.txt"), root_.read("before.txt"));
}

TEST_F(FaultsE2e, AnArchiveOnAFullDiskIsReportedAndTheProgramGoesOn) {
  SmallDisk disk(root_.path() + "/disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  // Freezing with "M " would delete the original: it must stay when the archive fails.
  root_.write("disk/KVOR.STP", "\"C:\\DOS\\LHARC \",\"M \"\r\n");
  std::mt19937 random(7);
  std::string noise(24 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  root_.write("disk/NOISE.BIN", noise);
  disk.fill();
  start("disk");
  ASSERT_TRUE(waitForMenu()) << session_->dump();
  ASSERT_NO_FATAL_FAILURE(freezeOneFile("FULL", "NOISE.BIN"));
  ASSERT_TRUE(session_->waitForText("FILE # 2 :(FILENAME OR *.*)")) << session_->dump();
  const std::string screen = session_->dump();
  EXPECT_NE(screen.find("Creating archive : '.\\FULL.LZH'"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Disk full"), std::string::npos) << screen;
  EXPECT_EQ(root_.read("disk/NOISE.BIN"), noise);
  EXPECT_EQ(Names(root_.path() + "/disk"),
            (std::vector<std::string>{"FILLER", "KVOR.STP", "NOISE.BIN"}));
  ASSERT_NO_FATAL_FAILURE(leaveFreezeAndExit());
  EXPECT_EQ(root_.read("status.txt"), "0\n");
}

}  // namespace
}  // namespace e2e
