// The built LHARC's Unix forms: letters glued to the command ("xvf", "aq", "ao7", "-xw=out"),
// c, q and n, "-C DIR", "--", a mistyped "/word" refused, and the hint when a word meant as
// the folder names no member.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>

#include "test_support.h"

namespace lharc::test {
namespace {

class UnixForms : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(at("src"), {{"a.txt", std::string(20000, 'a')}, {"b.txt", "bee"}});
    ASSERT_EQ(lharc({"a", "p.lzh", "src/"}).status, 0);
  }
  Result lharc(const std::vector<std::string>& words) {
    return Lharc(words, dir_.path(), std::nullopt);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  TempFolder dir_;
};

// Each form extracts both files into its folder.
TEST_F(UnixForms, GluedLettersAndFolderFormsExtract) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"xvf", "p.lzh", "-C", "c_out"}, "c_out"},
      {{"-xw=w_out", "p.lzh"}, "w_out"},
      {{"eq", "p.lzh", "q_out/"}, "q_out"},
      {{"x", "-C", "made/deep", "p.lzh"}, "made/deep"},
  };
  for (const auto& [words, folder] : cases) {
    Result result = lharc(words);
    EXPECT_EQ(result.status, 0) << words[0] << result.err;
    EXPECT_EQ(ReadTree(at(folder)), ReadTree(at("src"))) << words[0];
  }
  EXPECT_FALSE(Contains(lharc({"xq", "p.lzh", "quiet/"}).out, "Melting"));
  EXPECT_TRUE(Contains(lharc({"x", "p.lzh", "loud/"}).out, "Melting"));
}

TEST_F(UnixForms, GluedLettersChooseHowTheArchiveIsWritten) {
  Result quiet = lharc({"aq", "q.lzh", "src/a.txt"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(Contains(quiet.out, "Freezing")) << quiet.out;
  EXPECT_FALSE(Contains(quiet.out, "Creating")) << quiet.out;
  EXPECT_EQ(lharc({"ao7", "seven.lzh", "src/a.txt"}).status, 0);
  EXPECT_TRUE(Contains(lharc({"l", "seven.lzh"}).out, "-lh7-"));
  EXPECT_EQ(lharc({"a2", "two.lzh", "src/a.txt"}).status, 0);
  Result deleted = lharc({"dq", "q.lzh", "a.txt"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "'q.lzh' : no member left; the archive is removed.\n");
  EXPECT_FALSE(fs::exists(at("q.lzh")));
  // Forms the writer does not offer are refused before anything is written.
  for (const char* word : {"ao", "ay", "a3"}) {
    Result refused = lharc({word, "no.lzh", "src/a.txt"});
    EXPECT_EQ(refused.status, 2) << word;
    EXPECT_FALSE(fs::exists(at("no.lzh"))) << word;
  }
}

// c makes the archive anew: the old members are gone; a file that is no archive stays.
TEST_F(UnixForms, CreateReplacesAnArchiveButNoOtherFile) {
  Result created = lharc({"c", "p.lzh", "src/b.txt"});
  EXPECT_EQ(created.status, 0) << created.err;
  Result listing = lharc({"l", "p.lzh"});
  EXPECT_TRUE(Contains(listing.out, "b.txt"));
  EXPECT_FALSE(Contains(listing.out, "a.txt")) << listing.out;
  WriteFile(at("notes.lzh"), "not an archive");
  EXPECT_EQ(lharc({"c", "notes.lzh", "src/b.txt"}).status, 2);
  EXPECT_EQ(ReadFile(at("notes.lzh")), "not an archive");
}

// n says what would be done and changes nothing.
TEST_F(UnixForms, DryRunsChangeNothing) {
  const std::string before = ReadFile(at("p.lzh"));
  WriteFile(at("new.txt"), "new");
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"an", "p.lzh", "new.txt"}, "Would freeze : new.txt"},
      {{"cn", "p.lzh", "new.txt"}, "Would freeze : new.txt"},
      {{"dn", "p.lzh", "a.txt"}, "Would delete : a.txt"},
      {{"xn", "p.lzh", "dry/"}, "b.txt"},
  };
  for (const auto& [words, said] : cases) {
    Result result = lharc(words);
    EXPECT_EQ(result.status, 0) << words[0] << result.err;
    EXPECT_TRUE(Contains(result.out, said)) << words[0] << result.out;
    EXPECT_EQ(ReadFile(at("p.lzh")), before) << words[0];
  }
  EXPECT_FALSE(fs::exists(at("dry")));
  EXPECT_FALSE(fs::exists(at("new.lzh")));
}

