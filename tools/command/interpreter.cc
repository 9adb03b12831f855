// The interpreter's work: words, program search by DOS rules, arguments, and running programs
// with fork and execve directly, so no shell ever reads a command line.
#include "command/interpreter.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "dosfs/cp437.h"
#include "ports/failure.h"

extern char** environ;

namespace command {
namespace {

// Tried in this order after a name typed without an extension.
constexpr std::array<std::string_view, 3> kProgramExtensions{".COM", ".EXE", ".BAT"};
// A batch file that runs itself, directly or through others, stops here.
constexpr int kBatchDepthLimit = 16;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Upper(c);
  return result;
}

bool HasDrive(std::string_view word) {
  return word.size() >= 2 && word[1] == ':' &&
         ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

// The last component of a DOS path: after its last "\", "/" or drive colon.
std::string_view LastComponent(std::string_view word) {
  const auto cut = word.find_last_of("\\/:");
  return cut == std::string_view::npos ? word : word.substr(cut + 1);
}

bool EndsWithBatch(std::string_view path) {
  return path.size() >= 4 && UpperAscii(path.substr(path.size() - 4)) == ".BAT";
}

// A program file we may run: a regular file, executable (a batch file need only be read).
bool Runnable(const std::string& host_path, bool batch) {
  struct stat info {};
  if (::stat(host_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(host_path.c_str(), batch ? R_OK : X_OK) == 0;
}

std::string RealFolderOf(const std::string& host_path) {
  const auto slash = host_path.rfind('/');
  const std::string folder = slash == 0 ? "/" : host_path.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return folder;
  std::string result(real);
  ::free(real);
  return result;
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string result(real);
  ::free(real);
  return result;
}

void Say(std::string_view text) {
  std::cout << text << std::flush;
}

}  // namespace

// A double quote opens or closes a stretch in which blanks do not split and is itself
// dropped: `A "Meeting notes.txt" x"y z"` is A, Meeting notes.txt and xy z; `""` is an empty
// word; a quote left open runs to the end of the line.
std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (IsBlank(c) && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> CommandLineOf(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const std::string& first = arguments[0];
  if (first.size() < 2 || first[0] != '/' || Upper(first[1]) != 'C') return std::nullopt;
  // "/C" and the line may come as one argument ("/C DIR") or several ("/C", "DIR").
  std::string line = first.substr(2);
  if (!line.empty() && line[0] == ' ') line.erase(0, 1);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1 || !line.empty()) line.push_back(' ');
    line += arguments[i];
  }
  return line;
}

Interpreter::Interpreter(dosfs::DosFileSystem files, std::string own_folder,
                         std::string search_path)
    : files_(std::move(files)), ownFolder_(RealPath(own_folder)) {
  std::size_t at = 0;
  while (at <= search_path.size()) {
    const auto colon = std::min(search_path.find(':', at), search_path.size());
    // As on Unix, an empty entry or "." is the current folder, kept in its place in the order;
    // nowhere else is the current folder searched.
    std::string folder = search_path.substr(at, colon - at);
    if (folder.empty()) folder = ".";
    searchFolders_.push_back(std::move(folder));
    at = colon + 1;
  }
}

std::optional<std::string> Interpreter::findIn(const std::string& dos_folder_prefix,
                                               const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    try {
      const std::string host_path = files_.resolve(dos_folder_prefix + name);
      if (Runnable(host_path, EndsWithBatch(name))) return host_path;
    } catch (const ports::Failure&) {
      // Not there: the next name or folder.
    }
  }
  return std::nullopt;
}

std::optional<Program> Interpreter::find(std::string_view word) const {
  if (word.empty()) return std::nullopt;
  const std::string_view last = LastComponent(word);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  std::vector<std::string> names{std::string(word)};
  if (last.find('.') == std::string_view::npos) {
    for (std::string_view extension : kProgramExtensions)
      names.push_back(std::string(word) + std::string(extension));
  }

  // A word with a folder (or a drive) names its place; a bare word is looked for only in the
  // folders of PATH, so a program an archive dropped into the current folder is not run
  // instead of the one meant.
  const bool has_folder = last.size() != word.size();
  if (has_folder) return programAt(findIn("", names));
  std::optional<std::string> found;
  for (std::size_t i = 0; !found && i < searchFolders_.size(); ++i) {
    const std::string& folder = searchFolders_[i];
    if (folder == ".") {
      found = findIn("", names);
      continue;
    }
    if (const auto dos_folder = files_.dosPath(RealPath(folder))) {
      found = findIn(*dos_folder + (dos_folder->back() == '\\' ? "" : "\\"), names);
      continue;
    }
    // A PATH folder no drive holds: its host names, as typed or in either case.
    for (const std::string& name : names) {
      const std::string utf8 = dosfs::Cp437ToUtf8(name);
      for (const std::string& spelling : {utf8, UpperAscii(utf8), [&] {
                                            std::string lower = utf8;
                                            for (char& c : lower)
                                              c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32)
                                                                         : c;
                                            return lower;
                                          }()}) {
        const std::string candidate = folder + "/" + spelling;
        if (!found && Runnable(candidate, EndsWithBatch(name))) found = candidate;
      }
    }
  }
  return programAt(found);
}

