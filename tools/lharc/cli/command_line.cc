// Parsing the archiver's command words into a CommandLine.
#include "command_line.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "corvandelix_version.h"

namespace lharc::cli {
namespace {

// Ties one switch letter to the bool it sets in Switches. Through the pointer to member,
// ApplySwitch can set any plain on/off switch with one assignment, so a new one needs only a row
// in the table below.
struct SwitchLetter {
  char letter;
  bool Switches::*field;
};

// The letters are lower case because ApplySwitch lowers the typed character before comparing; an
// upper-case entry would never match. The letter o is handled before this table is searched, as
// are j and n when a colon follows them.
constexpr std::array kSwitchLetters{
    SwitchLetter{'x', &Switches::keepPaths},    SwitchLetter{'m', &Switches::noQuestions},
    SwitchLetter{'c', &Switches::ignoreAges},   SwitchLetter{'r', &Switches::recurse},
    SwitchLetter{'k', &Switches::keepExisting}, SwitchLetter{'l', &Switches::followLinks},
};

// The cast to unsigned char is needed where char is signed: std::tolower is undefined for negative
// values other than EOF, which bytes from 0x80 up would become.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Goes by spelling alone, without looking at the disk: "out/" and "C:" are folder words, while
// "out" is not, even if such a folder exists.
bool IsFolderWord(const std::string& word) {
  return !word.empty() && (word.back() == '\\' || word.back() == '/' || word.back() == ':');
}

// A thread count: digits only, from 1 to kMaxThreads.
std::optional<unsigned> ThreadCount(std::string_view digits) {
  // The three-digit limit keeps n at 999 or less, so the sum below cannot overflow. Leading zeros
  // pass: "016" goes 0, 1, 16.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char d : digits) {
    if (!std::isdigit(static_cast<unsigned char>(d))) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(d - '0');
  }
  // Zero is refused because Switches::threads uses it to mean that no count was given.
  if (n == 0 || n > kMaxThreads) return std::nullopt;
  return n;
}

}  // namespace

// The first source that gives a count wins: the /j:N switch, then LHARC_THREADS, then the cores. A
// malformed environment value is passed over silently, whereas a malformed /j:N is a usage error.
unsigned WorkThreads(const Switches& switches) {
  if (switches.threads != 0) return switches.threads;
  if (const char* value = std::getenv("LHARC_THREADS"))
    if (auto count = ThreadCount(value)) return *count;
  // The cores this process may run on (taskset, container limits), not all the machine has.
  cpu_set_t allowed;
  unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                       ? static_cast<unsigned>(CPU_COUNT(&allowed))
                       : std::thread::hardware_concurrency();
  // The lower bound matters because hardware_concurrency may return 0 when the count is unknown.
  return std::clamp(cores, 1u, kMaxThreads);
}

OverwriteQuestion::Standing QuestionStanding(const Switches& switches) {
  return switches.keepExisting ? OverwriteQuestion::Standing::None
                               : OverwriteQuestion::Standing::Asking;
}

bool LooksLikeSwitch(const std::string& word) {
  // A lone "-" has to stay an ordinary word, since it names standard input or output as the
  // archive.
  if (word.size() < 2) return false;
  if (word[0] == '-') return word[1] != '-';
  // "/x", the classic "/x+" / "/x-", "/o6", "/n:sjis" and "/j:4"; a host path has another '/'
  // or a '.' ("/home/a.lzh", "/a.lzh"), so "/h0" is a mistyped switch, never a file at the root.
  if (word[0] != '/') return false;
  return std::all_of(word.begin() + 1, word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '+' || c == '-';
  });
}

