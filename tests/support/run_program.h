// A program run as a child process in a test, the one way the tests start one: its words,
// folder, environment and standard input; its output in files, so no pipe can fill up and
// stall it; waited for with a deadline, past which it is killed with all it started.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"
#include "support/wait.h"

extern char** environ;

namespace testing_support {

// A program that has not ended by then fails its test instead of hanging the suite.
inline constexpr std::chrono::milliseconds kProgramLimit = std::chrono::minutes(2);

// What to start.
struct Program {
  // argv[0] is the program: a path, or a bare name looked up in the test's PATH.
  std::vector<std::string> argv{};
  std::filesystem::path folder = ".";
  std::string input{};  // the whole of standard input
  // Changes to the test's own environment: NAME to its value, an empty value removing NAME.
  std::map<std::string, std::string> environment{};
  // When set, the whole environment instead: these NAME=value entries and nothing else.
  std::optional<std::vector<std::string>> onlyEnvironment{};
  // Standard error into the file of standard output, the two in the order they were written.
  bool errorsWithOutput = false;
};

// How a program ended and what it printed.
struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;  // empty when standard error went with standard output
};

// A program started and not yet waited for. It leads a process group of its own, so the end
// of the test (or the deadline) ends whatever it started too.
class Started {
 public:
  Started() = default;
  Started(Started&& other) noexcept { *this = std::move(other); }
  Started& operator=(Started&& other) noexcept {
    if (this != &other) {
      end();
      pid_ = std::exchange(other.pid_, -1);
      status_ = other.status_;
      reaped_ = other.reaped_;
      io_ = std::move(other.io_);
    }
    return *this;
  }
  ~Started() { end(); }

  pid_t pid() const { return pid_; }
  // What it has printed so far.
  std::string out() const { return ReadFile(*io_ / "out"); }
  std::string err() const { return ReadFile(*io_ / "err"); }

  // Whether it has ended; once it has, `finish` gives the result at once.
  bool ended() {
    if (reaped_) return true;
    reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return reaped_;
  }

  // Waits for the end (killing it past `limit`) and gives what it did.
  Result finish(std::chrono::milliseconds limit = kProgramLimit) {
    bool killed = false;
    if (!reaped_) killed = !WaitForExit(pid_, status_, limit);
    reaped_ = true;
    Result result;
    if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
    result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + result.signal;
    result.out = out();
    result.err = err();
    if (killed) (std::filesystem::exists(*io_ / "err") ? result.err : result.out) += kKilled;
    return result;
  }

 private:
  friend Started StartProgram(const Program& program);
  static constexpr const char* kKilled = "\n(killed at the deadline)\n";

  void end() noexcept {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::unique_ptr<TempFolder> io_ = std::make_unique<TempFolder>();
};

// Starts `program`; everything the child needs is made before the fork, so the child only
// calls what is safe between fork and exec.
inline Started StartProgram(const Program& program) {
  if (program.argv.empty()) throw std::invalid_argument("no program to start");
  Started started;
  const TempFolder& io = *started.io_;
  WriteFile(io / "in", program.input);
  const std::string in = io / "in", out = io / "out", err = io / "err";

  std::vector<std::string> entries;
  if (program.onlyEnvironment) {
    entries = *program.onlyEnvironment;
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (program.environment.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
    }
    for (const auto& [name, value] : program.environment) {
      if (!value.empty()) entries.push_back(name + "=" + value);
    }
  }
  std::vector<char*> args, envp;
  for (const auto& word : program.argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  for (const auto& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const bool searched = program.argv[0].find('/') == std::string::npos;

  started.pid_ = ::fork();
  if (started.pid_ < 0) throw std::runtime_error("fork failed");
  if (started.pid_ == 0) {
    ::setpgid(0, 0);
    const int input = ::open(in.c_str(), O_RDONLY);
    const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors =
        program.errorsWithOutput ? output : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(errors, 2);
    if (::chdir(program.folder.c_str()) != 0) ::_exit(126);
    if (searched) {
      ::execvpe(args[0], args.data(), envp.data());
    } else {
      ::execve(args[0], args.data(), envp.data());
    }
    ::_exit(127);
  }
  // The parent sets the group too, so a kill of the group cannot come before the child's own.
  ::setpgid(started.pid_, started.pid_);
  return started;
}

// `argv` in `folder` with `input` on standard input and the changes `environment` (an empty
// value removes the entry); started, not waited for.
inline Started StartProgram(const std::vector<std::string>& argv,
                            const std::filesystem::path& folder, const std::string& input = {},
                            const std::map<std::string, std::string>& environment = {}) {
  return StartProgram(Program{argv, folder, input, environment, std::nullopt, false});
}

inline Result Finish(Started& started, std::chrono::milliseconds limit = kProgramLimit) {
  return started.finish(limit);
}
inline Result Finish(Started&& started, std::chrono::milliseconds limit = kProgramLimit) {
  return started.finish(limit);
}

// Starts the program and waits for it.
inline Result RunProgram(const Program& program, std::chrono::milliseconds limit = kProgramLimit) {
  return Finish(StartProgram(program), limit);
}
inline Result RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                         const std::string& input = {},
                         const std::map<std::string, std::string>& environment = {}) {
  return Finish(StartProgram(argv, folder, input, environment));
}

// `command` run by /bin/sh, for the tests that need a shell's redirections and pipes.
inline Result RunShell(const std::string& command, const std::filesystem::path& folder = ".") {
  return RunProgram({"/bin/sh", "-c", command}, folder);
}

// Whether `pid` is a living process: a zombie has ended, and only its parent has yet to
// collect it.
inline bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  try {
    line.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return false;  // it was reaped between the open and the read (ESRCH)
  }
  // The state follows the command name, which is in parentheses and may hold blanks.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close, 3, ") Z") != 0 &&
         line.compare(close, 3, ") X") != 0;
}

// Whether the test's PATH has a program of this name.
inline bool HaveProgram(const std::string& name) {
  return RunProgram({"/bin/sh", "-c", "command -v \"$0\"", name}, ".").status == 0;
}

}  // namespace testing_support
