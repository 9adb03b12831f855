// COMMAND.COM: "/C" and a command line runs that one command and ends with its status; with no
// argument it prompts with the current folder and runs commands until EXIT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "command/interpreter.h"
#include "corvandelix_version.h"
#include "dosfs/cp437.h"
#include "dosfs/mounts.h"
#include "dosfs/plain_files.h"
#include "ports/failure.h"

namespace {

std::string OwnFolder() {
  std::string exe(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (length <= 0) return ".";
  exe.resize(static_cast<std::size_t>(length));
  const auto slash = exe.rfind('/');
  return slash == 0 ? "/" : exe.substr(0, slash);
}

bool IsExit(const std::string& line) {
  const auto words = command::SplitWords(line);
  if (words.size() != 1 || words[0].size() != 4) return false;
  std::string verb = words[0];
  for (char& c : verb) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return verb == "EXIT";
}

int Interactive(command::Interpreter& interpreter) {
  while (true) {
    std::cout << dosfs::Cp437ToUtf8(interpreter.prompt()) << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::cout << "\n";
      return 0;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Typed lines arrive in the terminal's UTF-8; commands are DOS text.
    if (auto dos = dosfs::Utf8ToCp437(line)) line = std::move(*dos);
    if (IsExit(line)) return 0;
    interpreter.run(line);
    std::cout << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    // Only as the sole argument: "/C" lines pass every word on untouched. A version that cannot
    // be written is a failure, not a silent 0.
    if (arguments.size() == 1 && arguments[0] == "--version") {
      dosfs::WriteOut(stdout, "COMMAND.COM (corvandelix) " CORVANDELIX_VERSION "\n",
                      "standard output");
      return 0;
    }
    const char* path = std::getenv("PATH");
    command::Interpreter interpreter(dosfs::DosFileSystem::FromEnvironment(), OwnFolder(),
                                     path != nullptr ? path : command::kDefaultSearchPath);
    // Ctrl-C ends the program running, not the interpreter waiting for it.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    if (const auto line = command::CommandLineOf(arguments)) {
      return IsExit(*line) ? 0 : interpreter.run(*line);
    }
    if (!arguments.empty()) {
      std::cerr << "Usage: COMMAND [/C command line]\n";
      return 2;
    }
    return Interactive(interpreter);
  } catch (const dosfs::ConfigurationError& error) {
    std::cerr << "COMMAND: " << error.what() << "\n";
    return 2;
  } catch (const ports::Failure& failure) {
    std::cerr << "COMMAND: " << ports::DescribeFailure(failure) << "\n";
    return 1;
  }
}
