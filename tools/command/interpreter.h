// The command interpreter's work: a command line split into words, the program found by DOS
// rules, its arguments made ready for it, and the program run with no shell anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/file_system.h"

namespace command {

// The folders searched when PATH is not set: never the current folder, where an archive may
// have left a program to run in place of the one meant.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Words at blanks (spaces and tabs), a word in double quotes holding blanks, the quotes
// removed; nothing else in the line means anything.
std::vector<std::string> SplitWords(std::string_view line);

// The command line of the interpreter's own arguments: "/C" (either case) and what follows,
// joined by blanks; nullopt when there is no "/C" (interactive use).
std::optional<std::string> CommandLineOf(const std::vector<std::string>& arguments);

struct Program {
  std::string hostPath;
  bool bundled = false;  // from the interpreter's own folder: speaks DOS paths itself
  bool batch = false;    // a .BAT file: its lines are run one by one
};

class Interpreter {
 public:
  // `own_folder`: the host folder holding the interpreter (its programs are the bundled ones);
  // `search_path`: the host PATH, folders separated by ':'; a relative one is taken from the
  // current folder.
  Interpreter(dosfs::DosFileSystem files, std::string own_folder, std::string search_path);

  // The program a command word names: a DOS path; with no extension the name, then .COM, .EXE
  // and .BAT; with no folder (and no drive) only the folders of PATH, in order, the current
  // folder only where PATH names it (an empty entry or ".").
  std::optional<Program> find(std::string_view word) const;

  // The arguments a program gets: as typed for a bundled program; for other host programs each
  // word naming a DOS path (a drive letter or a backslash, and it or its folder exists)
  // becomes its host path, and other words become UTF-8.
  std::vector<std::string> argumentsFor(const Program& program,
                                        const std::vector<std::string>& words) const;

  // Runs one command line; the status of the program run, 1 when none could be found, 0 for
  // a line of blanks.
  int run(std::string_view line, int depth = 0);

  // The prompt of interactive use: the current drive and folder and ">", e.g. "C:\WORK>".
  std::string prompt() const;

 private:
  int runBatch(const Program& program, const std::vector<std::string>& words, int depth);
  std::optional<std::string> findIn(const std::string& dos_folder_prefix,
                                    const std::vector<std::string>& names) const;
  std::optional<Program> programAt(const std::optional<std::string>& host_path) const;

  dosfs::DosFileSystem files_;
  std::string ownFolder_;
  std::vector<std::string> searchFolders_;
};

// Runs a host program with `arguments` after its own path in the interpreter's environment and
// waits for it: its exit status, 128 + the signal that ended it, or 126 when it cannot run.
int RunProgram(const std::string& host_path, const std::vector<std::string>& arguments);

}  // namespace command
