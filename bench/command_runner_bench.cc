// Command runner figures beside `script` running the same child: time from the start of a
// command to its first byte on the screen, and the runner's CPU while a child prints 10 MB.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console/command_runner.h"
#include "dosfs/file_system.h"
#include "host/pty_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFloodBytes = 10 * 1024 * 1024;
constexpr int kLatencyRuns = 40;

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// The flood child: 10 MB of text lines (plain, or each in a colour) in 4 KB writes, then its
// own CPU into a file, so the peers' figures can leave it out.
int Flood(bool colour) {
  std::string chunk;
  for (int line = 0; chunk.size() < 4096 - 80; ++line) {
    if (colour) chunk += "\x1b[3" + std::to_string(line % 8) + "m";
    chunk += "flood line " + std::to_string(line) + " 0123456789abcdefghijklmnopqrstuvwxyz\n";
  }
  for (std::size_t written = 0; written < kFloodBytes; written += chunk.size()) {
    if (::write(1, chunk.data(), chunk.size()) < 0) return 1;
  }
  if (const char* file = std::getenv("FLOOD_CPU_FILE")) std::ofstream(file) << SelfCpu() << "\n";
  return 0;
}

// A display that notes when a marker first reaches the screen and copies every image, as a
// renderer comparing it with the last one would read it.
class TimingDisplay : public ports::Terminal {
 public:
  void present(const ports::ScreenImage& image) noexcept override {
    ++presents;
    last = image;
    if (!seen && image.at(1, 1).character == 'M') {
      seen = true;
      seenAt = Clock::now();
    }
  }
  void beep() noexcept override {}
  std::optional<ports::Key> takeKey() override { return std::nullopt; }
  void waitForInput() override {}
  void discardTypeAhead() override {}
  bool interactive() const override { return true; }
  void writeStandardOutput(std::string_view) override {}

  ports::ScreenImage last;
  int presents = 0;
  bool seen = false;
  Clock::time_point seenAt;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Milliseconds from the run's start to "M" on the screen, through the bundled interpreter.
double RunnerFirstByte(const dosfs::DosFileSystem& files) {
  host::PtyRunner runner;
  console::CommandServices services{
      runner, files, {"COMSPEC=C:\\DOS\\COMMAND.COM", "PATH=/usr/bin:/bin"}};
  TimingDisplay display;
  console::Console console(display);
  console::InterpreterRunner interpreter(console, services);
  console.screen.clearScreen();
  const auto start = Clock::now();
  interpreter.run("C:\\BIN\\ECHO MARK");
  return std::chrono::duration<double, std::milli>(display.seenAt - start).count();
}

// Starts `argv` with standard output on a pipe (or /dev/null); returns its pid.
pid_t Spawn(const std::vector<std::string>& arguments, int out_fd,
            const std::vector<std::string>& extra_environment = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& entry : extra_environment) ::putenv(const_cast<char*>(entry.c_str()));
    ::setenv("SHELL", "/bin/sh", 1);
    ::dup2(out_fd, 1);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Milliseconds from starting `script` to the first byte of its child's output.
double ScriptFirstByte() {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn({"script", "-q", "-c", "/bin/echo MARK", "/dev/null"}, out[1]);
  ::close(out[1]);
  char byte;
  double elapsed = -1;
  if (::read(out[0], &byte, 1) == 1) {
    elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  while (::read(out[0], &byte, 1) > 0) {
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return elapsed;
}

double ReadCpuFile(const std::string& file) {
  double seconds = 0;
  std::ifstream(file) >> seconds;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--flood") == 0) return Flood(false);
  if (argc > 1 && std::strcmp(argv[1], "--flood-colour") == 0) return Flood(true);

  const std::string self = "/proc/self/exe";
  char self_path[4096];
  const ssize_t length = ::readlink(self.c_str(), self_path, sizeof self_path - 1);
  if (length <= 0) return 1;
  self_path[length] = '\0';
  const std::string cpu_file = "/tmp/command_runner_bench." + std::to_string(::getpid());

  const auto mounts = dosfs::MountTable::Default(CORVANDELIX_BUILD_DIR "/dos");
  const dosfs::DosFileSystem files(mounts);

  std::vector<double> runner_latency, script_latency;
  for (int run = 0; run < kLatencyRuns; ++run) {
    runner_latency.push_back(RunnerFirstByte(files));
    script_latency.push_back(ScriptFirstByte());
  }

  struct FloodFigures {
    double runnerCpu, scriptCpu, runnerWall;
    int presents;
  };
  const auto measure_flood = [&](const std::string& mode) {
    // The runner's CPU: this process, while the flood child runs on its pty.
    host::PtyRunner runner;
    TimingDisplay display;
    ports::ScreenImage image;
    const double before = SelfCpu();
    const auto flood_start = Clock::now();
    runner.run(ports::ProcessStart{self_path, {mode}, {"FLOOD_CPU_FILE=" + cpu_file}, {}}, image,
               display);
    FloodFigures figures{};
    figures.runnerCpu = SelfCpu() - before;
    figures.runnerWall = std::chrono::duration<double>(Clock::now() - flood_start).count();
    figures.presents = display.presents;

    // script's CPU: it and its children, less the flood child's own.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    const pid_t script =
        Spawn({"script", "-q", "-c", std::string(self_path) + " " + mode, "/dev/null"}, null_fd,
              {"FLOOD_CPU_FILE=" + cpu_file});
    ::close(null_fd);
    rusage script_usage{};
    int status = 0;
    ::wait4(script, &status, 0, &script_usage);
    figures.scriptCpu = CpuSeconds(script_usage) - ReadCpuFile(cpu_file);
    ::unlink(cpu_file.c_str());
    return figures;
  };
  const FloodFigures plain = measure_flood("--flood");
  const FloodFigures colour = measure_flood("--flood-colour");
  const double runner_cpu = plain.runnerCpu;
  const double script_cpu = plain.scriptCpu;

  const double latency_ratio = Median(runner_latency) / Median(script_latency);
  const double cpu_ratio = runner_cpu / script_cpu;
  std::printf("%-44s %10s %10s %7s %7s\n", "measure", "runner", "script", "ratio", "target");
  std::printf("%-44s %10.2f %10.2f %7.2f %7s\n", "start to first byte on screen, median (ms)",
              Median(runner_latency), Median(script_latency), latency_ratio, "<=1.5");
  std::printf("%-44s %10.2f %10.2f %7s %7s\n", "start to first byte on screen, worst (ms)",
              *std::max_element(runner_latency.begin(), runner_latency.end()),
              *std::max_element(script_latency.begin(), script_latency.end()), "", "");
  std::printf("%-44s %10.1f %10.1f %7.2f %7s\n", "CPU while a child prints 10 MB (ms)",
              runner_cpu * 1000, script_cpu * 1000, cpu_ratio, "<=1.5");
  std::printf("%-44s %10.1f %10s %7s %7s\n", "  runner wall time for the flood (ms)",
              plain.runnerWall * 1000, "", "", "");
  std::printf("%-44s %10d %10s %7s %7s\n", "  screen presents during the flood", plain.presents, "",
              "", "");
  std::printf("%-44s %10.1f %10.1f %7.2f %7s\n", "CPU, 10 MB of lines each in a colour (ms)",
              colour.runnerCpu * 1000, colour.scriptCpu * 1000, colour.runnerCpu / colour.scriptCpu,
              "(info)");
  std::printf("latency %s, CPU %s\n", latency_ratio <= 1.5 ? "met" : "NOT met",
              cpu_ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
