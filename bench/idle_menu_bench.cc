// Idle menu: runs the menu program in a pseudo-terminal, answers the start-up notice, waits
// for the menu, then leaves it idle for 10 seconds and prints the CPU time the program used
// and the bytes it wrote (first paint of the menu, and after it). Targets: under 0.02 s, 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdle = std::chrono::seconds(10);
constexpr auto kQuiet = std::chrono::milliseconds(300);  // no byte for this long: painted
constexpr auto kStartDeadline = std::chrono::seconds(20);
constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kMenuMark = "ZORVEKANTI";  // on the menu's first row

std::string ProgramPath() {
  if (const char* dir = std::getenv("CORVANDELIX_BUILD_DIR"))
    return std::string(dir) + "/corvandelix";
  return std::string(CORVANDELIX_BUILD_DIR) + "/corvandelix";
}

// Reads what the program writes, answering its cursor query as a terminal would.
class Pty {
 public:
  explicit Pty(int master) : master_(master) {}

  // Reads for up to `wait`; returns the bytes read.
  std::string read(Clock::duration wait) {
    std::string got;
    const auto deadline = Clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[8192];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    answerQueries(got);
    return got;
  }

  // Reads until no byte came for kQuiet (or the deadline); returns everything read.
  std::string readUntilQuiet(Clock::duration deadline_after) {
    std::string all;
    const auto deadline = Clock::now() + deadline_after;
    while (Clock::now() < deadline && !ended_) {
      const std::string got = read(kQuiet);
      if (got.empty()) break;
      all += got;
    }
    return all;
  }

  void type(std::string_view bytes) {
    [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  bool ended() const { return ended_; }

 private:
  void answerQueries(const std::string& got) {
    for (std::size_t at = got.find(kCursorQuery); at != std::string::npos;
         at = got.find(kCursorQuery, at + 1)) {
      type("\x1b[1;1R");
    }
  }

  int master_;
  bool ended_ = false;
};

// User plus system CPU seconds of `pid` so far (/proc/<pid>/stat fields 14 and 15).
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // After the command name: field 3 is values[0], so utime (14) is values[11].
  if (values.size() < 13) return -1;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

}  // namespace

int main() {
  const std::string program = ProgramPath();
  if (access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "idle_menu_bench: %s not found; build it first\n", program.c_str());
    return 2;
  }
  const testing_support::TempFolder folder;

  winsize size{25, 80, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    std::perror("idle_menu_bench: forkpty");
    return 2;
  }
  if (pid == 0) {
    if (chdir(folder.path().c_str()) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  Pty pty(master);
  const std::string notice = pty.readUntilQuiet(kStartDeadline);
  pty.type(" ");  // any key answers the start-up notice
  std::string first_paint;
  const auto menu_deadline = Clock::now() + kStartDeadline;
  while (first_paint.find(kMenuMark) == std::string::npos && Clock::now() < menu_deadline &&
         !pty.ended()) {
    first_paint += pty.read(std::chrono::milliseconds(100));
  }
  first_paint += pty.readUntilQuiet(kStartDeadline);
  const bool menu_seen = first_paint.find(kMenuMark) != std::string::npos;

  const double cpu_before = CpuSeconds(pid);
  std::size_t idle_bytes = 0;
  const auto idle_end = Clock::now() + kIdle;
  while (Clock::now() < idle_end && !pty.ended()) {
    idle_bytes += pty.read(idle_end - Clock::now()).size();
  }
  const double cpu_after = CpuSeconds(pid);

  pty.type("e");  // EXIT
  pty.readUntilQuiet(std::chrono::seconds(5));
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, WNOHANG, &usage) == 0) {
    kill(pid, SIGTERM);
    wait4(pid, &status, 0, &usage);
  }
  close(master);

  std::printf("idle menu, %lld s, %s\n", static_cast<long long>(kIdle.count()), program.c_str());
  std::printf("  start-up notice bytes:        %zu\n", notice.size());
  std::printf("  menu seen:                    %s\n", menu_seen ? "yes" : "NO");
  std::printf("  first paint bytes:            %zu\n", first_paint.size());
  std::printf("  CPU seconds while idle:       %.3f   (target < 0.02)\n", cpu_after - cpu_before);
  std::printf("  bytes written while idle:     %zu   (target 0)\n", idle_bytes);
  std::printf("  CPU seconds whole run:        %.3f\n",
              static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
  std::printf("  exit status:                  %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return menu_seen ? 0 : 1;
}
