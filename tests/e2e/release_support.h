// Helpers of the release tests (install, options, the whole story, faults): running a shell
// command and reading what it printed, and the processes that are still alive.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace e2e {

struct ShellResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string output;
};

// Runs `command` with /bin/sh and collects its standard output.
inline ShellResult RunShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

// The ids of the living processes (zombies left out) whose command line contains `marker`.
// A /proc file's bytes; empty when the process went away meanwhile (reading a vanished
// process's file fails with ESRCH, which the standard streams would throw).
inline std::string ReadProcFile(const std::filesystem::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : bytes;
}

inline std::vector<int> ProcessesMatching(const std::string& marker) {
  std::vector<int> found;
  std::error_code ignored;  // processes come and go while the folder is read
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ReadProcFile(entry.path() / "cmdline");
    if (text.find(marker) == std::string::npos) continue;
    // The state follows the command name, which is in parentheses and may hold blanks.
    const std::string line = ReadProcFile(entry.path() / "stat");
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 3, ") Z") != 0) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

}  // namespace e2e
