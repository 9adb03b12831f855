// The pseudo-terminal runner: the child starts in a session of its own on an 80x25 pty; one
// poll() loop feeds its output to the emulation, the user's bytes to it, and notices its end.
#include "host/pty_runner.h"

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

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "host/dosfs/failure.h"
#include "host/vterm_grid.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Output arriving faster than this is shown at this rate; a pause shows it at once.
constexpr milliseconds kPresentInterval{16};
// Once the child has ended, how long a grandchild holding the pty open may keep us reading.
constexpr milliseconds kDrainBound{500};
// How long the child's group has after SIGHUP and SIGTERM before SIGKILL.
constexpr milliseconds kEndGrace{500};
// Without pidfd support the loop looks for the child's end this often.
constexpr milliseconds kReapPoll{50};
// The user's bytes the child has not read yet beyond this are dropped, as a full keyboard
// buffer drops keys.
constexpr std::size_t kInputLimit = 64 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

[[noreturn]] void RaiseStartFailure(int err, const std::string& program) {
  const dosfs::FailureCode code = err == ENOMEM || err == EAGAIN
                                      ? dosfs::codes::kOutOfMemory
                                      : dosfs::codes::kIllegalFunctionCall;
  dosfs::RaiseFailure(code, "cannot start " + program + ": " + std::strerror(err));
}

// SIGTERM and SIGHUP while a child runs: noted through a pipe the loop polls, so the child's
// group can be ended before the program's own handlers run.
int g_end_signal_pipe = -1;

void NoteEndSignal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const auto written = ::write(g_end_signal_pipe, &byte, 1);
  errno = saved;
}

constexpr std::array kEndSignals{SIGTERM, SIGHUP};

class EndSignalWatch {
 public:
  EndSignalWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) RaiseStartFailure(errno, "the signal pipe");
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    g_end_signal_pipe = fds[1];
    struct sigaction action {};
    action.sa_handler = &NoteEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
      ::sigaction(kEndSignals[i], &action, &previous_[i]);
    }
  }
  EndSignalWatch(const EndSignalWatch&) = delete;
  EndSignalWatch& operator=(const EndSignalWatch&) = delete;
  ~EndSignalWatch() { restore(); }

  void restore() {
    if (!installed_) return;
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
      ::sigaction(kEndSignals[i], &previous_[i], nullptr);
    }
    g_end_signal_pipe = -1;
    installed_ = false;
  }
  int fd() const { return read_.get(); }
  int takeSignal() const {
    unsigned char byte = 0;
    return ::read(read_.get(), &byte, 1) == 1 ? byte : 0;
  }

 private:
  Descriptor read_;
  Descriptor write_;
  std::array<struct sigaction, kEndSignals.size()> previous_{};
  bool installed_ = true;
};

// The child and its process group (its session, set up right after fork). Whatever way the
// run ends, the group does not outlive it.
class ChildGroup {
 public:
  explicit ChildGroup(pid_t pid) : pid_(pid) {
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  }
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup() {
    if (!reaped_) end();
  }

  // Readable once the child has ended; -1 when the kernel has no pidfd.
  int pidfd() const { return pidfd_.get(); }

  // Whether the child has ended; it stays a zombie, so its process group id cannot be taken
  // by another process before reap().
  bool ended() {
    if (ended_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      ended_ = true;
    }
    return ended_;
  }

