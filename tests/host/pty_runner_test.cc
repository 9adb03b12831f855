// The pseudo-terminal runner with real children: scrolling as a 25-row DOS screen, keys to a
// child reading a line, refusals to start, and children that misbehave.
#include "host/pty_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "host/signals.h"
#include "ports/failure.h"
#include "support/raised_code.h"
#include "support/run_program.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using testing_support::Alive;
using testing_support::RaisedCode;
using testing_support::RowText;
using testing_support::TempFolder;
using testing_support::WaitUntil;

namespace fs = std::filesystem;

ports::ProcessStart Shell(const std::string& script) {
  return ports::ProcessStart{"/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, {}};
}

// Input for the child through a real pipe, as the terminal's descriptor would deliver it.
class PipeHost : public CommandHost {
 public:
  PipeHost() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_ = fds[0];
    write_ = fds[1];
  }
  ~PipeHost() override {
    ::close(read_);
    if (write_ >= 0) ::close(write_);
  }
  int inputFd() const override { return read_; }
  std::string takePendingInput() override { return std::exchange(pending, {}); }
  void reapplyModes() noexcept override { ++reapplied; }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close() {
    ::close(write_);
    write_ = -1;
  }

  std::string pending;
  int reapplied = 0;

 private:
  int read_ = -1;
  int write_ = -1;
};

// Running and not a zombie waiting for whoever adopted it.
TEST(PtyRunner, SixtyLinesScrollTheWhole25RowScreen) {
  ports::ScreenImage image;
  image.at(2, 1) = ports::Cell{'P', 0x07};
  image.cursorRow = 3;
  image.cursorColumn = 1;
  testing_support::ScriptedTerminal display;
  PtyRunner runner;
  const ports::CursorPosition end =
      runner
          .run(Shell("i=1; while [ $i -le 60 ]; do echo line $i; i=$((i+1)); done"), image, display)
          .cursor;
  // Line k went to row 2 + k before scrolling; 60 lines end with the cursor on row 25, so the
  // screen scrolled 62 - 25 + 1 = 38 rows... row r now holds line r + 36.
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(RowText(image, row), "line " + std::to_string(row + 36)) << "row " << row;
  }
  EXPECT_EQ(RowText(image, 25), "");
  EXPECT_EQ(end, (ports::CursorPosition{25, 1}));
  EXPECT_GE(display.presents, 2);
  EXPECT_EQ(RowText(display.lastImage, 24), "line 60");
}

TEST(PtyRunner, OutputStartsAtTheCursorAndEndsMidRow) {
  ports::ScreenImage image;
  for (int column = 1; column <= 6; ++column) image.at(5, column) = ports::Cell{'>', 0x07};
  image.cursorRow = 5;
  image.cursorColumn = 7;
  testing_support::ScriptedTerminal display;
  PtyRunner runner;
  EXPECT_EQ(runner.run(Shell("printf 'abc'"), image, display).cursor,
            (ports::CursorPosition{5, 10}));
  EXPECT_EQ(RowText(image, 5), ">>>>>>abc");
}

TEST(PtyRunner, APendingWrapBecomesColumn81) {
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  PtyRunner runner;
  const std::string eighty(80, 'w');
  EXPECT_EQ(runner.run(Shell("printf '" + eighty + "'"), image, display).cursor,
            (ports::CursorPosition{1, 81}));
}

// The program's exit status comes back with the cursor; a signal that ends it is 128 + its
// number, so a killed program never reads as a success.
TEST(PtyRunner, ReturnsTheExitStatus) {
  struct Case {
    const char* script;
    int status;
  };
  const Case cases[] = {{"exit 0", 0},          {"printf x; exit 3", 3}, {"exit 255", 255},
                        {"kill -KILL $$", 137}, {"kill -TERM $$", 143},  {"kill -SEGV $$", 139}};
  for (const Case& test : cases) {
    ports::ScreenImage image;
    testing_support::ScriptedTerminal display;
    PtyRunner runner;
    EXPECT_EQ(runner.run(Shell(test.script), image, display).status, test.status) << test.script;
  }
}

TEST(PtyRunner, AChildReadingALineGetsTheTypedKeys) {
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  PipeHost host;
  host.pending = "hel";
  host.type("lo\r");
  PtyRunner runner(&host);
  runner.run(Shell("read answer; echo \"got:$answer\""), image, display);
  EXPECT_EQ(RowText(image, 1), "hello");  // the child's terminal echoes what it reads
  EXPECT_EQ(RowText(image, 2), "got:hello");
  EXPECT_EQ(host.reapplied, 1);
}

