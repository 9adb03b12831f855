// The archiver's pieces in-process: command-line parsing and names made safe for the terminal
// (the rules it shares with the small stub are in rules_core_test.cc).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "console_text.h"

namespace lharc::cli {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  char command;  // the letter of its row
  // All four are compared in every row, so a switch that sets one flag too many is noticed.
  bool keepPaths, noQuestions, ignoreAges, recurse;
  std::string archive;
  std::string folder;  // empty: none
  std::vector<std::string> files;
};

// The menu's command lines come first, as its operations build them.
const ParseCase kParseCases[] = {
    {{"A", "C:\\DATA\\BACKUP", "C:\\DATA\\README.TXT"},
     'a',
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "",
     {"C:\\DATA\\README.TXT"}},
    {{"M", "C:\\DATA\\BACKUP", "C:\\DATA\\*.*"},
     'm',
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "",
     {"C:\\DATA\\*.*"}},
    {{"E", "C:\\DATA\\BACKUP", "C:\\DATA\\"},
     'e',
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "C:\\DATA\\",
     {}},
    {{"s", "/x", "C:\\DATA\\BACKUP", "C:\\DATA\\"},
     's',
     true,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "C:\\DATA\\",
     {}},
    {{"T", "C:\\DATA\\BACKUP"}, 't', false, false, false, false, "C:\\DATA\\BACKUP", "", {}},
    {{"l", "backup.lzh"}, 'l', false, false, false, false, "backup.lzh", "", {}},
    {{"e", "-mc", "/home/u/a.lzh", "out/", "*.TXT"},
     'e',
     false,
     true,
     true,
     false,
     "/home/u/a.lzh",
     "out/",
     {"*.TXT"}},
    {{"a", "/r", "arc", "/tmp/x"}, 'a', true, false, false, true, "arc", "", {"/tmp/x"}},
    {{"a", "/x+", "/m-", "arc", "f"}, 'a', true, false, false, false, "arc", "", {"f"}},
};

TEST(CommandLine, SplitsWordsAndSwitches) {
  for (const auto& c : kParseCases) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(c.args, line), ParseOutcome::Run) << c.args[0];
    ASSERT_NE(line.command, nullptr) << c.args[0];
    EXPECT_EQ(line.command->letter, c.command) << c.args[1];
    EXPECT_EQ(line.switches.keepPaths, c.keepPaths) << c.args[1];
    EXPECT_EQ(line.switches.noQuestions, c.noQuestions) << c.args[1];
    EXPECT_EQ(line.switches.ignoreAges, c.ignoreAges) << c.args[1];
    EXPECT_EQ(line.switches.recurse, c.recurse) << c.args[1];
    EXPECT_EQ(line.archive, c.archive);
    EXPECT_EQ(line.folder.value_or(""), c.folder);
    EXPECT_EQ(line.files, c.files);
  }
}

TEST(CommandLine, RefusesWhatCannotRun) {
  // In order: no words, an unknown letter, a command of two letters, an unknown switch, an unknown
  // letter joined to a valid one, and three lines that name no archive. "C:\\DATA\\" counts as a
  // folder, so it cannot stand in for the archive.
  const std::vector<std::vector<std::string>> bad = {
      {},    {"q", "arc"},        {"ax", "arc"}, {"a", "/z", "arc"}, {"a", "-xq", "arc"},
      {"l"}, {"L", "C:\\DATA\\"}, {"l", "/x"},
  };
  for (const auto& args : bad) {
    CommandLine line;
    EXPECT_THROW(ParseCommandLine(args, line), UsageError) << (args.empty() ? "" : args[0]);
  }
  CommandLine line;
  // EXPECT_THROW cannot look into the exception, so one bad line is parsed again for its message.
  // That this line throws at all is already checked in the loop.
  try {
    ParseCommandLine({"a", "/z", "arc"}, line);
  } catch (const UsageError& error) {
    EXPECT_NE(error.message.find("Invalid switch"), std::string::npos);
  }
  // Help needs no archive and is reported through the return value, not as an error.
  EXPECT_EQ(ParseCommandLine({"--help"}, line), ParseOutcome::Help);
}

// Each command word is one row of one table: the parser finds it by its letter, in either case,
// alone or after '-', and the usage text names it with its phrase.
TEST(CommandTable, EveryRowIsFoundByItsLetter) {
  std::string letters;
  for (const CommandRow& row : CommandRows()) {
    letters += row.letter;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(row.letter)));
    for (const std::string& word :
         {std::string(1, row.letter), std::string(1, upper), std::string("-") + row.letter}) {
      CommandLine line;
      ASSERT_EQ(ParseCommandLine({word, "arc"}, line), ParseOutcome::Run) << word;
      EXPECT_EQ(line.command, &row) << word;
      EXPECT_EQ(line.switches.keepPaths, row.keepsPaths) << word;
    }
  }
  // The commands of the man page, in the order the usage text gives them.
  EXPECT_EQ(letters, "amufdplvextsc");
}

TEST(CommandTable, UsageNamesEveryRowWithinEightyColumns) {
  const std::string usage = UsageText();
  for (const CommandRow& row : CommandRows()) {
    const std::string entry = std::string(" ") + row.letter + "  " + row.usage;
    const std::size_t at = usage.find(entry);
    ASSERT_NE(at, std::string::npos) << row.letter;
    EXPECT_NE(std::string(" \n").find(usage[at + entry.size()]), std::string::npos) << row.letter;
  }
  EXPECT_NE(usage.find("\n  a  add files to the archive          m  add files, then delete them\n"),
            std::string::npos);
  for (std::size_t start = 0; start < usage.size();) {
    const std::size_t end = usage.find('\n', start);
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

// x is e with /x: its row keeps the paths, and a later /x- still turns that off.
TEST(CommandTable, ExtractWithPathsKeepsThemUnlessToldOtherwise) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"x", "arc"}, true},
      {{"x", "/x-", "arc"}, false},
      {{"e", "arc"}, false},
      {{"e", "/x", "arc"}, true},
  };
  for (const auto& [args, keeps] : cases) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(args, line), ParseOutcome::Run) << args[1];
    EXPECT_EQ(line.switches.keepPaths, keeps) << args[0] << " " << args[1];
  }
}

// On the menu's screen: what code page 437 holds.
TEST(ConsoleText, NamesNeverCarryControlCharacters) {
  ASSERT_EQ(::setenv("CORVANDELIX_SCREEN", "cp437", 1), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"README.TXT", "README.TXT"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // U+00E9 is code 130: shown
      {"\x1b]2;owned\x07", "?]2;owned?"},
      {"\xe2\x98\xba", "?"},  // the glyph of code 1 stays a control
      {"\xff\xfe", "??"},     // not UTF-8
      {"\xe4\xb8\xad", "?"},  // not in code page 437
  };
  for (const auto& [host, shown] : cases) EXPECT_EQ(ShowName(host), shown) << shown;
  ::unsetenv("CORVANDELIX_SCREEN");
  EXPECT_EQ(RatioPercent(200, 90), 45);
  EXPECT_EQ(RatioPercent(0, 0), 100);
}

}  // namespace
}  // namespace lharc::cli