  // Hangs up what is left of the group and collects the child; its exit status, 128 + the
  // signal that ended it.
  int reap() {
    signalGroup(SIGHUP);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  // SIGHUP and SIGTERM to the group, SIGKILL after a grace time, then collects the child.
  void end() {
    signalGroup(SIGHUP);
    signalGroup(SIGTERM);
    const auto deadline = Clock::now() + kEndGrace;
    while (!ended() && Clock::now() < deadline) {
      pollfd watch{pidfd_.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (pidfd_.get() >= 0) {
        ::poll(&watch, 1, static_cast<int>(std::max<long>(1, left.count())));
      } else {
        ::usleep(10'000);
      }
    }
    signalGroup(SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  void signalGroup(int signal_number) const {
    ::killpg(pid_, signal_number);
    if (!ended_) ::kill(pid_, signal_number);  // before its setsid() the group is not its own
  }

  pid_t pid_;
  Descriptor pidfd_;
  bool ended_ = false;
  bool reaped_ = false;
};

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
  for (int signal_number :
       {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGHUP, SIGTERM, SIGWINCH}) {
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

ProcessEnd PtyRunner::run(const ProcessStart& start, ScreenImage& image, Terminal& display) {
  const std::vector<char*> argv = PointersTo(start.program, start.arguments);
  const std::vector<char*> envp = PointersTo({}, start.environment);

  int master_fd = -1;
  int slave_fd = -1;
  winsize size{};
  size.ws_row = kScreenRows;
  size.ws_col = kScreenColumns;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &size) != 0) {
    RaiseStartFailure(errno, "a pseudo-terminal");
  }
  Descriptor master(master_fd);
  Descriptor slave(slave_fd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  termios modes{};
  if (::tcgetattr(slave.get(), &modes) == 0) {
    // Nothing in the program resumes a stopped child, so Ctrl-Z must not stop it.
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
    modes.c_iflag |= IUTF8;
    ::tcsetattr(slave.get(), TCSANOW, &modes);
  }

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) RaiseStartFailure(errno, start.program);
  Descriptor report_read(report_fds[0]);
  Descriptor report_write(report_fds[1]);

  EndSignalWatch end_signals;
  const pid_t pid = ::fork();
  if (pid < 0) RaiseStartFailure(errno, start.program);
  if (pid == 0) {
    StartChild(slave.get(), report_write.get(), start.program.c_str(), argv.data(), envp.data(),
               start.workingFolder.c_str());
  }
  ChildGroup child(pid);
  slave.reset();
  report_write.reset();

  // The report pipe closes at a successful exec; an errno in it means the program never ran.
  int start_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &start_error, sizeof start_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    child.reap();
    RaiseStartFailure(start_error, start.program);
  }
  report_read.reset();

  std::string to_child = input_ != nullptr ? input_->takePendingInput() : std::string{};
  VtermGrid grid(image, [&to_child](std::string_view reply) { to_child.append(reply); });
  const int input_fd = input_ != nullptr ? input_->inputFd() : -1;
  bool input_open = input_fd >= 0;
  bool master_open = true;
  bool ended = false;
  bool dirty = false;
  Clock::time_point drain_deadline{};
  Clock::time_point last_present = Clock::now();
  image.cursorVisible = true;
  display.present(image);

  const auto show = [&] {
    image.cursorRow = grid.cursorRow();
    image.cursorColumn = grid.cursorColumn();
    image.cursorVisible = grid.cursorVisible();
    display.present(image);
    last_present = Clock::now();
    dirty = false;
  };
  const auto write_to_child = [&] {
    while (master_open && !to_child.empty()) {
      const ssize_t written = ::write(master.get(), to_child.data(), to_child.size());
      if (written > 0) {
        to_child.erase(0, static_cast<std::size_t>(written));
      } else {
        if (written < 0 && errno == EINTR) continue;
        break;
      }
    }
  };

  std::array<char, 65536> buffer;
  while (true) {
    if (!ended && child.pidfd() < 0 && child.ended()) ended = true;
    if (ended && drain_deadline == Clock::time_point{}) drain_deadline = Clock::now() + kDrainBound;
    if (ended && (!master_open || Clock::now() >= drain_deadline)) break;

    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    int master_slot = -1, input_slot = -1, pidfd_slot = -1;
    if (master_open) {
      master_slot = static_cast<int>(count);
      fds[count++] = {master.get(), static_cast<short>(POLLIN | (to_child.empty() ? 0 : POLLOUT)),
                      0};
    }
    if (input_open) {
      input_slot = static_cast<int>(count);
      fds[count++] = {input_fd, POLLIN, 0};
    }
    if (!ended && child.pidfd() >= 0) {
      pidfd_slot = static_cast<int>(count);
      fds[count++] = {child.pidfd(), POLLIN, 0};
    }
    const int signal_slot = static_cast<int>(count);
    fds[count++] = {end_signals.fd(), POLLIN, 0};

    int timeout_ms = -1;
    if (dirty) {
      timeout_ms = 0;
    } else if (ended) {
      timeout_ms = static_cast<int>(std::max<long>(
          1, std::chrono::duration_cast<milliseconds>(drain_deadline - Clock::now()).count()));
    } else if (child.pidfd() < 0) {
      timeout_ms = static_cast<int>(kReapPoll.count());
    }
    const int ready = ::poll(fds.data(), count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (dirty) show();
      continue;
    }

    if (fds[static_cast<std::size_t>(signal_slot)].revents & POLLIN) {
      const int signal_number = end_signals.takeSignal();
      child.end();
      if (dirty) show();
      end_signals.restore();
      if (signal_number != 0) ::raise(signal_number);
      // Ended from outside, the run did not succeed.
      return {{grid.cursorRow(), grid.cursorColumn()}, 128 + SIGTERM};
    }
    if (master_slot >= 0) {
      const short events = fds[static_cast<std::size_t>(master_slot)].revents;
      if (events & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got_bytes = ::read(master.get(), buffer.data(), buffer.size());
        if (got_bytes > 0) {
          grid.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got_bytes)));
          dirty = true;
        } else if (got_bytes == 0 || (errno != EAGAIN && errno != EINTR)) {
          master_open = false;  // EIO: every holder of the slave side has closed it
        }
      }
      if (events & POLLOUT) write_to_child();
    }
    if (input_slot >= 0 &&
        (fds[static_cast<std::size_t>(input_slot)].revents & (POLLIN | POLLHUP))) {
      const ssize_t got_bytes = ::read(input_fd, buffer.data(), 4096);
      if (got_bytes > 0) {
        if (to_child.size() < kInputLimit) {
          to_child.append(buffer.data(), static_cast<std::size_t>(got_bytes));
        }
      } else if (got_bytes == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The user's input has ended: the child reads end of file, as from a closed keyboard.
        input_open = false;
        to_child.push_back(static_cast<char>(modes.c_cc[VEOF] != 0 ? modes.c_cc[VEOF] : 4));
      }
    }
    if (!to_child.empty()) write_to_child();
    if (pidfd_slot >= 0 && (fds[static_cast<std::size_t>(pidfd_slot)].revents & POLLIN)) {
      ended = child.ended();
    }
    if (dirty && Clock::now() - last_present >= kPresentInterval) show();
  }

  grid.finish();
  const int status = child.reap();
  end_signals.restore();
  show();
  if (input_ != nullptr) input_->reapplyModes();
  return {{grid.cursorRow(), grid.cursorColumn()}, status};
}

}  // namespace host
