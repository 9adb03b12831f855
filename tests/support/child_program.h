// A program run as a child process in a test: started, its output going to files so no pipe
// can fill up, and waited for with a deadline.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/wait.h"

namespace testing_support {

// How a program ended (128 + the signal when one ended it) and what it printed.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A program started and not yet waited for; what it prints goes to files in `io`.
struct Started {
  pid_t pid = -1;
  std::unique_ptr<TempFolder> io = std::make_unique<TempFolder>();
  std::string out() const { return ReadFile(*io / "out"); }
};

// Starts `argv` (argv[0] is the program) in `cwd` with `input` on standard input and the extra
// environment entries `env` (an empty value removes the entry). Output goes through files, so
// no pipe can fill up.
inline Started StartProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                            const std::string& input = {},
                            const std::map<std::string, std::string>& env = {}) {
  Started started;
  const TempFolder& io = *started.io;
  WriteFile(io / "in", input);
  started.pid = ::fork();
  if (started.pid == 0) {
    int in = ::open((io / "in").c_str(), O_RDONLY);
    int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return started;
}

// Waits for a started program and gives what it did.
inline Result Finish(const Started& started,
                     std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  int status = 0;
  // A program that hangs is killed at the deadline, so its test fails instead of hanging.
  WaitForExit(started.pid, status, limit);
  Result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(*started.io / "out");
  result.err = ReadFile(*started.io / "err");
  return result;
}

// Starts the program and waits for it.
inline Result RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         const std::string& input = {},
                         const std::map<std::string, std::string>& env = {}) {
  return Finish(StartProgram(argv, cwd, input, env));
}

}  // namespace testing_support
