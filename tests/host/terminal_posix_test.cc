// The real terminal on a real pseudo-terminal: raw mode, Ctrl-C as a key, SIGINT as
// Ctrl-Break, the start cursor query, resize, suspend, the ending signals, the signals while a
// child runs on it, and the mode for input and output that are not terminals.
#include "host/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "host/pty_child.h"
#include "host/pty_runner.h"
#include "host/pty_session.h"
#include "host/signals.h"
#include "support/wait.h"

namespace {

using host::PosixTerminal;
using ports::Key;
using testing_support::Deadline;

// A safety net against a hung child, not a measure of speed.
constexpr auto kDeadline = std::chrono::seconds(10);

// Flattens the flag words and VMIN/VTIME into one hex string, so two states compare with == and a
// mismatch prints both. Speeds and the other control characters are left out of the comparison.
std::string Modes(const termios& t) {
  std::ostringstream out;
  out << std::hex << t.c_iflag << ' ' << t.c_oflag << ' ' << t.c_lflag << ' ' << t.c_cflag << ' '
      << int{t.c_cc[VMIN]} << ' ' << int{t.c_cc[VTIME]};
  return out.str();
}

// Works on either end of a pseudo-terminal: on Linux, tcgetattr on the master returns the modes
// set on the slave. That lets the tests watch the child's modes from outside, even after it has
// exited.
std::string ModesOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return Modes(t);
}

// Continues after short writes and EINTR. Any other error drops the rest silently, so a failed
// write shows up as a report or key that never arrives.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Lines the child sends back on a pipe.
struct Reporter {
  int fd;
  void operator()(const std::string& line) const { WriteAll(fd, line + "\n"); }
};

std::string Describe(const Key& key) {
  std::ostringstream out;
  out << key;
  return out.str();
}

// A child process whose standard input and output are the slave of a new pseudo-terminal;
// the test holds the master.
class PtyChild {
 public:
  explicit PtyChild(const std::function<void(Reporter)>& body, unsigned short rows = 25,
                    unsigned short columns = 80) {
    // Reports travel on a pipe of their own so that they never mix with the screen output on the
    // pseudo-terminal. It has to exist before the fork for both processes to hold it.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    winsize size{rows, columns, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(pipe_fds[0]);
      // SIGQUIT dumps core by default, and one test ends the child with it.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      try {
        body(Reporter{pipe_fds[1]});
      } catch (...) {
        Reporter{pipe_fds[1]}("exception");
      }
      // Leaves without running exit handlers or flushing stdio buffers, which are copies inherited
      // from the test process.
      _exit(0);
    }
    // The parent's copy of the write end must go, or read would never see the end of the pipe and
    // report() would sit out its deadline after the child has ended.
    close(pipe_fds[1]);
    reports_ = pipe_fds[0];
  }
  ~PtyChild() {
    // A failed ASSERT leaves a test with the child still running, so it is killed and reaped here.
    // The checks matter: after a failed fork pid_ is -1, which kill takes as every process it may
    // signal, and a reaped pid may already belong to another process.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(reports_);
  }

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  void type(std::string_view bytes) { WriteAll(master_, bytes); }

  // Reads the terminal's output until it holds `needle` after `from`; false at the deadline.
  bool outputHas(std::string_view needle, std::size_t from = 0) {
    const Deadline deadline(kDeadline);
    // output_ is never trimmed, and each pass searches again from `from`, so a needle split
    // between two reads is still found. Callers pass an earlier output().size() to ignore what was
    // painted before.
    while (output_.find(needle, from) == std::string::npos) {
      if (!readSome(master_, output_, deadline)) return false;
    }
    return true;
  }
  const std::string& output() const { return output_; }

  // The child's next report line ("" at the deadline or when it has closed the pipe).
  std::string report() {
    const Deadline deadline(kDeadline);
    std::size_t end;
    // One read can bring several lines. With "start 7 12\ninteractive yes\n" buffered, this call
    // returns "start 7 12" and the next finds the other line without reading.
    while ((end = reported_.find('\n')) == std::string::npos) {
      if (!readSome(reports_, reported_, deadline)) return "";
    }
    std::string line = reported_.substr(0, end);
    reported_.erase(0, end + 1);
    return line;
  }

  int wait(int options = 0) {
    int status = 0;
    waitpid(pid_, &status, options);
    if (!(options & WUNTRACED) || !WIFSTOPPED(status)) reaped_ = true;
    return status;
  }
  // The status once the child has ended; none when it still ran at the deadline (it is killed).
  std::optional<int> end() {
    int status = 0;
    const bool ended = testing_support::WaitForExit(pid_, status, kDeadline);
    reaped_ = true;
    if (!ended) return std::nullopt;
    return status;
  }

  // Everything left in the terminal's output once the child has gone.
  void drainOutput() {
    // Ends when readSome fails: on Linux, reading the master gives an error once the slave is
    // closed everywhere and the queued output has been read.
    while (readSome(master_, output_, Deadline(kDeadline))) {
    }
  }

 private:
  static bool readSome(int fd, std::string& into, const Deadline& deadline) {
    const int left = deadline.millisecondsLeft();
    // Checked before poll, which would take a negative timeout as waiting for ever.
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int reports_ = -1;
  bool reaped_ = false;
  std::string output_;
  std::string reported_;
};

