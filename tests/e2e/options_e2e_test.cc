// The program's options: --help and --version on standard output, a wrong option a usage
// message on standard error with status 2 and the terminal left exactly as it was.
#include <gtest/gtest.h>

#include "corvandelix_version.h"
#include "e2e/e2e_support.h"
#include "e2e/release_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

struct OptionCase {
  const char* arguments;
  int status;
  std::vector<std::string> inStdout;  // each must appear; nothing at all when empty
  std::vector<std::string> inStderr;
};

const OptionCase kOptionCases[] = {
    {"--help",
     0,
     {"Usage: corvandelix [--help | --version]", "Menu keys", "F  FREEZE FILES",
      "Line entry:", "Configuration:", "KVOR.STP", "CORVANDELIX_MOUNTS", "COMSPEC",
      "Files:", "lib/corvandelix/dos", "Exit status:"},
     {}},
    {"-h", 0, {"Usage: corvandelix"}, {}},
    {"--version", 0, {"corvandelix " CORVANDELIX_VERSION "\n"}, {}},
    {"--bogus", 2, {}, {"unknown option '--bogus'", "Usage: corvandelix"}},
    {"-x", 2, {}, {"unknown option '-x'", "Usage: corvandelix"}},
    {"ARCHIVE.LZH", 2, {}, {"unexpected argument 'ARCHIVE.LZH'", "Usage: corvandelix"}},
    {"--help --bogus", 2, {}, {"unknown option '--bogus'"}},
    // "--" ends the options: accepted, and what follows it is no option.
    {"--version --", 0, {"corvandelix " CORVANDELIX_VERSION "\n"}, {}},
    {"-- --help", 2, {}, {"unexpected argument '--help'", "Usage: corvandelix"}},
};

TEST(OptionsE2e, EachOptionPrintsItsTextAndEndsWithItsStatus) {
  TempFolder folder;
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.arguments);
    const Result run =
        RunShell("cd " + ShellQuote(folder.path()) + " && " + ShellQuote(ProgramPath()) + " " +
                 c.arguments + " 2>err.txt </dev/null");
    EXPECT_EQ(run.status, c.status);
    const std::string err = folder.read("err.txt");
    if (c.inStdout.empty()) {
      EXPECT_EQ(run.out, "");
    }
    for (const auto& text : c.inStdout) EXPECT_NE(run.out.find(text), std::string::npos);
    if (c.inStderr.empty()) {
      EXPECT_EQ(err, "");
    }
    for (const auto& text : c.inStderr) EXPECT_NE(err.find(text), std::string::npos) << err;
  }
  // No option ran the program: no settings file, nothing else in the folder.
  EXPECT_EQ(folder.read("KVOR.STP"), "");
}

// Help or version text that cannot be written is no success: each program names the failure on
// standard error and ends with its failing status (the menu its failure code, the archiver 2,
// the interpreter 1).
TEST(OptionsE2e, HelpOrVersionThatCannotBeWrittenFails) {
  const std::string dos = std::string(CORVANDELIX_BUILD_DIR) + "/dos/";
  const struct {
    std::string program;
    const char* option;
    int status;
  } cases[] = {
      {ProgramPath(), "--help", 61},         {ProgramPath(), "--version", 61},
      {dos + "LHARC", "--help", 2},          {dos + "LHARC", "--version", 2},
      {dos + "COMMAND.COM", "--version", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.option);
    const Result run =
        RunShell(ShellQuote(c.program) + " " + c.option + " 2>&1 >/dev/full </dev/null");
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.out.find("Disk full"), std::string::npos) << run.out;
  }
}

TEST(OptionsE2e, HelpFitsAnEightyColumnTerminal) {
  const Result help = RunShell(ShellQuote(ProgramPath()) + " --help");
  std::size_t start = 0;
  while (start < help.out.size()) {
    const std::size_t end = help.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 79u) << help.out.substr(start, end - start);
    start = end + 1;
  }
}

TEST(OptionsE2e, AWrongOptionOnATerminalLeavesItsModesAndScreenAlone) {
  TempFolder folder;
  TmuxSession session("stty -g >before.txt; " + ShellQuote(ProgramPath()) +
                          " --bogus 2>err.txt; echo $? >status.txt; stty -g >after.txt",
                      folder.path());
  ASSERT_EQ(session.waitForExit(), 0) << session.dump();
  EXPECT_EQ(folder.read("status.txt"), "2\n");
  EXPECT_NE(folder.read("before.txt"), "");
  EXPECT_EQ(folder.read("after.txt"), folder.read("before.txt"));
  EXPECT_NE(folder.read("err.txt").find("Usage: corvandelix"), std::string::npos);
  // Nothing was drawn: no screen, no cursor request, the pane as the shell left it.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.row(row), "") << "row " << row;
  EXPECT_EQ(session.cursor(), std::make_pair(1, 1));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST(OptionsE2e, TheManPageRendersCleanlyAndCoversTheMenuAndTheArchiver) {
  const std::string page = std::string(CORVANDELIX_BUILD_DIR) + "/man/corvandelix.1";
  ASSERT_TRUE(testing_support::HaveProgram("groff"))
      << "groff is missing: scripts/setup-deps.sh test installs it (Debian's groff-base)";
  const Result warnings = RunShell("groff -man -Tutf8 -ww -z " + ShellQuote(page) + " 2>&1");
  EXPECT_EQ(warnings.out, "");
  const Result text = RunShell("groff -man -Tascii -P-cbou -rLL=100n " + ShellQuote(page));
  ASSERT_EQ(text.status, 0);
  // Justified lines stretch blanks: compare with single blanks.
  std::string words;
  for (char c : text.out) {
    if (c != ' ' || words.empty() || words.back() != ' ') words.push_back(c);
  }
  for (const char* expected :
       {"SYNOPSIS", "corvandelix [--help | --version]", "FREEZE FILES", "MELT FILES",
        "VIEW ARCHIVE", "MAKE SFX ARCHIVE", "TEST ARCHIVE", "SETUP", "EXIT", "Line entry",
        "KVOR.STP", "CORVANDELIX_MOUNTS", "COMSPEC", "FILES", "EXIT STATUS", "lib/corvandelix/dos",
        "LHARC command [/switches] archive [folder\\] [files...]",
        "search subfolders (implies /x)"}) {
    EXPECT_NE(words.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A drive table that cannot be read is a clear error before anything is drawn, never a guess.
TEST(OptionsE2e, AMalformedMountTableEndsAtStartWithStatusTwo) {
  TempFolder folder;
  for (const char* table :
       {"C:\\=relative/path", "C:\\", "C:\\=/;;D:\\=/tmp", "1:\\=/", "C:\\DOS=/tmp"}) {
    SCOPED_TRACE(table);
    const Result run =
        RunShell("cd " + ShellQuote(folder.path()) + " && CORVANDELIX_MOUNTS=" + ShellQuote(table) +
                 " " + ShellQuote(ProgramPath()) + " 2>err.txt </dev/null");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");  // nothing drawn
    EXPECT_NE(folder.read("err.txt").find("CORVANDELIX_MOUNTS"), std::string::npos)
        << folder.read("err.txt");
  }
}

}  // namespace
}  // namespace e2e
