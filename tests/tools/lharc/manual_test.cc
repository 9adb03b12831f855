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
  EXPECT_NE(words.find("variable LHARC_PROGRESS_DELAY"), std::string::npos);
  // Every command letter has its entry.
  for (const char* entry :
       {" a Add", " m As a", " u As a", " f Freshen", " d Delete", " l List", " v Verbose",
        " e Extract", " x As e /x", " p Print", " t Test", " s Make"}) {
    EXPECT_NE(words.find(entry), std::string::npos) << entry;
  }
}

// The page with its lines joined and single blanks, as a reader takes its sentences.
std::string PageWords(const fs::path& cwd) {
  const std::string page = std::string(CORVANDELIX_SOURCE_DIR) + "/doc/lharc.1";
  Result text =
      RunProgram({"/bin/sh", "-c", "MANWIDTH=100 man -l \"$0\" 2>/dev/null | col -bx", page}, cwd);
  std::string words;
  for (char c : text.out) {
    if (c == '\n') c = ' ';
    if (c != ' ' || words.empty() || words.back() != ' ') words.push_back(c);
  }
  return words;
}

// What the page says of a skipped member, a truncated archive and a full disk while adding is
// what the program does.
TEST(Manual, SaysWhatTheProgramDoesOfSkipsTruncationAndAFullDisk) {
  TempFolder tmp;
  const std::string words = PageWords(tmp.path());
  if (words.empty()) GTEST_SKIP() << "man is missing";
  WriteFile(tmp / "src/old.txt", "from the archive\n");
  WriteFile(tmp / "src/big.bin", RandomBytes(200 * 1024, 7));
  ASSERT_EQ(Lharc({"a", "arc", "src/old.txt", "src/big.bin"}, tmp.path()).status, 0);

  // A file on disk as new as its member is skipped, and that is no error.
  WriteFile(tmp / "out/old.txt", "already here\n");
  Result skip = Lharc({"e", "arc", "out/", "old.txt"}, tmp.path());
  EXPECT_EQ(skip.status, 0) << skip.out << skip.err;
  EXPECT_TRUE(Contains(skip.out, "1 skipped")) << skip.out;
  EXPECT_TRUE(Contains(words, "counted as skipped; the status stays 0"));
  EXPECT_TRUE(
      Contains(words, "A member skipped because its file exists as new or newer is no error."));
  EXPECT_FALSE(Contains(words, "A CRC error, a skipped or refused member"));

  // An archive that ends inside a member: status 2, no summary line.
  const std::string whole = ReadFile(tmp / "arc.LZH");
  WriteFile(tmp / "cut.lzh", whole.substr(0, whole.size() - 50 * 1024));
  Result cut = Lharc({"t", "cut.lzh"}, tmp.path());
  EXPECT_EQ(cut.status, 2);
  EXPECT_TRUE(Contains(cut.err, "truncated archive")) << cut.err;
  EXPECT_FALSE(Contains(cut.out, "tested")) << cut.out;
  EXPECT_TRUE(Contains(words, "no summary line follows, and the status is 2."));

  // Adding to a full disk is found as it writes, not before: cut back, the archive unchanged.
  SmallDisk disk(tmp / "disk", "128k");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(tmp / "disk/small.txt", "small\n");
  ASSERT_EQ(Lharc({"a", "disk/arc", "disk/small.txt"}, tmp.path()).status, 0);
  const std::string before = ReadFile(tmp / "disk/arc.LZH");
  Result full = Lharc({"a", "disk/arc", "src/big.bin"}, tmp.path());
  EXPECT_EQ(full.status, 2);
  EXPECT_TRUE(Contains(full.err, "Disk full")) << full.err;
  EXPECT_EQ(ReadFile(tmp / "disk/arc.LZH"), before);
  EXPECT_TRUE(Contains(words,
                       "find a full disk as they write: what they wrote is cut back, the "
                       "archive stays as it was, and the status is 2."));
}

}  // namespace
}  // namespace lharc::test
