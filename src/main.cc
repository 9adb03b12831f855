// The menu program: options, the drives, the terminal, one run of the program, and its end.
#include <cstdio>
#include <string>
#include <vector>

#include "console/command_runner.h"
#include "core/default_services.h"
#include "core/options.h"
#include "core/program.h"
#include "dosfs/mounts.h"
#include "dosfs/plain_files.h"
#include "host/environment.h"
#include "host/pty_runner.h"
#include "host/terminal_posix.h"

namespace {

// The help or version text: a write that fails (a full disk, a closed descriptor) is the run's
// failure, named on standard error with its code as the exit status, never a silent 0.
int PrintText(const std::string& text) {
  try {
    dosfs::WriteOut(stdout, text, "standard output");
  } catch (const ports::Failure& failure) {
    std::fprintf(stderr, "corvandelix: %s\n", ports::DescribeFailure(failure).c_str());
    return failure.code();
  }
  return 0;
}

int Run() {
  dosfs::MountTable mounts;
  try {
    host::RequireCursorAddressing();
    mounts = dosfs::MountTable::FromEnvironment();
    host::PrepareEnvironment(mounts);
  } catch (const dosfs::ConfigurationError& error) {
    std::fprintf(stderr, "corvandelix: %s\n", error.what());
    return 2;
  } catch (const ports::Failure& failure) {
    std::fprintf(stderr, "corvandelix: %s\n", ports::DescribeFailure(failure).c_str());
    return failure.code();
  }
  const dosfs::DosFileSystem fileSystem(mounts);

  auto terminal = host::OpenTerminal();
  const ports::CursorPosition start = terminal->startCursor();
  console::Console console(*terminal, start.row, start.column);
  host::PtyRunner runner(terminal.get());
  const console::CommandServices commands{runner, fileSystem, host::EnvironmentEntries()};
  console::InterpreterRunner interpreter(console, commands);
  core::DefaultServices services(console, fileSystem, interpreter);

  core::Program program(console, services);
  const core::ProgramEnd end = program.run();
  console.present();
  terminal->restore();
  if (!end.message.empty()) host::ReportEnd(end.message, console.screen.cursorColumn() == 1);
  return end.status;
}

}  // namespace

int main(int argc, char** argv) {
  const core::Options options = core::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  switch (options.action) {
    case core::Options::Action::Help:
      return PrintText(core::HelpText());
    case core::Options::Action::Version:
      return PrintText(core::VersionText());
    case core::Options::Action::UsageError:
      std::fputs(core::UsageErrorText(options.error).c_str(), stderr);
      return 2;
    case core::Options::Action::Run:
      break;
  }
  return Run();
}
