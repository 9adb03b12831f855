// Helpers of the release tests (install, options, the whole story, faults): the shell form of
// the one program runner, and the processes that are still alive.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace e2e {

using testing_support::Result;
using testing_support::RunShell;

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

// The ids of the living processes (zombies left out) whose command line contains `marker`.
inline std::vector<int> ProcessesMatching(const std::string& marker) {
  std::vector<int> found;
  std::error_code ignored;  // processes come and go while the folder is read
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ReadProcFile(entry.path() / "cmdline");
    if (text.find(marker) != std::string::npos && testing_support::Alive(std::stoi(name))) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

}  // namespace e2e
