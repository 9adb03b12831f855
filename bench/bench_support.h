// What the benchmark programs share: a monotonic clock and timed shell commands.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command; its wall time in seconds. A failure is reported on standard error.
inline double RunTimed(const std::string& command) {
  double start = Now();
  int status = std::system(command.c_str());
  double seconds = Now() - start;
  if (status != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds;
}

}  // namespace bench
