// Starting the child on its pseudo-terminal: fork, the child's set-up with only
// async-signal-safe calls, and exec failures reported back through a pipe.
#include "host/pty_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/poll_timeout.h"
#include "ports/failure.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the child's group has after SIGHUP and SIGTERM before SIGKILL.
constexpr milliseconds kEndGrace{500};
// Without a pidfd the end of the group is looked for this often meanwhile.
constexpr milliseconds kEndPoll{10};

[[noreturn]] void RaiseStartFailure(int err, const std::string& program) {
  const ports::FailureCode code = err == ENOMEM || err == EAGAIN
                                      ? ports::codes::kOutOfMemory
                                      : ports::codes::kIllegalFunctionCall;
  ports::RaiseFailure(code, "cannot start " + program + ": " + std::strerror(err));
}

std::vector<char*> PointersTo(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> pointers;
  pointers.reserve(rest.size() + 2);
  if (!first.empty()) pointers.push_back(const_cast<char*>(first.c_str()));
  for (const auto& text : rest) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the forked child: only async-signal-safe calls. Reports errno through `report` and ends
// when anything fails before the program runs.
[[noreturn]] void StartChild(int slave, int report, const char* program, char* const* argv,
                             char* const* envp, const char* folder) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  // SIGXFSZ too: the host library ignores it while it writes files, and an ignored signal
  // would stay ignored in the program.
  for (int signal_number : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGHUP,
                            SIGTERM, SIGWINCH, SIGXFSZ}) {
    ::sigaction(signal_number, &defaults, nullptr);
  }
  int err = 0;
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0 || ::dup2(slave, 0) < 0 ||
      ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) {
    err = errno;
  }
  if (err == 0 && slave > 2) ::close(slave);
  // The program's own descriptors (its terminal among them) are not the child's business.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (err == 0 && folder[0] != '\0' && ::chdir(folder) < 0) err = errno;
  if (err == 0) {
    ::execve(program, argv, envp);
    err = errno;
  }
  [[maybe_unused]] const auto written = ::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

ChildGroup::ChildGroup(pid_t pid)
    : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ChildGroup::~ChildGroup() {
  if (!reaped_) end();
}

bool ChildGroup::ended() {
  if (ended_) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    ended_ = true;
  }
  return ended_;
}

int ChildGroup::reap() {
  signalGroup(SIGHUP);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void ChildGroup::end() {
  signalGroup(SIGHUP);
  signalGroup(SIGTERM);
  const auto deadline = Clock::now() + kEndGrace;
  while (!ended() && Clock::now() < deadline) {
    pollfd watch{pidfd_.get(), POLLIN, 0};
    if (pidfd_) {
      ::poll(&watch, 1, PollTimeout(deadline - Clock::now()));
    } else {
      std::this_thread::sleep_for(kEndPoll);
    }
  }
  signalGroup(SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void ChildGroup::signalGroup(int signal_number) const {
  ::killpg(pid_, signal_number);
  if (!ended_) ::kill(pid_, signal_number);  // before its setsid() the group is not its own
}

PtyChild::PtyChild(const ports::ProcessStart& start) {
  const std::vector<char*> argv = PointersTo(start.program, start.arguments);
  const std::vector<char*> envp = PointersTo({}, start.environment);

  int master_fd = -1;
  int slave_fd = -1;
  winsize size{};
  size.ws_row = ports::kScreenRows;
  size.ws_col = ports::kScreenColumns;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
    RaiseStartFailure(errno, "a pseudo-terminal");
  }
  master_ = dosfs::UniqueFd(master_fd);
  dosfs::UniqueFd slave(slave_fd);
  ::fcntl(master_.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
  termios modes{};
  if (::tcgetattr(slave.get(), &modes) == 0) {
    // Nothing in the program resumes a stopped child, so Ctrl-Z must not stop it.
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_iflag |= IUTF8;
    ::tcsetattr(slave.get(), TCSANOW, &modes);
    if (modes.c_cc[VEOF] != 0) endOfFile_ = static_cast<char>(modes.c_cc[VEOF]);
    if (modes.c_cc[VINTR] != 0) interrupt_ = static_cast<char>(modes.c_cc[VINTR]);
  }

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) RaiseStartFailure(errno, start.program);
  dosfs::UniqueFd report_read(report_fds[0]);
  dosfs::UniqueFd report_write(report_fds[1]);

  const pid_t pid = ::fork();
  if (pid < 0) RaiseStartFailure(errno, start.program);
  if (pid == 0) {
    StartChild(slave.get(), report_write.get(), start.program.c_str(), argv.data(), envp.data(),
               start.workingFolder.c_str());
  }
  group_.emplace(pid);
  slave = {};
  report_write = {};

  // The report pipe closes at a successful exec; an errno in it means the program never ran.
  int start_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &start_error, sizeof start_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    group_->reap();
    RaiseStartFailure(start_error, start.program);
  }
}

}  // namespace host
