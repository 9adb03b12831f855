// The archiver's command line: one command letter, switches, the archive, an optional base
// folder and file names, split into a record before anything touches the disk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lzh/archive.h"
#include "overwrite_rule.h"

namespace lharc::cli {

struct Switches {
  bool keepPaths = false;                         // /x: folder parts relative to the base folder
  bool noQuestions = false;                       // /m: every overwrite question answered yes
  bool ignoreAges = false;                        // /c: no age comparison before overwriting
  bool recurse = false;                           // /r: into subfolders; implies keepPaths
  bool keepExisting = false;                      // /k: every overwrite question answered no
  bool followLinks = false;                       // /L: pack what a link points at, not it
  lzh::PackMethod method = lzh::PackMethod::Lh5;  // /o5, /o6, /o7
  lzh::NameEncoding names = lzh::NameEncoding::Auto;  // /n:sjis and the like
  unsigned threads = 0;    // /j:N: cores packing may use; 0 when not given
  bool quiet = false;      // q after the command letter: no progress or archive lines
  bool dryRun = false;     // n after the command letter: say what would be done, change nothing
  int headerLevel = 2;     // 0, 1 or 2 after the command letter: the level of the headers written
  bool storeOnly = false;  // z after the command letter: every member stored (-lh0-)
};

// The cores packing and decoding use: /j:N, else LHARC_THREADS when it is a number from 1 up
// (anything else is passed over), else every core the process may run on; at most kMaxThreads.
constexpr unsigned kMaxThreads = 64;
unsigned WorkThreads(const Switches& switches);

struct CommandRun;  // archive_commands.h: what a command's body is handed

// What the dispatch prepares before a command's body runs.
enum class Needs {
  Paths,             // the arguments' host paths only: the body opens and holds the archive itself
  Archive,           // the existing archive open and known to be LZH, and the member patterns
  ArchiveAndFolder,  // as Archive, and the folder extracted into, found or made
};

// One command word, as the parser, the usage text and the dispatch know it.
struct CommandRow {
  char letter;        // in either case, alone or after '-'
  const char* usage;  // its phrase in the usage text
  Needs needs;
  int (*body)(const CommandRun& run);  // the exit status
  bool keepsPaths = false;             // as with /x, unless a later /x- says otherwise
  bool writesToOutput = false;         // the archive "-" is a new one on standard output
};

// Every command word, in the usage text's order; the one table, in lharc.cc.
std::span<const CommandRow> CommandRows();

struct CommandLine {
  const CommandRow* command = nullptr;  // a row of CommandRows()
  Switches switches;
  std::string archive;                // as typed
  std::optional<std::string> folder;  // the "folder\", "-C folder" or "w=folder", as typed
  std::vector<std::string> files;     // names and patterns, as typed
};

// Thrown for a command line that cannot be run; `message` is one line for standard error.
struct UsageError {
  std::string message;
};

enum class ParseOutcome { Run, Help, Version };

// Splits `args` (the words after the program name). The command is the first word, one letter
// alone or after '-' ("x", "-x"), with the Unix letters glued after it: v (the lines we print
// anyway), f (no questions), q, n, o5 to o7, 0 to 2 (the header level written), z (store
// only), w=DIR (the folder; the rest of the word), as "xvf", "-xw=out", "ao7", "a0", "az". A word
// ending in '\' or '/' right after the archive is the folder, as is the word after "-C"; "/x" and
// "-x" forms (several letters after '-', as "-xm"; "/o7", "/n:sjis") are switches wherever they
// stand before "--", so
// "/home/a.lzh" stays a path while "/h0" is an invalid switch. Throws UsageError.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& out);

// True when `word` has the form of a switch word ("/x", "/x+", "/o6", "/n:sjis", "-x", "-xr"):
// after '/', letters, digits and ":+-" only (a host path has another '/' or a '.').
bool LooksLikeSwitch(const std::string& word);

// Applies one switch word to `switches`; throws UsageError "Invalid switch" for a letter
// outside x, m, c, r, o5 to o7 and n:ENCODING.
void ApplySwitch(const std::string& word, Switches& switches);

// How the overwrite question of a run starts: answered no for every file with /k.
OverwriteQuestion::Standing QuestionStanding(const Switches& switches);

// The usage text printed for --help and for a wrong command line.
std::string UsageText();

// The line --version prints.
std::string VersionText();

}  // namespace lharc::cli