// The screen the child shows: "hello screen" on row 1, the cursor (where a child run on the
// terminal starts its output) on row 2.
ports::ScreenImage HelloScreen() {
  ports::ScreenImage image;
  const std::string hello = "hello screen";
  for (std::size_t i = 0; i < hello.size(); ++i) {
    image.at(1, static_cast<int>(i) + 1).character = static_cast<std::uint8_t>(hello[i]);
  }
  image.cursorRow = 2;
  image.cursorColumn = 1;
  return image;
}

// The child's side of most tests: open the terminal, present a screen, report every key
// until "q", then close the terminal and report whether the modes came back.
void KeyLoop(Reporter report) {
  const std::string before = ModesOf(STDIN_FILENO);
  report("before " + before);
  {
    PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
    const ports::CursorPosition start = terminal.startCursor();
    report("start " + std::to_string(start.row) + " " + std::to_string(start.column));
    report(std::string("interactive ") + (terminal.interactive() ? "yes" : "no"));
    terminal.present(HelloScreen());
    report("ready");
    bool done = false;
    try {
      while (!done) {
        terminal.waitForInput();
        while (auto key = terminal.takeKey()) {
          report("key " + Describe(*key));
          if (*key == Key::Character('q')) done = true;
        }
      }
    } catch (const ports::InputEnded&) {
      report("input ended");
    }
  }
  report(std::string("restored ") + (ModesOf(STDIN_FILENO) == before ? "yes" : "no"));
}

