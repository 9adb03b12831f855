// Command lines for the archiver.
#include "archiver/command_lines.h"

#include <algorithm>

namespace archiver {
namespace {

// The interpreter splits words at these.
constexpr std::string_view kBlanks = " \t";

}  // namespace

std::string TypedName(std::string_view typed) {
  std::string name(typed);
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  return name;
}

std::string Argument(std::string_view path) {
  if (path.find_first_of(kBlanks) == std::string_view::npos) return std::string(path);
  std::string quoted;
  quoted.reserve(path.size() + 2);
  quoted += '"';
  quoted += path;
  quoted += '"';
  return quoted;
}

std::string FreezeCommand(std::string_view archiverCommand, std::string_view compressVerb,
                          std::string_view archive, std::string_view file) {
  std::string line(archiverCommand);
  line += compressVerb;
  line += Argument(archive);
  line += ' ';
  line += Argument(file);
  return line;
}

std::string ArchiveCommandLine(const CommandForm& form, std::string_view archiverCommand,
                               std::string_view folder, std::string_view name) {
  std::string line(archiverCommand);
  line += form.word;
  line += Argument(std::string(folder) + std::string(name));
  if (form.folderAsLastArgument) {
    line += ' ';
    line += Argument(folder);
  }
  return line;
}

}  // namespace archiver
