// Command lines for the archiver.
#include "archiver/command_lines.h"

namespace archiver {
std::string FreezeCommand(std::string_view archiverCommand, std::string_view compressVerb,
                          std::string_view archive, std::string_view file) {
  std::string line(archiverCommand);
  line += compressVerb;
  line += archive;
  line += ' ';
  line += file;
  return line;
}

std::string ArchiveCommandLine(const CommandForm& form, std::string_view archiverCommand,
                               std::string_view folder, std::string_view name) {
  std::string line(archiverCommand);
  line += form.word;
  line += folder;
  line += name;
  if (form.folderAsLastArgument) {
    line += ' ';
    line += folder;
  }
  return line;
}

}  // namespace archiver
