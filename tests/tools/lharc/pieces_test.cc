// The archiver's pieces in-process: command-line parsing and names made safe for the terminal
// (the rules it shares with the small stub are in rules_core_test.cc).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "console_text.h"

namespace lharc::cli {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  Command command;
  bool keepPaths, noQuestions, ignoreAges, recurse;
  std::string archive;
  std::string folder;  // empty: none
  std::vector<std::string> files;
};

// The menu's command lines come first, as its operations build them.
const ParseCase kParseCases[] = {
    {{"A", "C:\\DATA\\BACKUP", "C:\\DATA\\README.TXT"},
     Command::Add,
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "",
     {"C:\\DATA\\README.TXT"}},
    {{"M", "C:\\DATA\\BACKUP", "C:\\DATA\\*.*"},
     Command::Move,
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "",
     {"C:\\DATA\\*.*"}},
    {{"E", "C:\\DATA\\BACKUP", "C:\\DATA\\"},
     Command::Extract,
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "C:\\DATA\\",
     {}},
    {{"s", "/x", "C:\\DATA\\BACKUP", "C:\\DATA\\"},
     Command::SelfExtract,
     true,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "C:\\DATA\\",
     {}},
    {{"T", "C:\\DATA\\BACKUP"},
     Command::Test,
     false,
     false,
     false,
     false,
     "C:\\DATA\\BACKUP",
     "",
     {}},
    {{"l", "backup.lzh"}, Command::List, false, false, false, false, "backup.lzh", "", {}},
    {{"e", "-mc", "/home/u/a.lzh", "out/", "*.TXT"},
     Command::Extract,
     false,
     true,
     true,
     false,
     "/home/u/a.lzh",
     "out/",
     {"*.TXT"}},
    {{"a", "/r", "arc", "/tmp/x"}, Command::Add, true, false, false, true, "arc", "", {"/tmp/x"}},
    {{"a", "/x+", "/m-", "arc", "f"}, Command::Add, true, false, false, false, "arc", "", {"f"}},
};

TEST(CommandLine, SplitsWordsAndSwitches) {
  for (const auto& c : kParseCases) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine(c.args, line), ParseOutcome::Run) << c.args[0];
    EXPECT_EQ(line.command, c.command) << c.args[1];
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
  const std::vector<std::vector<std::string>> bad = {
      {},    {"q", "arc"},        {"ax", "arc"}, {"a", "/z", "arc"}, {"a", "-xq", "arc"},
      {"l"}, {"L", "C:\\DATA\\"}, {"l", "/x"},
  };
  for (const auto& args : bad) {
    CommandLine line;
    EXPECT_THROW(ParseCommandLine(args, line), UsageError) << (args.empty() ? "" : args[0]);
  }
  CommandLine line;
  try {
    ParseCommandLine({"a", "/z", "arc"}, line);
  } catch (const UsageError& error) {
    EXPECT_NE(error.message.find("Invalid switch"), std::string::npos);
  }
  EXPECT_EQ(ParseCommandLine({"--help"}, line), ParseOutcome::Help);
}

TEST(ConsoleText, NamesNeverCarryControlCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"README.TXT", "README.TXT"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // U+00E9 is code 130: shown
      {"\x1b]2;owned\x07", "?]2;owned?"},
      {"\xe2\x98\xba", "?"},  // the glyph of code 1 stays a control
      {"\xff\xfe", "??"},     // not UTF-8
      {"\xe4\xb8\xad", "?"},  // not in code page 437
  };
  for (const auto& [host, shown] : cases) EXPECT_EQ(ShowName(host), shown) << shown;
  EXPECT_EQ(RatioPercent(200, 90), 45);
  EXPECT_EQ(RatioPercent(0, 0), 100);
}

}  // namespace
}  // namespace lharc::cli