void ApplySwitch(const std::string& word, Switches& switches) {
  const UsageError invalid{"Invalid switch : '" + word + "'"};
  std::string letters = word.substr(1);
  bool value = true;
  // The sign form is only for a slash and exactly one letter: "/x-" turns x off, but in "-x-" or
  // "/xr-" the trailing minus is read as a letter and refused.
  if (word[0] == '/' && letters.size() == 2 && (letters[1] == '+' || letters[1] == '-')) {
    value = letters[1] == '+';
    letters.resize(1);
  }
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const char c = letters[i];
    // o5, o6, o7: the packing method; n:NAME (the rest of the word): the name encoding;
    // j:N: the cores packing and decoding may use.
    if (Lower(c) == 'o') {
      // Steps over the digit as well, so "/o7x" picks the method and then goes on to x. With
      // nothing after the o, the NUL falls through to the error.
      const char digit = i + 1 < letters.size() ? letters[++i] : '\0';
      if (digit == '5') {
        switches.method = lzh::PackMethod::Lh5;
      } else if (digit == '6') {
        switches.method = lzh::PackMethod::Lh6;
      } else if (digit == '7') {
        switches.method = lzh::PackMethod::Lh7;
      } else {
        throw invalid;
      }
      continue;
    }
    if (Lower(c) == 'j' && i + 1 < letters.size() && letters[i + 1] == ':') {
      auto count = ThreadCount(std::string_view(letters).substr(i + 2));
      if (!count) throw invalid;
      switches.threads = *count;
      // The count takes the rest of the word, so j:N must come last in it: "/xj:4" works, while in
      // "/j:4x" the count would be "4x" and is refused.
      break;
    }
    if (Lower(c) == 'n' && i + 1 < letters.size() && letters[i + 1] == ':') {
      auto encoding = lzh::NameEncodingNamed(std::string_view(letters).substr(i + 2));
      if (!encoding) throw invalid;
      switches.names = *encoding;
      break;
    }
    const SwitchLetter* found = nullptr;
    for (const auto& entry : kSwitchLetters) {
      if (entry.letter == Lower(c)) found = &entry;
    }
    if (found == nullptr) throw invalid;
    switches.*(found->field) = value;
  }
  // Runs after every switch word, so "/x-" following "/r" does not turn folder names off again.
  if (switches.recurse) switches.keepPaths = true;
}

namespace {

// The Unix letters glued after the command letter ("xvf", "ao7", "-xw=out"); see
// ParseCommandLine.
void ApplyGluedLetters(const std::string& word, std::string_view letters, CommandLine& out) {
  const UsageError invalid{"Invalid switch : '" + word + "'"};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    switch (Lower(letters[i])) {
      case 'v':  // every command already says what it does
        break;
      case '0':
      case '1':
      case '2':
        out.switches.headerLevel = letters[i] - '0';
        break;
      case 'z':
        out.switches.storeOnly = true;
        break;
      case 'f':
        out.switches.noQuestions = true;
        break;
      case 'q':
        out.switches.quiet = true;
        break;
      case 'n':
        out.switches.dryRun = true;
        break;
      case 'o':
        if (i + 1 >= letters.size()) throw invalid;
        // Passing the pair on as "/o7" leaves the choice of method and the refusal of other digits
        // to ApplySwitch.
        ApplySwitch(std::string("/o") + letters[++i], out.switches);
        break;
      case 'w':
        // The length test comes first so that letters[i + 1] is read only when it exists; the last
        // test refuses an empty folder, as in "xw=".
        if (i + 2 > letters.size() || letters[i + 1] != '=' || i + 2 == letters.size())
          throw invalid;
        out.folder = std::string(letters.substr(i + 2));
        // Everything after "w=" is the folder, so no letters can follow it: "xw=outq" names the
        // folder "outq".
        return;
      default:
        throw invalid;
    }
  }
}

