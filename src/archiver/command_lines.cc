// Command lines for the archiver: the words and where the folder goes, one table.
#include "archiver/command_lines.h"

#include <array>

namespace archiver {
namespace {

struct CommandForm {
  ArchiveCommand command;
  const char* word;           // letters in the case the archiver is given them
  bool folderAsLastArgument;  // Melt and MakeSfx name the folder to work in
};

constexpr std::array kForms{
    CommandForm{ArchiveCommand::View, "L ", false},
    CommandForm{ArchiveCommand::Melt, "E ", true},
    CommandForm{ArchiveCommand::MakeSfx, "s /x ", true},
    CommandForm{ArchiveCommand::Test, "T ", false},
};

}  // namespace

std::string FreezeCommand(std::string_view archiverCommand, std::string_view compressVerb,
                          std::string_view archive, std::string_view file) {
  std::string line(archiverCommand);
  line += compressVerb;
  line += archive;
  line += ' ';
  line += file;
  return line;
}

std::string ArchiveCommandLine(ArchiveCommand command, std::string_view archiverCommand,
                               std::string_view folder, std::string_view name) {
  for (const CommandForm& form : kForms) {
    if (form.command != command) continue;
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
  return {};
}

}  // namespace archiver
