// Progress for a person at a terminal: a long member's percentage redrawn on its line, the
// ending drawn clean over it, and a long run's totals at its end; through a pipe or into a file
// the same bytes as ever. Real pseudo-terminals: one of this process for the line alone, and
// `script`'s for the built archiver.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "progress_line.h"
#include "test_support.h"

namespace lharc::test {
namespace {

using cli::ProgressLine;
using testing_support::Deadline;
using testing_support::Program;

// LHARC_PROGRESS_DELAY=0: every member long enough to be timed shows its percentage at once, so
// nothing here depends on how fast the machine is.
const std::map<std::string, std::string> kAtOnce{{"LHARC_PROGRESS_DELAY", "0"}};

// The lines a terminal shows for `bytes`: a carriage return goes back to the start of the line
// and what follows is written over it; trailing blanks are not seen.
std::vector<std::string> ShownLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  const auto end_line = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    line.clear();
    column = 0;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
      if (c == '\r') ++i;  // the terminal's own line end
      end_line();
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  if (!line.empty()) end_line();
  return lines;
}

// Whether the bytes redraw a line: a carriage return that is not the terminal's line end.
bool Redraws(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return true;
  }
  return false;
}

// ", " every three digits, as the totals print a number.
std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// A pseudo-terminal as this process's standard error and as the stream a line is printed to,
// for as long as it lives.
class OwnTerminal {
 public:
  OwnTerminal() {
    const winsize size{25, 80, 0, 0};
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    savedError_ = ::dup(STDERR_FILENO);
    ::dup2(slave_, STDERR_FILENO);
    out_ = ::fdopen(::dup(slave_), "w");
  }
  ~OwnTerminal() {
    std::fclose(out_);
    ::dup2(savedError_, STDERR_FILENO);
    ::close(savedError_);
    ::close(slave_);
    ::close(master_);
  }
  std::FILE* out() const { return out_; }
  // What reached the terminal, up to and with the line end the test waits for.
  std::string readLine() {
    std::string bytes;
    const Deadline deadline(std::chrono::seconds(15));
    while (bytes.find('\n') == std::string::npos && !deadline.passed()) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, deadline.millisecondsLeft()) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      if (got > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int master_ = -1, slave_ = -1, savedError_ = -1;
  std::FILE* out_ = nullptr;
};

// The line's calls, printed to `out`.
void PrintLine(std::FILE* out, const std::string& name, std::uint64_t total,
               const std::vector<std::uint64_t>& steps, const char* ending) {
  ProgressLine line(out, "Melting", name, total);
  for (std::uint64_t done : steps) line.advance(done);
  line.finish(ending);
}

// On a terminal the percentage is drawn; an ending narrower than it is drawn over it with
// nothing of it left, and the terminal then shows the line a pipe would read.
TEST(ProgressLine, AnEndingNarrowerThanThePercentageLeavesNothingOfIt) {
  const struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"with dots", "a.txt"},
      {"a name too long for dots", std::string(60, 'n')},
  };
  ::setenv("LHARC_PROGRESS_DELAY", "0", 1);
  const std::uint64_t total = std::uint64_t{1} << 30;
  const std::vector<std::uint64_t> steps{total - total / 100};  // 99%
  for (const Case& c : cases) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* piped = ::open_memstream(&text, &size);
    PrintLine(piped, c.name, total, steps, "ok");
    std::fclose(piped);
    const std::string plain(text, size);
    std::free(text);

    std::string shown;
    {
      OwnTerminal terminal;
      PrintLine(terminal.out(), c.name, total, steps, "ok");
      shown = terminal.readLine();
    }
    EXPECT_TRUE(Redraws(shown)) << c.what << ": " << shown;
    EXPECT_TRUE(Contains(shown, "99%")) << c.what << ": " << shown;
    EXPECT_FALSE(Redraws(plain)) << c.what << ": " << plain;
    EXPECT_EQ(ShownLines(shown), ShownLines(plain)) << c.what << ": " << shown;
  }
  ::unsetenv("LHARC_PROGRESS_DELAY");
}

