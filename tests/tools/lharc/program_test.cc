// The built LHARC as the menu and a shell run it: the menu's exact command lines through a
// mount table, every command and switch, the overwrite rules, the exit statuses, the
// self-extracting archive and a disk that fills up under "m".
#include <elf.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace lharc::test {
namespace {

// C:\ is <temp>/c; C:\DATA holds a few files (its host folder in lower case, as a Linux
// user would have it).
class MenuLines : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_ / "c/data";
    WriteFile(data_ / "README.TXT", "Read me first.\n");
    WriteFile(data_ / "notes.txt", std::string(20000, 'n') + "end\n");
    WriteFile(data_ / "Long File Name.dat", RandomBytes(9000, 1));
    fs::create_directories(tmp_ / "c/out");
  }
  Result lharc(const std::vector<std::string>& words, const std::string& input = {}) {
    return Lharc(words, tmp_.path(), tmp_ / "c", input);
  }

  TempFolder tmp_;
  fs::path data_;
};

TEST_F(MenuLines, FreezeViewTestMeltAndSfxAsTheMenuTypesThem) {
  Result add = lharc({"A", "C:\\DATA\\BACKUP", "C:\\DATA\\README.TXT"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(Contains(add.out, "Creating archive : 'C:\\DATA\\BACKUP.LZH'")) << add.out;
  EXPECT_TRUE(Contains(add.out, "Freezing : README.TXT")) << add.out;
  EXPECT_TRUE(Contains(add.out, "Frozen(")) << add.out;
  ASSERT_TRUE(fs::exists(data_ / "BACKUP.LZH"));

  Result all = lharc({"A", "C:\\DATA\\BACKUP", "C:\\DATA\\*.*"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(Contains(all.out, "Updating archive : 'C:\\DATA\\BACKUP.LZH'")) << all.out;
  EXPECT_FALSE(Contains(all.out, "BACKUP.LZH ")) << "the archive added to itself: " << all.out;

  Result list = lharc({"L", "C:\\DATA\\BACKUP"});
  EXPECT_EQ(list.status, 0) << list.err;
  for (const char* name : {"README.TXT", "notes.txt", "Long File Name.dat", "3 files"}) {
    EXPECT_TRUE(Contains(list.out, name)) << name << "\n" << list.out;
  }
  EXPECT_FALSE(Contains(list.out, "\nBACKUP.LZH")) << list.out;
  EXPECT_FALSE(Contains(list.out, ".tmp")) << list.out;

  Result test = lharc({"T", "C:\\DATA\\BACKUP"});
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_TRUE(Contains(test.out, "Testing : notes.txt")) << test.out;
  EXPECT_TRUE(Contains(test.out, "Tested")) << test.out;

  Result melt = lharc({"E", "C:\\DATA\\BACKUP", "C:\\OUT\\"});
  EXPECT_EQ(melt.status, 0) << melt.err;
  EXPECT_TRUE(Contains(melt.out, "Melting : README.TXT")) << melt.out;
  EXPECT_TRUE(Contains(melt.out, "Melted")) << melt.out;
  for (const char* name : {"README.TXT", "notes.txt", "Long File Name.dat"}) {
    EXPECT_EQ(ReadFile(tmp_ / (std::string("c/out/") + name)), ReadFile(data_ / name)) << name;
  }

  Result sfx = lharc({"s", "/x", "C:\\DATA\\BACKUP", "C:\\DATA\\"});
  EXPECT_EQ(sfx.status, 0) << sfx.err;
  EXPECT_TRUE(Contains(sfx.out, "Created : 'C:\\DATA\\BACKUP.EXE'")) << sfx.out;
  struct stat info {};
  ASSERT_EQ(::stat((data_ / "BACKUP.EXE").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

TEST_F(MenuLines, MoveDeletesTheOriginalsOnceTheArchiveIsInPlace) {
  Result move = lharc({"M", "C:\\DATA\\BACKUP", "C:\\DATA\\*.*"});
  EXPECT_EQ(move.status, 0) << move.err;
  EXPECT_EQ(FilesBelow(data_), std::vector<std::string>{"BACKUP.LZH"});
  Result list = lharc({"L", "C:\\DATA\\BACKUP"});
  EXPECT_TRUE(Contains(list.out, "3 files")) << list.out;
}

TEST_F(MenuLines, AnEmptyArchiveNameIsAClearFatalError) {
  for (const char* word : {"L", "T", "E"}) {
    Result result = lharc({word, "C:\\DATA\\"});
    EXPECT_EQ(result.status, 2) << word;
    EXPECT_TRUE(Contains(result.err, "No archive name")) << result.err;
  }
}

struct StatusCase {
  std::vector<std::string> words;
  int status;
  const char* message;  // on standard error, or "" for none checked
};

TEST_F(MenuLines, ExitStatuses) {
  WriteFile(data_ / "TEXT.LZH", "this is not an archive, it is text\n");
  ASSERT_EQ(lharc({"A", "C:\\DATA\\GOOD", "C:\\DATA\\README.TXT"}).status, 0);
  const StatusCase cases[] = {
      {{"L", "C:\\DATA\\NOSUCH"}, 2, "archive not found"},
      {{"T", "C:\\DATA\\TEXT"}, 2, "LZH archive"},
      {{"A", "C:\\DATA\\TEXT", "C:\\DATA\\README.TXT"}, 2, "LZH archive"},
      {{"L", "C:\\DATA\\..\\DATA\\GOOD.LZH\\"}, 2, "No archive name"},
      {{"A", "C:\\DATA\\GOOD", "C:\\DATA\\NOSUCH.TXT"}, 1, "No such file"},
      {{"E", "C:\\DATA\\GOOD", "C:\\OUT\\", "NOSUCH.TXT"}, 1, "No such member"},
      {{"Q", "C:\\DATA\\GOOD"}, 2, "Usage"},
      {{"L", "/z", "C:\\DATA\\GOOD"}, 2, "Invalid switch"},
      {{"L", "-q", "C:\\DATA\\GOOD"}, 2, "Invalid switch"},
      {{}, 2, "Usage"},
      {{"--help"}, 0, ""},
      {{"l", "C:\\DATA\\GOOD"}, 0, ""},
      // A missing output folder is made (tested with the commands); a missing drive is fatal.
      {{"e", "C:\\DATA\\GOOD", "Q:\\NOFOLDER\\"}, 2, "does not exist"},
  };
  for (const auto& c : cases) {
    Result result = lharc(c.words);
    std::string line = c.words.empty() ? "(none)" : c.words[0] + " " + c.words.back();
    EXPECT_EQ(result.status, c.status) << line << "\n" << result.err;
    EXPECT_TRUE(Contains(result.err, c.message)) << line << "\n" << result.err;
  }
  EXPECT_TRUE(Contains(lharc({"--help"}).out, "Usage: LHARC command"));
  EXPECT_EQ(ReadFile(data_ / "TEXT.LZH"), "this is not an archive, it is text\n");
}

TEST_F(MenuLines, ExtensionIsAddedAndAliasesResolve) {
  EXPECT_EQ(lharc({"a", "C:\\DATA\\NEW", "C:\\DATA\\NOTES.TXT"}).status, 0);
  EXPECT_TRUE(fs::exists(data_ / "NEW.LZH"));
  EXPECT_TRUE(Contains(lharc({"l", "c:\\data\\new"}).out, "notes.txt"));
  EXPECT_TRUE(Contains(lharc({"l", "C:\\DATA\\NEW.LZH"}).out, "1 file"));
}

// A shell user: host paths and bare names in the working folder.
TEST(ShellUse, HostPathsAndBareNames) {
  TempFolder tmp;
  WriteFile(tmp / "notes.txt", "notes\n");
  WriteFile(tmp / "sub/inner.txt", "inner\n");
  Result add = Lharc({"a", "backup.lzh", "notes.txt", "sub/inner.txt"}, tmp.path());
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(fs::exists(tmp / "backup.lzh"));
  Result flat = Lharc({"l", "backup"}, tmp.path());
  EXPECT_TRUE(Contains(flat.out, "inner.txt")) << flat.out;
  EXPECT_FALSE(Contains(flat.out, "sub/inner.txt")) << flat.out;

  EXPECT_EQ(Lharc({"a", "/x", (tmp / "keep"), "sub/inner.txt"}, tmp.path()).status, 0);
  EXPECT_TRUE(Contains(Lharc({"l", "keep.LZH"}, tmp.path()).out, "sub/inner.txt"));
  fs::create_directories(tmp / "x1");
  fs::create_directories(tmp / "x2");
  EXPECT_EQ(Lharc({"e", "/x", "keep", "x1/"}, tmp.path()).status, 0);
  EXPECT_EQ(ReadFile(tmp / "x1/sub/inner.txt"), "inner\n");
  EXPECT_EQ(Lharc({"e", "keep", "x2/"}, tmp.path()).status, 0);
  EXPECT_EQ(ReadFile(tmp / "x2/inner.txt"), "inner\n");
  EXPECT_FALSE(fs::exists(tmp / "x2/sub"));
}

TEST(ShellUse, RecurseKeepsFoldersAndProgressIsPlainText) {
  TempFolder tmp;
  WriteFile(tmp / "tree/a.txt", "a\n");
  WriteFile(tmp / "tree/deep/b.txt", "b\n");
  WriteFile(tmp / "tree/deep/big.bin", RandomBytes(3 << 20, 7));
  Result add = Lharc({"a", "/r", "arc", "tree/*"}, tmp.path());
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(Contains(add.out, "Freezing : tree/deep/big.bin ...")) << add.out;
  EXPECT_FALSE(HasControlBytes(add.out));
  Result list = Lharc({"l", "arc"}, tmp.path());
  EXPECT_TRUE(Contains(list.out, "tree/deep/b.txt")) << list.out;
  EXPECT_TRUE(Contains(list.out, "tree/a.txt")) << list.out;
  fs::create_directories(tmp / "out");
  Result melt = Lharc({"e", "/x", "arc", "out/"}, tmp.path());
  EXPECT_EQ(melt.status, 0) << melt.err;
  EXPECT_FALSE(HasControlBytes(melt.out));
  EXPECT_EQ(ReadFile(tmp / "out/tree/deep/big.bin"), ReadFile(tmp / "tree/deep/big.bin"));
}

// Extracting over an existing file: the age rule, the question and the switches.
struct OverwriteCase {
  const char* name;
  int existingAge;  // seconds relative to the member's
  std::vector<std::string> switches;
  std::string input;
  bool replaced;
  bool asked;
  bool skippedMessage;
};

TEST(Overwrite, AgeRuleQuestionAndSwitches) {
  const OverwriteCase cases[] = {
      {"older, Y", -100, {}, "Y\n", true, true, false},
      {"older, y", -100, {}, "yes\n", true, true, false},
      {"older, N", -100, {}, "N\n", false, true, false},
      {"older, end of input", -100, {}, "", false, true, false},
      {"older, /m", -100, {"/m"}, "", true, false, false},
      {"same age", 0, {}, "Y\n", false, false, true},
      {"newer", 100, {}, "Y\n", false, false, true},
      {"newer, /m", 100, {"/m"}, "", false, false, true},
      {"newer, /c, Y", 100, {"/c"}, "Y\n", true, true, false},
      {"newer, /c, N", 100, {"/c"}, "N\n", false, true, false},
      {"newer, /c /m", 100, {"/c", "/m"}, "", true, false, false},
  };
  TempFolder tmp;
  const std::time_t member_age = 1600000000;
  WriteFile(tmp / "src/file.txt", "from the archive\n");
  SetAge(tmp / "src/file.txt", member_age);
  ASSERT_EQ(Lharc({"a", "arc", "src/file.txt"}, tmp.path()).status, 0);
  for (const auto& c : cases) {
    fs::path target = tmp / "out/file.txt";
    WriteFile(target, "already here\n");
    SetAge(target, member_age + c.existingAge);
    std::vector<std::string> words{"e"};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    words.push_back("arc");
    words.push_back("out/");
    Result result = Lharc(words, tmp.path(), std::nullopt, c.input);
    EXPECT_EQ(result.status, 0) << c.name << "\n" << result.err;
    EXPECT_EQ(ReadFile(target), c.replaced ? "from the archive\n" : "already here\n") << c.name;
    EXPECT_EQ(Contains(result.out, "'file.txt' : Already exist. Overwrite? [Y/N/A/S] "), c.asked)
        << c.name << "\n"
        << result.out;
    EXPECT_EQ(Contains(result.out, "Skipped : 'file.txt' : New or same file exists."),
              c.skippedMessage)
        << c.name << "\n"
        << result.out;
    if (c.replaced) {
      EXPECT_EQ(AgeOf(target), member_age) << c.name;
    }
  }
}

TEST(Permissions, RestoredMaskedAndNeverSetuid) {
  TempFolder tmp;
  WriteFile(tmp / "tool.sh", "#!/bin/sh\n");
  ::chmod((tmp / "tool.sh").c_str(), 04755);
  ASSERT_EQ(Lharc({"a", "arc", "tool.sh"}, tmp.path()).status, 0);
  fs::create_directories(tmp / "out");
  mode_t old_mask = ::umask(027);
  Result result = Lharc({"e", "arc", "out/"}, tmp.path());
  ::umask(old_mask);
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info {};
  ASSERT_EQ(::stat((tmp / "out/tool.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

[[maybe_unused]] bool IsStatic(const std::string& path) {
  std::string bytes = ReadFile(path);
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header{};
  std::memcpy(&header, bytes.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * header.e_phentsize, sizeof segment);
    if (segment.p_type == PT_INTERP) return false;
  }
  return true;
}

TEST(SelfExtracting, ExtractsIntoTheCurrentFolderOrTheOneGiven) {
  TempFolder tmp;
  WriteFile(tmp / "src/a.txt", "alpha\n");
  WriteFile(tmp / "src/sub/b.bin", RandomBytes(70000, 3));
  ASSERT_EQ(Lharc({"a", "/r", "pack", "src/*"}, tmp.path()).status, 0);
  fs::create_directories(tmp / "dist");
  Result made = Lharc({"s", "/x", "pack", "dist/"}, tmp.path());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(Contains(made.out, "Created : 'dist/pack.EXE'")) << made.out;
  fs::path exe = tmp / "dist/pack.EXE";
  ASSERT_TRUE(fs::exists(exe));

  fs::create_directories(tmp / "here");
  Result list = RunProgram({exe.string(), "-l"}, tmp / "here");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "src/sub/b.bin")) << list.out;
  EXPECT_TRUE(Contains(list.out, "Listing of archive : 'pack.EXE'")) << list.out;
  // Into the current folder; into a folder given, made with its parents when missing.
  const struct {
    std::vector<std::string> words;
    fs::path into;
  } runs[] = {{{}, tmp / "here"},
              {{"made/deeper"}, tmp / "here/made/deeper"},
              {{(tmp / "absolute"), "/m"}, tmp / "absolute"}};
  for (const auto& run : runs) {
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), run.words.begin(), run.words.end());
    Result melted = RunProgram(argv, tmp / "here", {}, {{"CORVANDELIX_MOUNTS", ""}});
    EXPECT_EQ(melted.status, 0) << melted.err;
    EXPECT_EQ(ReadFile(run.into / "src/sub/b.bin"), ReadFile(tmp / "src/sub/b.bin"));
    EXPECT_EQ(ReadFile(run.into / "src/a.txt"), "alpha\n");
    EXPECT_TRUE(Contains(melted.out, "2 files melted, 0 skipped, 0 failed")) << melted.out;
  }
  EXPECT_EQ(FilesBelow(tmp / "dist"), std::vector<std::string>{"pack.EXE"});
  Result again = RunProgram({exe.string()}, tmp / "here");
  EXPECT_TRUE(Contains(again.out, "Skipped : 'src/a.txt'")) << again.out;
  // Help names the program as it was run; a second folder is refused.
  fs::copy_file(exe, tmp / "here/Tools.EXE");
  Result help = RunProgram({"./Tools.EXE", "--help"}, tmp / "here");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Usage: Tools.EXE [-l | -t] [/m] [/c] [folder]")) << help.out;
  Result two = RunProgram({exe.string(), "one", "two"}, tmp / "here");
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.err, "LHARC: Unknown word : 'two'\n");
#ifndef CORVANDELIX_SFX_DYNAMIC
  EXPECT_TRUE(IsStatic(StubPath())) << "the stub needs a dynamic loader";
#endif
}

// A small file system that fills up while "m" writes the archive.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.reason();
  }
  TempFolder tmp_;
  SmallDisk disk_{tmp_ / "disk", "512k"};
};

TEST_F(FullDisk, MoveKeepsEveryOriginal) {
  fs::path disk = tmp_ / "disk";
  std::map<std::string, std::string> originals;
  for (int i = 0; i < 3; ++i) {
    std::string name = "file" + std::to_string(i) + ".bin";
    originals[name] = RandomBytes(100000, static_cast<unsigned>(i));
    WriteFile(disk / name, originals[name]);
  }
  // Fill what is left, so the archive (as large as the random originals) cannot fit.
  {
    std::ofstream filler(disk / ".filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  Result move = Lharc({"m", "disk/arc.lzh", "disk/*.bin"}, tmp_.path());
  EXPECT_EQ(move.status, 2) << move.out << move.err;
  EXPECT_TRUE(Contains(move.err, "Disk full")) << move.err;
  for (const auto& [name, bytes] : originals) EXPECT_EQ(ReadFile(disk / name), bytes) << name;
  EXPECT_FALSE(fs::exists(disk / "arc.lzh"));
  for (const auto& name : FilesBelow(disk))
    EXPECT_EQ(name.find(".lharc-"), std::string::npos) << name;
}

}  // namespace
}  // namespace lharc::test