// However fast a child prints, the last frame the display gets is the screen after its end,
// cells and cursor.
TEST(PtyRunner, TheLastFrameIsTheFinalScreenAfterAFlood) {
  const char* const children[] = {
      "yes 'a line of plain text' | head -c 3000000; printf 'tail'",
      "i=0; while [ $i -lt 3000 ]; do printf '\\033[3%dm%d\\n' $((i % 8)) $i; i=$((i+1)); done",
      "yes 0123456789 | head -c 1000000; printf '%080d' 0",
      "yes 'then the emulation' | head -c 1000000; printf '\\033[3;5Hmoved\\033[K'",
  };
  for (const char* child : children) {
    ports::ScreenImage image;
    testing_support::ScriptedTerminal display;
    PtyRunner runner;
    const ports::CursorPosition end = runner.run(Shell(child), image, display).cursor;
    EXPECT_EQ(display.lastImage.cells, image.cells) << child;
    EXPECT_EQ(display.lastImage.cursorRow, end.row) << child;
    EXPECT_EQ(display.lastImage.cursorColumn, end.column) << child;
  }
}

// A display that answers the child's prompt once it has been shown: only output shown while
// the child still runs lets it end (head gives up after its bound otherwise).
class AnsweringDisplay : public testing_support::ScriptedTerminal {
 public:
  explicit AnsweringDisplay(PipeHost& host) : host_(host) {}
  void present(const ports::ScreenImage& image) noexcept override {
    ScriptedTerminal::present(image);
    if (!answered && RowText(image, 1) == "waiting") {
      answered = true;
      host_.type("go\r");
    }
  }
  bool answered = false;

 private:
  PipeHost& host_;
};

TEST(PtyRunner, OutputIsShownWhileTheChildWaits) {
  ports::ScreenImage image;
  PipeHost host;
  AnsweringDisplay display(host);
  PtyRunner runner(&host);
  runner.run(Shell("echo waiting; timeout --foreground 20 head -n 1; echo done"), image, display);
  EXPECT_TRUE(display.answered);
  EXPECT_EQ(RowText(image, 2), "go");  // the child's terminal echoes it, head prints it again
  EXPECT_EQ(RowText(image, 3), "go");
  EXPECT_EQ(RowText(image, 4), "done");
}

// Nothing in the program would resume a stopped child: Ctrl-Z is an ordinary character to it.
TEST(PtyRunner, CtrlZCannotStopTheChild) {
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  PipeHost host;
  host.type(
      "\x1a"
      "ok\r");
  PtyRunner runner(&host);
  runner.run(Shell("read answer; echo \"got:$answer\""), image, display);
  EXPECT_EQ(RowText(image, 2).substr(0, 4), "got:");
  EXPECT_NE(RowText(image, 2).find("ok"), std::string::npos);
}

TEST(PtyRunner, EndedInputGivesTheChildEndOfFile) {
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  PipeHost host;
  host.close();
  PtyRunner runner(&host);
  runner.run(Shell("if read answer; then echo read; else echo eof; fi"), image, display);
  EXPECT_EQ(RowText(image, 1), "eof");
}

TEST(PtyRunner, ProgramsThatCannotStartRaiseFiveAndLeaveTheScreen) {
  TempFolder temp;
  const fs::path plain = temp / "plain";
  std::ofstream(plain) << "not a program\n";
  const fs::path garbage = temp / "garbage";
  std::ofstream(garbage) << "\x7f"
                            "ELF garbage";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    std::string program;
    const char* why;
  };
  const Case cases[] = {
      {temp / "missing", "missing file"},
      {temp.path(), "a folder"},
      {plain.string(), "not executable"},
      {garbage.string(), "not a valid program"},
  };
  for (const Case& test : cases) {
    ports::ScreenImage image;
    image.at(1, 1) = ports::Cell{'S', 0x1F};
    image.cursorRow = 7;
    const ports::ScreenImage before = image;
    testing_support::ScriptedTerminal display;
    PtyRunner runner;
    EXPECT_EQ(RaisedCode([&] {
                runner.run(ports::ProcessStart{test.program, {}, {}, {}}, image, display);
              }),
              ports::codes::kIllegalFunctionCall)
        << test.why;
    EXPECT_EQ(image.cells, before.cells) << test.why;
    EXPECT_EQ(image.cursorRow, 7) << test.why;
    EXPECT_EQ(display.presents, 0) << test.why;
  }
}

TEST(PtyRunner, RunsInTheWorkingFolderWithTheEnvironmentGiven) {
  TempFolder temp;
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  PtyRunner runner;
  ports::ProcessStart start = Shell("pwd; echo \"$GREETING\"");
  start.environment.push_back("GREETING=hi there");
  start.workingFolder = temp.path();
  runner.run(start, image, display);
  EXPECT_EQ(RowText(image, 1), fs::canonical(temp.path()).string());
  EXPECT_EQ(RowText(image, 2), "hi there");
}

