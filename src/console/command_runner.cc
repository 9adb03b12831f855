// The command runner: the length limit, the COMSPEC rule and the hand-over of the console
// around the interpreter's run.
#include "console/command_runner.h"

#include <optional>
#include <string_view>

#include "ports/failure.h"

namespace console {
namespace {

constexpr std::string_view kComspecPrefix = "COMSPEC=";
constexpr std::string_view kDefaultInterpreter = "\\COMMAND.COM";

}  // namespace

std::string InterpreterPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (!entry.starts_with(kComspecPrefix)) continue;
    std::string path = entry.substr(kComspecPrefix.size());
    // A relative one would run whatever stands in the folder the user started in.
    if (dosfs::IsAbsoluteDosPath(path)) return path;
    break;
  }
  return std::string(kDefaultInterpreter);
}

int InterpreterRunner::run(const std::string& commandLine) {
  const CommandServices& services = services_;
  Console& console = console_;
  if (commandLine.size() > kCommandLineLimit) {
    ports::RaiseFailure(ports::codes::kIllegalFunctionCall,
                        "command line longer than 124 characters");
  }
  ports::ProcessStart start;
  if (!commandLine.empty()) start.arguments = {"/C", commandLine};
  start.environment = services.environment;
  const std::string interpreter = InterpreterPath(services.environment);

  TextScreen& screen = console.screen;
  screen.releaseTerminal();
  // A refused start leaves the terminal's cursor where releaseTerminal put it.
  ports::ProcessEnd end{{screen.cursorRow(), screen.cursorColumn()}, 0};
  std::optional<ports::Failure> refused;
  try {
    try {
      start.program = services.fileSystem.resolve(interpreter);
    } catch (const ports::Failure& failure) {
      ports::RaiseFailure(ports::codes::kIllegalFunctionCall,
                          "command interpreter " + interpreter + ": " + failure.what());
    }
    end = services.runner.run(start, screen.mutableImage(), console.terminal);
  } catch (const ports::Failure& failure) {
    refused = failure;
  }
  screen.adoptTerminalCursor(end.cursor.row, end.cursor.column);
  if (refused) throw *refused;
  return end.status;
}

}  // namespace console
