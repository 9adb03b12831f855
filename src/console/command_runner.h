// Running one command line through the command interpreter named by COMSPEC, with the screen
// and keyboard handed to it until it ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/console.h"
#include "dosfs/file_system.h"
#include "ports/process_runner.h"

namespace console {

// "/C " and the command line fill at most the 127 characters of a DOS command tail.
inline constexpr std::size_t kCommandLineLimit = 124;

// What running a command needs from the platform; built once at start.
struct CommandServices {
  ports::ProcessRunner& runner;
  const dosfs::DosFileSystem& fileSystem;  // maps the interpreter's DOS path to the host
  std::vector<std::string> environment;    // the program's entries, handed to the interpreter
};

// The interpreter's DOS path: the rest of the first entry beginning exactly "COMSPEC=" when it
// is an absolute DOS path, else (no such entry, an empty or a relative one) "\COMMAND.COM" (the
// root of the current drive).
std::string InterpreterPath(const std::vector<std::string>& environment);

// What the operations hand their command lines to.
class CommandLineRunner {
 public:
  virtual ~CommandLineRunner() = default;
  // Runs one command line and returns, when it has ended, its exit status.
  virtual int run(const std::string& commandLine) = 0;
};

// The program's runner: the command interpreter on the program's screen and keyboard.
class InterpreterRunner final : public CommandLineRunner {
 public:
  // `console` and `services` must outlive the runner; `services` is read at every run.
  InterpreterRunner(Console& console, const CommandServices& services)
      : console_(console), services_(services) {}

  // Runs `commandLine` (0 to 124 code page 437 characters, passed on unchanged) as the
  // interpreter's "/C " argument text, or the interpreter alone for an empty line, and
  // returns the interpreter's exit status when it has ended, with the logical cursor where
  // the command left the cursor. Raises 5 at once for a longer line; raises 7 (lack of
  // memory) or 5 (any other reason) when the interpreter cannot be started, after the console
  // has been taken back.
  int run(const std::string& commandLine) override;

 private:
  Console& console_;
  const CommandServices& services_;
};

}  // namespace console