// Children that misbehave: each run returns and the grid stays in range.
TEST(PtyRunner, MisbehavingChildrenLeaveASaneGrid) {
  struct Case {
    const char* script;
    const char* lastText;  // expected somewhere on the screen
  };
  const Case cases[] = {
      {"yes 0123456789abcdefghijklmnopqrstuvwxyz0123456789 | head -c 10485760; echo; echo END",
       "END"},
      {"printf 'before'; kill -KILL $$", "before"},
      {"stty raw -echo; printf '\\033[?1049h\\033[?25l\\033[?1hraw'", "raw"},
      {"printf '\\377\\376\\300\\200ok\\342\\202'", "ok"},
      {"printf '\\033[999;999H\\033[5000Dedge\\033P???\\033\\\\\\033[38;5;300m'", "edge"},
      {"(trap '' HUP; sleep 2) & echo left", "left"},
  };
  for (const Case& test : cases) {
    ports::ScreenImage image;
    testing_support::ScriptedTerminal display;
    PtyRunner runner;
    const ports::CursorPosition end = runner.run(Shell(test.script), image, display).cursor;
    EXPECT_GE(end.row, 1) << test.script;
    EXPECT_LE(end.row, ports::kScreenRows) << test.script;
    EXPECT_GE(end.column, 1) << test.script;
    EXPECT_LE(end.column, ports::kScreenColumns + 1) << test.script;
    EXPECT_TRUE(testing_support::ScreenShows(image, test.lastText)) << test.script;
  }
}

// SIGTERM to the program while a child runs: the child's group is ended, then the program's
// own handling of the signal (the default: it ends; with the terminal's handlers in place, the
// terminal given back first, as their hook notes) follows.
int g_given_back_pipe = -1;

void NoteGivenBack() noexcept {
  [[maybe_unused]] const auto written = ::write(g_given_back_pipe, "g", 1);
}

TEST(PtyRunner, EndSignalsEndTheChildGroupFirst) {
  struct Case {
    int signalNumber;
    bool terminalHandlers;
  };
  for (const Case test :
       {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGTERM, true}, Case{SIGHUP, true}}) {
    const std::string which = "signal " + std::to_string(test.signalNumber) +
                              (test.terminalHandlers ? " with the terminal's handlers" : "");
    TempFolder temp;
    const fs::path pid_file = temp / "pid";
    int given_back[2];
    ASSERT_EQ(::pipe(given_back), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(given_back[0]);
      g_given_back_pipe = given_back[1];
      std::optional<SignalHandlers> handlers;
      if (test.terminalHandlers) handlers.emplace(SignalHooks{NoteGivenBack, nullptr});
      ports::ScreenImage image;
      testing_support::ScriptedTerminal display;
      PtyRunner runner;
      runner.run(Shell("trap '' HUP TERM; sleep 100 & echo $! > " + pid_file.string() +
                       ".tmp; mv " + pid_file.string() + ".tmp " + pid_file.string() + "; wait"),
                 image, display);
      ::_exit(0);
    }
    ::close(given_back[1]);
    WaitUntil([&] { return fs::exists(pid_file); }, 10s, 10ms);
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0) << which;
    ASSERT_TRUE(Alive(grandchild)) << which;
    ::kill(program, test.signalNumber);
    int status = 0;
    ASSERT_TRUE(testing_support::WaitForExit(program, status, 30s)) << which;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.signalNumber) << which;
    char note = 0;
    EXPECT_EQ(::read(given_back[0], &note, 1), test.terminalHandlers ? 1 : 0) << which;
    ::close(given_back[0]);
    // SIGKILL is delivered asynchronously: give the dying process a moment under load.
    WaitUntil([&] { return !Alive(grandchild); }, 5s, 10ms);
    EXPECT_FALSE(Alive(grandchild)) << which;
  }
}

// The runner is the one reader of the terminal's self-pipe while a child runs: a SIGINT sent to
// the program interrupts the child, as a Ctrl-C typed into its terminal would, and leaves no
// Ctrl-Break behind; a resize with no terminal to repaint waits for the terminal after the run.
// The child gives up on its own after a while, so a SIGINT that never reaches it fails the
// test rather than hanging it.
TEST(PtyRunner, ASigintInterruptsTheChildAndAResizeWaitsForTheTerminal) {
  SignalHandlers handlers(SignalHooks{});
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  PtyRunner runner;
  const ports::ProcessEnd end =
      runner.run(Shell("trap 'echo interrupted; exit 3' INT; kill -WINCH $PPID; kill -INT $PPID;"
                       " i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done;"
                       " echo not interrupted"),
                 image, display);
  EXPECT_EQ(RowText(image, 1), "^Cinterrupted");  // echoed as a typed Ctrl-C is
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(handlers.takeEvents(), (std::vector<SignalEvent>{SignalEvent::Resize}));
}

}  // namespace
}  // namespace host