TEST_F(UnixForms, SwitchWordsEndAtTwoDashesAndAMistypedOneIsRefused) {
  WriteFile(at("-m"), "dash");
  Result added = lharc({"a", "--", "d.lzh", "-m"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(Contains(lharc({"l", "d.lzh"}).out, "-m "));
  // Once written as an archive at the root named "/h0.LZH".
  for (const char* word : {"/h0", "/xq", "/tmp"}) {
    Result refused = lharc({"a", word, "t.lzh", "src/b.txt"});
    EXPECT_EQ(refused.status, 2) << word;
    EXPECT_TRUE(Contains(refused.err, std::string("Invalid switch : '") + word)) << refused.err;
    EXPECT_FALSE(fs::exists(at("t.lzh"))) << word;
  }
}

TEST_F(UnixForms, AFolderWordThatNamesNoMemberSaysHowToNameAFolder) {
  Result result = lharc({"x", "p.lzh", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.err,
                       "'out' : No such member in the archive; to extract into a "
                       "folder, name it as out/ or -C out"))
      << result.err;
  EXPECT_TRUE(Contains(lharc({"l", "p.lzh", "out"}).err, "'out' : No such member in the archive."));
}

// A folder named to a brings its tree, named from the folder, in each way it can be named;
// lhasa makes the same tree of it.
TEST_F(UnixForms, AFolderNamedToAddBringsItsTree) {
  const Tree tree = {{"one.txt", "1"}, {"sub/two.txt", "2"}, {"sub/deeper/three", "3"}};
  WriteTree(at("tree"), tree);
  for (const char* word : {"tree", "./tree", "TREE"}) {
    fs::remove_all(at("out"));
    fs::remove(at("t.lzh"));
    Result added = lharc({"a", "t.lzh", word});
    ASSERT_EQ(added.status, 0) << word << added.err;
    ASSERT_EQ(lharc({"x", "t.lzh", "out/"}).status, 0) << word;
    EXPECT_EQ(ReadTree(at("out/tree")), tree) << word;
  }
  if (!testing_support::HaveProgram("lhasa")) GTEST_SKIP() << "lhasa is not installed";
  fs::create_directories(at("peer"));
  RunProgram({"/usr/bin/env", "lhasa", "-xw=" + at("peer").string(), at("t.lzh").string()},
             at("peer"));
  EXPECT_EQ(ReadTree(at("peer/tree")), tree);
}

// Two members whose files exist already; /c asks about each whatever its age.
class Questions : public UnixForms {
 protected:
  void SetUp() override {
    UnixForms::SetUp();
    // a.txt first, as named.
    ASSERT_EQ(lharc({"a", "q.lzh", "src/a.txt", "src/b.txt"}).status, 0);
    ASSERT_EQ(lharc({"e", "q.lzh", "out/"}).status, 0);
    for (const char* name : {"out/a.txt", "out/b.txt"}) WriteFile(at(name), "mine");
  }
  std::string kept(const char* name) const { return ReadFile(at(name)) == "mine" ? "kept" : "new"; }
};

TEST_F(Questions, TheOverwriteQuestionOffersAllAndNone) {
  struct Case {
    const char* input;
    std::vector<std::string> switches;
    const char* a;
    const char* b;
    std::size_t asked;
  };
  const Case cases[] = {
      {"y\nn\n", {}, "new", "kept", 2},  {"n\ny\n", {}, "kept", "new", 2},
      {"a\n", {}, "new", "new", 1},      {"A\n", {}, "new", "new", 1},
      {"s\nY\n", {}, "kept", "kept", 1}, {"", {"/k"}, "kept", "kept", 0},
      {"", {}, "kept", "kept", 2},
  };
  for (const Case& c : cases) {
    for (const char* name : {"out/a.txt", "out/b.txt"}) WriteFile(at(name), "mine");
    std::vector<std::string> words{"e", "/c"};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    words.insert(words.end(), {"q.lzh", "out/"});
    Result result = Lharc(words, dir_.path(), std::nullopt, c.input);
    EXPECT_EQ(result.status, 0) << c.input << result.err;
    EXPECT_EQ(kept("out/a.txt"), c.a) << c.input;
    EXPECT_EQ(kept("out/b.txt"), c.b) << c.input;
    std::size_t asked = 0;
    for (auto at = result.out.find("Overwrite? [Y/N/A/S] "); at != std::string::npos;
         at = result.out.find("Overwrite? [Y/N/A/S] ", at + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, c.asked) << c.input << result.out;
  }
  EXPECT_TRUE(Contains(Lharc({"e", "/c", "/k", "q.lzh", "out/"}, dir_.path()).out,
                       "Skipped : 'a.txt' : exists; not overwritten."));
  EXPECT_EQ(lharc({"e", "/k", "/m", "q.lzh", "out/"}).status, 2);
}

// On a terminal one key answers, and the key typed after it answers the next question.
TEST_F(Questions, OnATerminalOneKeyAnswersWithoutEnter) {
  if (!testing_support::HaveProgram("script")) GTEST_SKIP() << "script is not installed";
  Result result = testing_support::RunShell(
      "printf ny | script -qec '" + LharcPath() + " e /c q.lzh out/' /dev/null", dir_.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(kept("out/a.txt"), "kept") << result.out;
  EXPECT_EQ(kept("out/b.txt"), "new") << result.out;
}

// l, v and the small stub's -l give the year in four digits, every line in 80 columns.
TEST_F(UnixForms, ListingsShowFourDigitYearsInEightyColumns) {
  std::tm when{};
  when.tm_year = 2027 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_min = 59;
  when.tm_isdst = -1;
  WriteFile(at("dated.txt"), "dated");
  SetAge(at("dated.txt"), std::mktime(&when));
  ASSERT_EQ(lharc({"a", "dated.lzh", "dated.txt"}).status, 0);
  WriteSelfExtracting(at("dated.exe"), ReadFile(at("dated.lzh")), false);
  const std::pair<const char*, Result> listings[] = {
      {"l", lharc({"l", "dated.lzh"})},
      {"v", lharc({"v", "dated.lzh"})},
      {"stub -l", RunProgram({at("dated.exe").string(), "-l"}, dir_.path())},
  };
  for (const auto& [name, listing] : listings) {
    EXPECT_EQ(listing.status, 0) << name << listing.err;
    EXPECT_TRUE(Contains(listing.out, " 2027-01-02 00:59 ")) << name << "\n" << listing.out;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 80u) << name << ": " << line;
  }
}

// Progress lines show a name's every character in a UTF-8 locale, and what code page 437
// holds on the menu's screen or without UTF-8; controls are never shown raw.
TEST_F(UnixForms, ProgressLinesShowUtf8NamesWhereTheTerminalShowsThem) {
  const std::string name = "\u00DCn\u00EFc\u00F6d\u00E9 \u65E5\u672C\u001B.txt";
  WriteFile(at(name), "text");
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    const char* shown;
  };
  const Case cases[] = {
      {"UTF-8 locale", {{"LC_ALL", "C.UTF-8"}}, "\u00DCn\u00EFc\u00F6d\u00E9 \u65E5\u672C?.txt"},
      {"the menu's screen",
       {{"LC_ALL", "C.UTF-8"}, {"CORVANDELIX_SCREEN", "cp437"}},
       "\u00DCn\u00EFc\u00F6d\u00E9 ???.txt"},
      {"no UTF-8", {{"LC_ALL", "C"}}, "\u00DCn\u00EFc\u00F6d\u00E9 ???.txt"},
  };
  for (const Case& c : cases) {
    fs::remove(at("u.lzh"));
    testing_support::Program add{{LharcPath(), "a", "u.lzh", name}, dir_.path()};
    add.environment = c.environment;
    Result added = RunProgram(add);
    EXPECT_TRUE(Contains(added.out, std::string("Freezing : ") + c.shown + " ")) << c.what << "\n"
                                                                                 << added.out;
    WriteSelfExtracting(at("u.exe"), ReadFile(at("u.lzh")), false);
    testing_support::Program stub{{at("u.exe").string(), "-t"}, dir_.path()};
    stub.environment = c.environment;
    Result tested = RunProgram(stub);
    EXPECT_TRUE(Contains(tested.out, std::string("Testing : ") + c.shown + " ")) << c.what << "\n"
                                                                                 << tested.out;
  }
}

// "-" reads the archive from standard input, a pipe; the questions then keep every file, as
// no reply can come from there.
TEST_F(UnixForms, AnArchiveIsReadFromStandardInput) {
  const std::string program = LharcPath();
  const std::pair<std::string, const char*> cases[] = {
      {"l -", "b.txt "},
      {"t -", "2 files tested, 0 failed"},
      {"p - b.txt", "bee"},
      {"x - piped/", "2 files melted"},
  };
  for (const auto& [words, said] : cases) {
    Result result = testing_support::RunShell("cat p.lzh | " + program + " " + words, dir_.path());
    EXPECT_EQ(result.status, 0) << words << result.err;
    EXPECT_TRUE(Contains(result.out, said)) << words << "\n" << result.out;
  }
  EXPECT_EQ(ReadTree(at("piped")), ReadTree(at("src")));
  WriteFile(at("piped/b.txt"), "mine");
  Result again =
      testing_support::RunShell("cat p.lzh | " + program + " x /c - piped/", dir_.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(at("piped/b.txt")), "mine");
  EXPECT_TRUE(Contains(again.out, "Skipped : 'b.txt' : exists; not overwritten.")) << again.out;
  EXPECT_EQ(lharc({"m", "-", "src/b.txt"}).status, 2);
  EXPECT_FALSE(fs::exists(at("-.LZH")));
}

}  // namespace
}  // namespace lharc::test