TEST(PosixTerminalPty, RawModeKeysBreakAndRestore) {
  PtyChild child(KeyLoop);
  const std::string before = child.report();
  // The answer is typed only once the query has been seen. "\x1b[7;12R" means row 7, column 12,
  // which the child reports as "start 7 12".
  ASSERT_TRUE(child.outputHas("\x1b[6n"));
  child.type("\x1b[7;12R");
  EXPECT_EQ(child.report(), "start 7 12");
  EXPECT_EQ(child.report(), "interactive yes");
  EXPECT_EQ(child.report(), "ready");
  EXPECT_TRUE(child.outputHas("hello screen"));
  EXPECT_TRUE(child.outputHas("\x1b[?2004h"));
  EXPECT_TRUE(child.outputHas("\x1b[?1036h"));

  termios raw{};
  tcgetattr(child.master(), &raw);
  // With ISIG off, the byte 3 typed below arrives as a key, while a SIGINT sent with kill is
  // reported as Break.
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

  child.type("\x03");
  EXPECT_EQ(child.report(), "key Char(3)");
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.report(), "key Break");
  child.type("\x1a\x1c");  // Ctrl-Z and Ctrl-\ are keys too, not signals
  EXPECT_EQ(child.report(), "key Char(26)");
  EXPECT_EQ(child.report(), "key Char(28)");
  // Ctrl-Left as an escape sequence gives extended code 115; the two bytes C3 A9 are one UTF-8
  // character, é, which is 130 in code page 437.
  child.type("\x1b[1;5D\xc3\xa9");
  EXPECT_EQ(child.report(), "key Ext(115)");
  EXPECT_EQ(child.report(), "key Char(130)");
  // A lone Escape is also how sequences begin, so its report is awaited before "q" is typed; sent
  // together, the two could be read as one key.
  child.type("\x1b");
  EXPECT_EQ(child.report(), "key Char(27)");
  child.type("q");
  EXPECT_EQ(child.report(), "key Char(113)");
  EXPECT_EQ(child.report(), "restored yes");
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  child.drainOutput();
  const std::string& out = child.output();
  // Searching from the last painted screen makes sure that the cursor is shown after it; an
  // earlier show does not count.
  EXPECT_NE(out.find("\x1b[?25h", out.rfind("hello screen")), std::string::npos);
  EXPECT_NE(out.find("\x1b[?2004l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?1036l"), std::string::npos);
  // substr(7) cuts off "before ".
  EXPECT_EQ(ModesOf(child.master()), before.substr(7));
}

TEST(PosixTerminalPty, NoAnswerToTheCursorQueryStartsAtTheTop) {
  PtyChild child(KeyLoop);
  child.report();
  // Nothing is typed in answer, so the terminal has to give up by itself, within the deadline of
  // report().
  EXPECT_EQ(child.report(), "start 1 1");
  child.type("q");
}

TEST(PosixTerminalPty, EndingSignalsRestoreTheTerminalAndEnd) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    PtyChild child(KeyLoop);
    const std::string before = child.report().substr(7);
    child.type("\x1b[3;4R");
    ASSERT_EQ(child.report(), "start 3 4") << sig;
    child.report();
    ASSERT_EQ(child.report(), "ready") << sig;
    // Without this, the equality after the signal would also hold for a terminal that never
    // changed the modes.
    EXPECT_NE(ModesOf(child.master()), before) << sig;
    kill(child.pid(), sig);
    const int status = child.wait();
    // The child must die of the signal itself rather than exit with a code, so that its parent
    // sees the real cause.
    EXPECT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(ModesOf(child.master()), before) << sig;
    child.drainOutput();
    const std::string& out = child.output();
    const std::size_t screen = out.rfind("hello screen");
    EXPECT_NE(out.find("\x1b[?25h", screen), std::string::npos) << sig;
    EXPECT_NE(out.find("\x1b[?2004l", screen), std::string::npos) << sig;
  }
}

TEST(PosixTerminalPty, ResizeRepaintsEverythingWithTheNotice) {
  PtyChild child(KeyLoop);
  child.report();
  child.type("\x1b[1;1R");
  child.report();
  child.report();
  ASSERT_EQ(child.report(), "ready");
  ASSERT_TRUE(child.outputHas("hello screen"));
  const std::size_t first = child.output().size();
  winsize narrow{30, 60, 0, 0};  // room for the notice below the screen
  // Setting the size on the master makes the kernel send SIGWINCH to the foreground process group.
  ioctl(child.master(), TIOCSWINSZ, &narrow);
  EXPECT_TRUE(child.outputHas(host::Renderer::kSmallNotice, first));
  EXPECT_TRUE(child.outputHas("hello screen", first));
  const std::size_t second = child.output().size();
  winsize large{30, 100, 0, 0};
  ioctl(child.master(), TIOCSWINSZ, &large);
  EXPECT_TRUE(child.outputHas("hello screen", second));
  child.type("q");
  EXPECT_EQ(child.report(), "key Char(113)");
  EXPECT_EQ(child.report(), "restored yes");
}