// Shared by -C and the folder word after the archive, so either one clashes with the other or with
// a folder already set by a glued w=.
void SetFolder(CommandLine& out, const std::string& word) {
  if (out.folder) throw UsageError{"Two folders given : '" + *out.folder + "' and '" + word + "'"};
  out.folder = word;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& args, CommandLine& out) {
  // Help and version are looked for before anything is checked, so they work without a valid
  // command, and then `out` is left untouched. Words after "--" do not count.
  for (const auto& word : args) {
    if (word == "--") break;
    if (word == "--help" || word == "-h" || word == "/?") return ParseOutcome::Help;
    if (word == "--version") return ParseOutcome::Version;
  }
  if (args.empty()) throw UsageError{"No command given"};
  const std::string& word = args[0];
  const CommandRow* found = nullptr;
  const std::size_t at = word.size() >= 2 && word[0] == '-' ? 1 : 0;
  if (word.size() > at) {
    for (const auto& row : CommandRows()) {
      // The row's address is kept in out.command, so the table has to outlive the CommandLine.
      if (row.letter == Lower(word[at])) found = &row;
    }
  }
  if (found == nullptr) throw UsageError{"Unknown command : '" + word + "'"};
  out = CommandLine{};
  out.command = found;
  // The command's default goes in before any switch is applied, so that a later "/x-" can still
  // override it.
  out.switches.keepPaths = found->keepsPaths;
  ApplyGluedLetters(word, std::string_view(word).substr(at + 1), out);

  std::vector<std::string> positional;
  bool options = true;
  for (size_t i = 1; i < args.size(); ++i) {
    if (options && args[i] == "--") {
      options = false;
    } else if (options && args[i] == "-C") {
      // The word after -C is taken as it stands, even if it looks like a switch.
      if (++i == args.size()) throw UsageError{"No folder given after -C"};
      SetFolder(out, args[i]);
    } else if (options && LooksLikeSwitch(args[i])) {
      ApplySwitch(args[i], out.switches);
    } else {
      positional.push_back(args[i]);
    }
  }
  // Checked only once all words are read, because the two can come in any order, and a glued f
  // sets noQuestions just as /m does.
  if (out.switches.keepExisting && out.switches.noQuestions)
    throw UsageError{"/k and /m contradict each other : keep every file, or replace them"};
  if (out.switches.dryRun && found->letter == 's')
    throw UsageError{"A dry run (n) is not offered for s"};
  if (positional.empty() || positional[0].empty()) throw UsageError{"No archive name given"};
  if (IsFolderWord(positional[0])) {
    throw UsageError{"No archive name given : '" + positional[0] + "' names a folder"};
  }
  out.archive = positional[0];
  size_t next = 1;
  // Only the word right after the archive can be the folder. In "x a.lzh out/ b.c" the folder is
  // "out/" and the file "b.c"; a later word ending in a slash is kept as a file word.
  if (next < positional.size() && IsFolderWord(positional[next]))
    SetFolder(out, positional[next++]);
  for (; next < positional.size(); ++next) out.files.push_back(positional[next]);
  return ParseOutcome::Run;
}

std::string UsageText() {
  std::string text =
      "Usage: LHARC command [/switches] archive [folder\\] [files...]\n"
      "Commands (also as -x and so on):\n";
  // Two commands a line, the second in column 40.
  constexpr std::size_t kSecondColumn = 39;
  const auto rows = CommandRows();
  for (std::size_t i = 0; i < rows.size(); i += 2) {
    std::string line = std::string("  ") + rows[i].letter + "  " + rows[i].usage;
    if (i + 1 < rows.size()) {
      // At least one space always separates the two commands: a 20-character line is padded to 39,
      // while one of 45 grows to 46 and is not cut.
      line.resize(std::max(line.size() + 1, kSecondColumn), ' ');
      line += std::string(1, rows[i + 1].letter) + "  " + rows[i + 1].usage;
    }
    text += line + "\n";
  }
  return text +
         "Switches (also as -x and so on):\n"
         "  /x  keep folder names                /m  no questions before overwriting\n"
         "  /c  do not compare file ages         /r  search subfolders (implies /x)\n"
         "  /k  keep every existing file: each overwrite question answered no\n"
         "  /o5 /o6 /o7  pack with -lh5- (the default), -lh6- or -lh7-\n"
         "  /n:sjis /n:latin1 /n:cp437 /n:utf8  read member names in this encoding, and\n"
         "      write the names a and c store in it (else UTF-8)\n"
         "  /j:N  pack and extract on at most N cores (else LHARC_THREADS, else all)\n"
         "  /L  pack what a symbolic link points at, not the link\n"
         "Letters glued to the command: v, f (no questions), q (quiet), n (a dry run:\n"
         "  say what would be done), o5 to o7, 0 1 2 (write header level 0, 1 or 2, the\n"
         "  default), z (store only: -lh0-), w=DIR (the folder), as in xvf, aq, ao7, a0,\n"
         "  az, -xw=out. -C DIR names the folder; -- ends the switches.\n"
         "The archive - is standard input to l, v, t, e, x and p, and standard output to\n"
         "  a and c (a new archive, never to a terminal; messages then go to stderr).\n"
         "The archive gets \".LZH\" when its name has no extension. Paths are DOS paths\n"
         "(C:\\DATA\\BACKUP) or host paths (./backup.lzh). Without file names, a, m and u\n"
         "add every file of the folder; e and x extract into the folder given (made when\n"
         "missing), else here. --help prints this, --version the version.\n";
}

std::string VersionText() {
  return std::string("LHARC (corvandelix) ") + CORVANDELIX_VERSION + "\n";
}

}  // namespace lharc::cli
