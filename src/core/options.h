// The program's own command-line options: --help, --version; anything else is a usage error.
#pragma once

#include <string>
#include <vector>

namespace core {

struct Options {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  std::string error;  // for UsageError: what was wrong
};

Options ParseOptions(const std::vector<std::string>& arguments);

// The text --help prints: usage, keys, configuration, files, exit statuses.
std::string HelpText();
std::string VersionText();
// One line for standard error when the options are wrong, ending in a hint to --help.
std::string UsageErrorText(const std::string& error);

}  // namespace core