std::optional<Program> Interpreter::programAt(const std::optional<std::string>& host_path) const {
  if (!host_path) return std::nullopt;
  return Program{*host_path, RealFolderOf(*host_path) == ownFolder_, EndsWithBatch(*host_path)};
}

std::vector<std::string> Interpreter::argumentsFor(const Program& program,
                                                   const std::vector<std::string>& words) const {
  if (program.bundled) return words;
  std::vector<std::string> arguments;
  arguments.reserve(words.size());
  for (const std::string& word : words) {
    if (HasDrive(word) || word.find('\\') != std::string::npos) {
      try {
        // The entry when it exists, else its folder and the name as DOS creates it.
        arguments.push_back(files_.resolveForCreate(word));
        continue;
      } catch (const ports::Failure&) {
        // Neither it nor its folder exists: not a path after all.
      }
    }
    arguments.push_back(dosfs::Cp437ToUtf8(word));
  }
  return arguments;
}

int Interpreter::run(std::string_view line, int depth) {
  const std::vector<std::string> words = SplitWords(line);
  if (words.empty()) return 0;
  const std::optional<Program> program = find(words[0]);
  if (!program) {
    Say("Bad command or file name\n");
    return 1;
  }
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (program->batch) return runBatch(*program, words, depth);
  return RunProgram(program->hostPath, argumentsFor(*program, rest));
}

// A batch file runs line by line through run(): "@" hides nothing (there is no echo of lines
// to hide), REM lines and ECHO OFF/ON are skipped, "ECHO text" prints the text, %0 to %9 are
// the batch command's words and %% is one %.
int Interpreter::runBatch(const Program& program, const std::vector<std::string>& words,
                          int depth) {
  if (depth >= kBatchDepthLimit) {
    Say("Batch files nested too deeply\n");
    return 1;
  }
  std::ifstream file(program.hostPath, std::ios::binary);
  int status = 0;
  std::string raw;
  while (std::getline(file, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 1 < raw.size()) {
        const char next = raw[i + 1];
        if (next == '%') {
          text.push_back('%');
          ++i;
          continue;
        }
        if (next >= '0' && next <= '9') {
          const auto index = static_cast<std::size_t>(next - '0');
          if (index < words.size()) text += words[index];
          ++i;
          continue;
        }
      }
      text.push_back(raw[i]);
    }
    std::size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    if (start < text.size() && text[start] == '@') ++start;
    const std::string_view command = std::string_view(text).substr(start);
    const std::vector<std::string> line_words = SplitWords(command);
    if (line_words.empty()) continue;
    const std::string verb = UpperAscii(line_words[0]);
    if (verb == "REM" || verb.starts_with("::")) continue;
    if (verb == "ECHO") {
      const std::string_view after =
          command.substr(std::min(command.size(), command.find_first_of(" \t") + 1));
      const std::string upper = UpperAscii(after);
      if (upper == "OFF" || upper == "ON") continue;
      Say(dosfs::Cp437ToUtf8(after) + "\n");
      continue;
    }
    status = run(command, depth + 1);
  }
  return status;
}

std::string Interpreter::prompt() const {
  const char drive = files_.currentDrive();
  return std::string(1, drive) + ":\\" + files_.currentFolder(drive) + ">";
}

int RunProgram(const std::string& host_path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(host_path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    Say(errno == ENOMEM || errno == EAGAIN ? "Insufficient memory\n" : "Cannot start program\n");
    return 1;
  }
  if (pid == 0) {
    // The program stays in the interpreter's process group, the terminal's foreground one, so
    // it reads the keyboard; it gets the keyboard's signals back.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    ::execve(host_path.c_str(), argv.data(), environ);
    const int err = errno;
    ::dprintf(2, "Cannot run %s: %s\n", host_path.c_str(), std::strerror(err));
    ::_exit(126);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace command