// The built archiver on `script`'s terminal, and through pipes.
class Progress : public ::testing::Test {
 protected:
  static constexpr std::size_t kBig = 8 << 20;     // random: stored, and long to pack
  static constexpr std::size_t kText = 3'000'000;  // packs well, over what a packs in memory

  void SetUp() override {
    if (!testing_support::HaveProgram("script")) GTEST_SKIP() << "script is not installed";
    WriteFile(at("big.bin"), RandomBytes(kBig, 7));
    std::string text;
    for (int i = 0; text.size() < kText; ++i)
      text += "line " + std::to_string(i % 10007 * 7919 % 10007) + "\n";
    text.resize(kText);
    WriteFile(at("text.txt"), text);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  // LHARC with `words` (and `redirect`, shell words after them) on a terminal `columns` wide.
  Result onTerminal(const std::string& words, const std::string& redirect = "", int columns = 80,
                    const std::map<std::string, std::string>& environment = kAtOnce) {
    Program program{{"script", "-qec",
                     "stty cols " + std::to_string(columns) + " rows 25; '" + LharcPath() + "' " +
                         words + " " + redirect,
                     "/dev/null"},
                    dir_.path()};
    program.environment = environment;
    return RunProgram(program);
  }
  Result throughPipes(const std::vector<std::string>& words,
                      const std::map<std::string, std::string>& environment = kAtOnce) {
    std::vector<std::string> argv{LharcPath()};
    argv.insert(argv.end(), words.begin(), words.end());
    Program program{argv, dir_.path()};
    program.environment = environment;
    return RunProgram(program);
  }

  TempFolder dir_;
};

// Each long member's line shows its percentage on a terminal, and ends as a pipe reads it: a
// member packed, tested and extracted, alone in its run (so the run has no totals line).
TEST_F(Progress, ALongMemberShowsItsPercentageOnATerminalAndEndsAsThroughAPipe) {
  const struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* fresh;  // made anew before each run
  } cases[] = {
      {"packed", {"a", "big.lzh", "big.bin"}, "big.lzh"},
      {"tested", {"t", "big.lzh"}, nullptr},
      {"extracted", {"x", "big.lzh", "out/"}, "out"},
  };
  for (const Case& c : cases) {
    if (c.fresh) fs::remove_all(at(c.fresh));
    const Result piped = throughPipes(c.words);
    if (c.fresh) fs::remove_all(at(c.fresh));
    std::string words;
    for (const auto& word : c.words) words += word + " ";
    const Result shown = onTerminal(words);
    EXPECT_EQ(shown.status, 0) << c.what << shown.out;
    EXPECT_TRUE(std::regex_search(shown.out, std::regex("\r[A-Z][a-z]+ : big\\.bin \\.* ?[0-9]+%")))
        << c.what << ": " << shown.out;
    EXPECT_FALSE(Redraws(piped.out)) << c.what << ": " << piped.out;
    EXPECT_EQ(ShownLines(shown.out), ShownLines(piped.out)) << c.what << ": " << shown.out;
  }
  EXPECT_EQ(ReadFile(at("out/big.bin")), ReadFile(at("big.bin")));
}

