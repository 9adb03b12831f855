// The archiver's manual page renders without a warning and covers the commands, the switches,
// the messages, the exit statuses and the safety rules.
#include <gtest/gtest.h>

#include "test_support.h"

namespace lharc::test {
namespace {

TEST(Manual, RendersCleanlyAndCoversTheCommandLine) {
  const std::string page = std::string(CORVANDELIX_SOURCE_DIR) + "/doc/lharc.1";
  TempFolder here;
  if (!testing_support::HaveProgram("groff")) {
    GTEST_SKIP() << "groff is missing";
  }
  Result warnings =
      RunProgram({"/bin/sh", "-c", "groff -man -Tutf8 -ww -z \"$0\" 2>&1", page}, here.path());
  EXPECT_EQ(warnings.out, "");
  Result text = RunProgram({"/bin/sh", "-c", "groff -man -Tascii -P-cbou -rLL=100n \"$0\"", page},
                           here.path());
  ASSERT_EQ(text.status, 0);
  // Justified lines stretch blanks and wrap: compare with single blanks.
  std::string words;
  for (char c : text.out) {
    if (c == '\n') c = ' ';
    if (c != ' ' || words.empty() || words.back() != ' ') words.push_back(c);
  }
  for (const char* expected :
       {"lharc command [/switches] archive [folder\\] [files...]", "COMMANDS", "SWITCHES",
        "EXIT STATUS", "SAFETY", "/o5, /o6, /o7", "/n:sjis, /n:latin1, /n:cp437, /n:utf8",
        "Freezing : NAME", "Melting : NAME", "Testing : NAME", "Created : 'X.EXE'",
        "Invalid switch", "not an LZH archive", "unsupported method", "KVOR.STP",
        "Disk full (code 61)", "--version", "Shift-JIS", "variable LHARC_THREADS"}) {
    EXPECT_NE(words.find(expected), std::string::npos) << expected;
  }
  // Every command letter has its entry.
  for (const char* entry :
       {" a Add", " m As a", " u As a", " f Freshen", " d Delete", " l List", " v Verbose",
        " e Extract", " x As e /x", " p Print", " t Test", " s Make"}) {
    EXPECT_NE(words.find(entry), std::string::npos) << entry;
  }
}

}  // namespace
}  // namespace lharc::test