// Stop signals to an orphaned process group are discarded, so the terminal runs here in a
// job of its own under a parent in the same session, as under a shell.
void KeyLoopAsJob(Reporter report) {
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    // A background process that changes the terminal modes is stopped by SIGTTOU, so the job waits
    // until the parent has put it in the foreground.
    if (!testing_support::WaitUntil([] { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }, kDeadline,
                                    std::chrono::milliseconds(1))) {
      _exit(1);
    }
    KeyLoop(report);
    _exit(0);
  }
  // Both processes make this call, so the group exists before tcsetpgrp whichever of them runs
  // first.
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  report("job " + std::to_string(job));
  int status = 0;
  // WUNTRACED makes waitpid return for stops as well. A resume is not reported, so after "stopped"
  // the loop blocks until the job stops again or ends.
  while (waitpid(job, &status, WUNTRACED) == job) {
    if (!WIFSTOPPED(status)) break;
    report("stopped");
  }
}

TEST(PosixTerminalPty, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
  PtyChild child(KeyLoopAsJob);
  // The signals below go to the job, not to child.pid(), which is its parent.
  const pid_t job = std::stoi(child.report().substr(4));
  const std::string before = child.report().substr(7);
  child.type("\x1b[1;1R");
  child.report();
  child.report();
  ASSERT_EQ(child.report(), "ready");
  ASSERT_TRUE(child.outputHas("hello screen"));
  const std::string raw = ModesOf(child.master());
  kill(job, SIGTSTP);
  // This line is sent only after waitpid saw the stop, so the modes read next are those the job
  // left behind.
  ASSERT_EQ(child.report(), "stopped");
  EXPECT_EQ(ModesOf(child.master()), before);
  EXPECT_TRUE(child.outputHas("\x1b[?25h"));
  const std::size_t mark = child.output().size();
  kill(job, SIGCONT);
  EXPECT_TRUE(child.outputHas("hello screen", mark));  // repainted
  EXPECT_EQ(ModesOf(child.master()), raw);
  child.type("q");
  EXPECT_EQ(child.report(), "key Char(113)");
  EXPECT_EQ(child.report(), "restored yes");
}

