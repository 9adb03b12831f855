// The archiver's command line: one command letter, switches, the archive, an optional base
// folder and file names, split into a record before anything touches the disk.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lharc::cli {

enum class Command { kAdd, kMove, kList, kExtract, kTest, kSelfExtract };

struct Switches {
  bool keepPaths = false;    // /x: folder parts relative to the base folder
  bool noQuestions = false;  // /m: every overwrite question answered yes
  bool ignoreAges = false;   // /c: no age comparison before overwriting
  bool recurse = false;      // /r: into subfolders; implies keepPaths
};

struct CommandLine {
  Command command = Command::kList;
  Switches switches;
  std::string archive;                // as typed
  std::optional<std::string> folder;  // the "folder\" argument, as typed
  std::vector<std::string> files;     // names and patterns, as typed
};

// Thrown for a command line that cannot be run; `message` is one line for standard error.
struct UsageError {
  std::string message;
};

enum class ParseOutcome { kRun, kHelp };

// Splits `args` (the words after the program name). A word ending in '\' or '/' right after
// the archive is the folder; "/x" and "-x" forms (several letters after '-', as "-xm") are
// switches wherever they stand, so "/home/a.lzh" stays a path. Throws UsageError.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& out);

// True when `word` has the form of a switch word ("/x", "/x+", "-x", "-xr").
bool LooksLikeSwitch(const std::string& word);

// Applies one switch word to `switches`; throws UsageError "Invalid switch" for a letter
// outside x, m, c, r.
void ApplySwitch(const std::string& word, Switches& switches);

// The usage text printed for --help and for a wrong command line.
const char* UsageText();

}  // namespace lharc::cli