// A run of more than one member that took longer than the delay ends, on a terminal, with its
// totals: a's in a line of its own, t's and e's at the end of their summary line. A run of one
// member, a quiet run (which shows no percentage either) and a pipe are told no totals.
TEST_F(Progress, ALongRunOfMembersEndsWithItsTotalsOnATerminal) {
  const std::string original = Grouped(kBig + kText);
  const std::string totals = "; " + original + " bytes \\(([0-9,]+) packed\\) in [0-9]+\\.[0-9] s";
  const struct Case {
    const char* words;
    std::string last;  // the last line shown, as a pattern; empty for a run that says nothing
  } cases[] = {
      {"a two.lzh big.bin text.txt", "2 files frozen" + totals},
      {"t two.lzh", "2 files tested, 0 failed" + totals},
      {"x two.lzh out/", "2 files melted, 0 skipped, 0 failed" + totals},
      {"x two.lzh one/ big.bin", "1 file melted, 0 skipped, 0 failed"},
      {"tq two.lzh", "2 files tested, 0 failed"},
      {"aq quiet.lzh big.bin text.txt", ""},
  };
  std::vector<std::string> packed;
  for (const Case& c : cases) {
    const Result shown = onTerminal(c.words);
    EXPECT_EQ(shown.status, 0) << c.words << shown.out;
    const std::vector<std::string> lines = ShownLines(shown.out);
    std::smatch match;
    const std::string last = lines.empty() ? "" : lines.back();
    EXPECT_TRUE(std::regex_match(last, match, std::regex(c.last))) << c.words << ": " << last;
    if (match.size() > 1) packed.push_back(match[1]);
    if (c.words[1] == 'q') {
      EXPECT_FALSE(Redraws(shown.out)) << c.words << ": " << shown.out;
    }
  }
  // What was packed is what is read back.
  ASSERT_EQ(packed.size(), 3u);
  EXPECT_EQ(packed[1], packed[0]);
  EXPECT_EQ(packed[2], packed[0]);
  EXPECT_EQ(LastLine(throughPipes({"t", "two.lzh"}).out), "2 files tested, 0 failed");
}

// Small members decoded and written ahead on other threads count in the totals as those
// written in their turn.
TEST_F(Progress, MembersWrittenAheadCountInTheTotals) {
  WriteFile(at("one.txt"), std::string(1000, 'a'));
  WriteFile(at("two.txt"), std::string(2000, 'b'));
  ASSERT_EQ(throughPipes({"a", "small.lzh", "one.txt", "two.txt"}).status, 0);
  auto environment = kAtOnce;
  environment["LHARC_THREADS"] = "4";
  const Result shown = onTerminal("x small.lzh out/", "", 80, environment);
  EXPECT_EQ(shown.status, 0) << shown.out;
  const std::vector<std::string> lines = ShownLines(shown.out);
  ASSERT_FALSE(lines.empty()) << shown.out;
  EXPECT_TRUE(std::regex_match(
      lines.back(),
      std::regex("2 files melted, 0 skipped, 0 failed; 3,000 bytes \\([0-9,]+ packed\\) in "
                 "[0-9]+\\.[0-9] s")))
      << lines.back();
}

// Where the line does not reach a person's screen it is written as ever, byte for byte: through
// pipes (with the delay at 0 and without it), standard output into a file beside a terminal,
// standard error off the terminal, and a terminal too narrow for the line.
TEST_F(Progress, NothingChangesWhereTheLineIsNotOnAPersonsScreen) {
  const std::vector<std::string> add{"a", "two.lzh", "big.bin", "text.txt"};
  const Result before = throughPipes(add, {});
  ASSERT_EQ(before.status, 0) << before.err;
  fs::remove(at("two.lzh"));
  const Result piped = throughPipes(add);
  EXPECT_EQ(piped.out, before.out);
  EXPECT_FALSE(Redraws(piped.out)) << piped.out;
  EXPECT_EQ(throughPipes({"t", "two.lzh"}).out, throughPipes({"t", "two.lzh"}, {}).out);

  const Result tested = throughPipes({"t", "two.lzh"});
  const Result into_file = onTerminal("t two.lzh", "> listed.txt");
  const Result one = throughPipes({"t", "two.lzh", "big.bin"});
  EXPECT_EQ(into_file.status, 0) << into_file.out;
  EXPECT_EQ(ReadFile(at("listed.txt")), tested.out);

  const struct Case {
    const char* what;
    const char* redirect;
    int columns;
  } cases[] = {
      {"standard error off the terminal", "2> errors.txt", 80},
      {"a terminal too narrow for the line", "", 40},
  };
  for (const Case& c : cases) {
    // One member: a run of one has no totals to tell even a person.
    const Result shown = onTerminal("t two.lzh big.bin", c.redirect, c.columns);
    EXPECT_EQ(shown.status, 0) << c.what << shown.out;
    EXPECT_FALSE(Redraws(shown.out)) << c.what << ": " << shown.out;
    EXPECT_EQ(ShownLines(shown.out), ShownLines(one.out)) << c.what;
  }
}

}  // namespace
}  // namespace lharc::test
