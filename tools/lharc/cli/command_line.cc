// Parsing the archiver's command words into a CommandLine.
#include "command_line.h"

#include <array>
#include <cctype>

namespace lharc::cli {
namespace {

struct CommandWord {
  char letter;
  Command command;
};

constexpr std::array kCommands{
    CommandWord{'a', Command::kAdd},  CommandWord{'m', Command::kMove},
    CommandWord{'l', Command::kList}, CommandWord{'e', Command::kExtract},
    CommandWord{'t', Command::kTest}, CommandWord{'s', Command::kSelfExtract},
};

struct SwitchLetter {
  char letter;
  bool Switches::*field;
};

constexpr std::array kSwitchLetters{
    SwitchLetter{'x', &Switches::keepPaths},
    SwitchLetter{'m', &Switches::noQuestions},
    SwitchLetter{'c', &Switches::ignoreAges},
    SwitchLetter{'r', &Switches::recurse},
};

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool IsFolderWord(const std::string& word) {
  return !word.empty() && (word.back() == '\\' || word.back() == '/' || word.back() == ':');
}

}  // namespace

bool LooksLikeSwitch(const std::string& word) {
  if (word.size() < 2) return false;
  if (word[0] == '-') return word[1] != '-';
  // "/x" or the classic "/x+" / "/x-"; anything longer after '/' is a host path.
  if (word[0] != '/') return false;
  if (word.size() == 2) return word[1] != '/';
  return word.size() == 3 && word[1] != '/' && (word[2] == '+' || word[2] == '-');
}

void ApplySwitch(const std::string& word, Switches& switches) {
  std::string letters = word.substr(1);
  bool value = true;
  if (word[0] == '/' && letters.size() == 2) {
    value = letters[1] == '+';
    letters.resize(1);
  }
  for (char c : letters) {
    const SwitchLetter* found = nullptr;
    for (const auto& entry : kSwitchLetters) {
      if (entry.letter == Lower(c)) found = &entry;
    }
    if (found == nullptr) throw UsageError{"Invalid switch : '" + word + "'"};
    switches.*(found->field) = value;
  }
  if (switches.recurse) switches.keepPaths = true;
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& out) {
  for (const auto& word : args) {
    if (word == "--help" || word == "-h" || word == "/?") return ParseOutcome::kHelp;
  }
  if (args.empty()) throw UsageError{"No command given"};
  const std::string& word = args[0];
  const CommandWord* found = nullptr;
  if (word.size() == 1) {
    for (const auto& entry : kCommands) {
      if (entry.letter == Lower(word[0])) found = &entry;
    }
  }
  if (found == nullptr) throw UsageError{"Unknown command : '" + word + "'"};
  out = CommandLine{};
  out.command = found->command;

  std::vector<std::string> positional;
  for (size_t i = 1; i < args.size(); ++i) {
    if (LooksLikeSwitch(args[i])) {
      ApplySwitch(args[i], out.switches);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.empty() || positional[0].empty()) throw UsageError{"No archive name given"};
  if (IsFolderWord(positional[0])) {
    throw UsageError{"No archive name given : '" + positional[0] + "' names a folder"};
  }
  out.archive = positional[0];
  size_t next = 1;
  if (next < positional.size() && IsFolderWord(positional[next])) out.folder = positional[next++];
  for (; next < positional.size(); ++next) out.files.push_back(positional[next]);
  return ParseOutcome::kRun;
}

const char* UsageText() {
  return "Usage: LHARC command [/switches] archive [folder\\] [files...]\n"
         "Commands:\n"
         "  a  add files to the archive          m  add files, then delete them\n"
         "  l  list the archive                  e  extract files\n"
         "  t  test the archive                  s  make a self-extracting archive\n"
         "Switches:\n"
         "  /x  keep folder names                /m  no questions before overwriting\n"
         "  /c  do not compare file ages         /r  search subfolders (implies /x)\n"
         "The archive gets \".LZH\" when its name has no extension. Paths are DOS paths\n"
         "(C:\\DATA\\BACKUP) or host paths (./backup.lzh). Without file names, a and m\n"
         "add every file of the folder; e extracts into the folder given, else here.\n";
}

}  // namespace lharc::cli