// A child run on the terminal, as the menu runs one.
ports::ProcessStart Shell(const std::string& script) {
  return ports::ProcessStart{"/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, {}};
}

// The child's side: a run of `script` on the terminal, its status reported, then the keys as in
// KeyLoop until "q".
void RunThenKeys(const std::string& script, Reporter report) {
  PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
  ports::ScreenImage image = HelloScreen();
  terminal.present(image);
  host::PtyRunner runner(&terminal);
  report("status " + std::to_string(runner.run(Shell(script), image, terminal).status));
  for (;;) {
    terminal.waitForInput();
    while (auto key = terminal.takeKey()) {
      report("key " + Describe(*key));
      if (*key == Key::Character('q')) return;
    }
  }
}

// A SIGTERM that arrives while the child is being started, before the screen is first shown
// for the run, still ends the child and then the program, though the screen reads the same
// self-pipe.
TEST(PosixTerminalPty, ASigtermWhileAChildStartsEndsTheRunAndTheProgram) {
  PtyChild child([](Reporter report) {
    const std::string before = ModesOf(STDIN_FILENO);
    report("before " + before);
    PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
    ports::ScreenImage image = HelloScreen();
    terminal.present(image);
    {
      host::HeldEndSignals end_signals;
      raise(SIGTERM);
      host::PtyChild started(Shell("read line"));
      host::PtySession(started, end_signals, &terminal, image, terminal).run();
    }
    report("still running");
  });
  const std::string before = child.report().substr(7);
  child.type("\x1b[1;1R");
  const std::optional<int> status = child.end();
  ASSERT_TRUE(status.has_value()) << "the program kept running";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_EQ(ModesOf(child.master()), before);
  EXPECT_EQ(child.report(), "");
}

// A SIGINT sent to the program while a child runs is the child's, as a Ctrl-C typed into the
// terminal would be; no Ctrl-Break stays queued for the next wait for a key. The child gives up
// after a while on its own, so a SIGINT that never reaches it fails the test, not the suite.
TEST(PosixTerminalPty, ASigintWhileAChildRunsInterruptsItAndQueuesNoBreak) {
  PtyChild child([](Reporter report) {
    RunThenKeys(
        "trap 'exit 3' INT; echo child-ready; i=0;"
        " while [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done",
        report);
  });
  child.type("\x1b[1;1R");
  ASSERT_TRUE(child.outputHas("child-ready"));
  kill(child.pid(), SIGINT);
  EXPECT_EQ(child.report(), "status 3");
  child.type("q");
  EXPECT_EQ(child.report(), "key Char(113)");
}

// While a child runs, every change of the terminal's size clears and repaints the whole
// screen at once, also the change back to the size it had: the terminal may have reflowed or
// cut the rows meanwhile.
TEST(PosixTerminalPty, AResizeWhileAChildRunsRepaintsEverything) {
  PtyChild child([](Reporter report) { RunThenKeys("echo child-ready; read line", report); });
  child.type("\x1b[1;1R");
  ASSERT_TRUE(child.outputHas("child-ready"));
  for (const int columns : {60, 80}) {
    const std::size_t mark = child.output().size();
    winsize size{25, static_cast<unsigned short>(columns), 0, 0};
    ioctl(child.master(), TIOCSWINSZ, &size);
    ASSERT_TRUE(child.outputHas("\x1b[2J", mark)) << columns << " columns";
    EXPECT_TRUE(child.outputHas("hello screen", mark)) << columns << " columns";
    EXPECT_TRUE(child.outputHas("child-ready", mark)) << columns << " columns";
  }
  child.type("\r");
  EXPECT_EQ(child.report(), "status 0");
  child.type("q");
  EXPECT_EQ(child.report(), "key Char(113)");
}

// Not a terminal: keys from a pipe, escape sequences to a pipe, and the end of the input.
TEST(PosixTerminalPipes, ScriptedInputEndsWithInputEnded) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  // Non-blocking, so that the read at the end fails the test instead of hanging when nothing was
  // written.
  ASSERT_EQ(pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  WriteAll(input[1], "ab\x1b[A\n\x1b");
  // With the only write end closed, the reader meets the end of input right after the last Escape,
  // which must still come out as key 27.
  close(input[1]);
  std::vector<Key> keys;
  {
    PosixTerminal terminal(input[0], output[1]);
    EXPECT_FALSE(terminal.interactive());
    EXPECT_EQ(terminal.startCursor(), (ports::CursorPosition{1, 1}));
    ports::ScreenImage image;
    image.at(1, 1).character = 'Z';
    terminal.present(image);
    try {
      // The bound keeps a missing InputEnded from looping for ever; the end marker would then be
      // absent and the comparison fail.
      for (int i = 0; i < 100; ++i) {
        terminal.waitForInput();
        while (auto key = terminal.takeKey()) keys.push_back(*key);
      }
    } catch (const ports::InputEnded&) {
      keys.push_back(Key::UnreportedKey());  // marks the end
    }
    // The end of input is lasting: a further wait throws again.
    EXPECT_THROW(terminal.waitForInput(), ports::InputEnded);
  }
  const std::vector<Key> expected = {Key::Character('a'), Key::Character('b'),
                                     Key::Extended(72),   Key::Character(13),
                                     Key::Character(27),  Key::UnreportedKey()};
  EXPECT_EQ(keys, expected);
  char buffer[16384];
  const ssize_t n = read(output[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const std::string written(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(written.find('Z'), std::string::npos);
  EXPECT_EQ(written.find("\x1b[6n"), std::string::npos);  // no query that nobody answers
  close(input[0]);
  close(output[0]);
  close(output[1]);
}

TEST(PosixTerminalPipes, EmptyInputEndsAtOnce) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  close(input[1]);
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    PosixTerminal terminal(input[0], null_out);
    // takeKey reports no key even though the input is at its end; only waitForInput throws.
    EXPECT_EQ(terminal.takeKey(), std::nullopt);
    EXPECT_THROW(terminal.waitForInput(), ports::InputEnded);
  }
  close(input[0]);
  close(null_out);
}

}  // namespace
