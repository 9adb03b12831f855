// The commands that change an archive, as the built LHARC runs them: one writer at a time
// (a second one waits, says so once, and works on the first one's result), the menu's settings
// never packed, read-only originals kept by m, FIFOs refused without a hang, links to archives
// followed, and a member too large for its header refused before it is read.
#include <gtest/gtest.h>
#include <sys/file.h>

#include "dosfs/unique_fd.h"
#include "test_support.h"

namespace lharc::test {
namespace {

using namespace std::chrono_literals;

// What the archive holds, as LHARC extracts it (empty when there is no archive).
Tree Members(const fs::path& archive) {
  TempFolder into;
  Lharc({"x", archive.string(), into.path() + "/"}, into.path());
  return ReadTree(into.path());
}

struct PairCase {
  const char* name;
  bool existing;  // the archive holds keep.txt and old.txt before
  std::vector<std::string> first;
  std::vector<std::string> second;
  Tree expected;
  std::vector<std::string> moved;  // files the two took away
};

// Two writers started together, again and again: whichever goes first, both updates are in the
// archive and m deleted only what the archive holds.
TEST(OneWriter, TwoWritersAtOnceBothLand) {
  const std::string m1 = RandomBytes(40000, 1), m2 = RandomBytes(40000, 2);
  const PairCase cases[] = {
      {"m and m",
       true,
       {"m", "c.lzh", "m1.bin"},
       {"m", "c.lzh", "m2.bin"},
       {{"keep.txt", "keep\n"}, {"old.txt", "old\n"}, {"m1.bin", m1}, {"m2.bin", m2}},
       {"m1.bin", "m2.bin"}},
      {"a and a",
       true,
       {"a", "c.lzh", "m1.bin"},
       {"a", "c.lzh", "m2.bin"},
       {{"keep.txt", "keep\n"}, {"old.txt", "old\n"}, {"m1.bin", m1}, {"m2.bin", m2}},
       {}},
      {"a and d",
       true,
       {"a", "c.lzh", "m1.bin"},
       {"d", "c.lzh", "old.txt"},
       {{"keep.txt", "keep\n"}, {"m1.bin", m1}},
       {}},
      {"a rewriting and m appending",
       true,
       {"a", "c.lzh", "old.txt"},
       {"m", "c.lzh", "m2.bin"},
       {{"keep.txt", "keep\n"}, {"old.txt", "old, again\n"}, {"m2.bin", m2}},
       {"m2.bin"}},
      {"m and m making a new archive",
       false,
       {"m", "c.lzh", "m1.bin"},
       {"m", "c.lzh", "m2.bin"},
       {{"m1.bin", m1}, {"m2.bin", m2}},
       {"m1.bin", "m2.bin"}},
  };
  for (const PairCase& c : cases) {
    TempFolder tmp;
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      fs::remove(tmp / "c.lzh");
      if (c.existing) {
        WriteFile(tmp / "keep.txt", "keep\n");
        WriteFile(tmp / "old.txt", "old\n");
        ASSERT_EQ(Lharc({"m", "c.lzh", "keep.txt", "old.txt"}, tmp.path()).status, 0);
        WriteFile(tmp / "old.txt", "old, again\n");
      }
      WriteFile(tmp / "m1.bin", m1);
      WriteFile(tmp / "m2.bin", m2);
      Started first = StartLharc(c.first, tmp.path());
      Started second = StartLharc(c.second, tmp.path());
      const Result one = Finish(first), two = Finish(second);
      EXPECT_EQ(one.status, 0) << one.out << one.err;
      EXPECT_EQ(two.status, 0) << two.out << two.err;
      EXPECT_EQ(Members(tmp / "c.lzh"), c.expected);
      for (const char* file : {"m1.bin", "m2.bin"}) {
        const bool moved = std::count(c.moved.begin(), c.moved.end(), file) != 0;
        EXPECT_EQ(fs::exists(tmp / file), !moved) << file;
      }
      // No temporary file is left beside the archive.
      for (const auto& name : FilesBelow(tmp.path())) EXPECT_NE(name[0], '.') << name;
      if (HasFailure()) break;
    }
  }
}

struct WaitCase {
  const char* name;
  std::vector<std::string> words;
  // Made: there is no archive yet, and the test holds its folder as a run making one does.
  enum class Meanwhile { Replaced, Removed, Made } meanwhile;
  Tree expected;  // in c.lzh, or in what c.EXE holds
};

// The archive (or the folder of one not made yet) locked by the test as another run would
// hold it: the writer says once that it waits, and once the lock is let go it works on what the
// other run left, not on the file it first opened or the archive it meant to make.
TEST(OneWriter, ASecondWriterWaitsSaysSoOnceAndWorksOnTheFirstsResult) {
  using Meanwhile = WaitCase::Meanwhile;
  const WaitCase cases[] = {
      {"a, the archive replaced",
       {"a", "c.lzh", "three.txt"},
       Meanwhile::Replaced,
       {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"three.txt", "three\n"}}},
      {"m, the archive removed",
       {"m", "c.lzh", "three.txt"},
       Meanwhile::Removed,
       {{"three.txt", "three\n"}}},
      {"d, the archive replaced",
       {"d", "c.lzh", "one.txt"},
       Meanwhile::Replaced,
       {{"two.txt", "two\n"}}},
      {"s, the archive replaced",
       {"s", "c.lzh"},
       Meanwhile::Replaced,
       {{"one.txt", "one\n"}, {"two.txt", "two\n"}}},
      {"m, the archive made",
       {"m", "c.lzh", "three.txt"},
       Meanwhile::Made,
       {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"three.txt", "three\n"}}},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteTree(tmp.path(), {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"three.txt", "three\n"}});
    const bool made = c.meanwhile == Meanwhile::Made;
    if (!made) {
      ASSERT_EQ(Lharc({"a", "c.lzh", "one.txt"}, tmp.path()).status, 0);
    }
    ASSERT_EQ(Lharc({"a", "next.lzh", "one.txt", "two.txt"}, tmp.path()).status, 0);

    dosfs::UniqueFd lock(::open((made ? tmp.path() : tmp / "c.lzh").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    Started writer = StartLharc(c.words, tmp.path());
    const std::string waiting = "'c.lzh' : waiting for another LHARC to finish\n";
    ASSERT_TRUE(testing_support::WaitUntil([&] { return Contains(writer.out(), waiting); }, 20s))
        << writer.out();
    EXPECT_FALSE(Contains(writer.out(), "archive : ")) << "it waits before it starts";
    if (c.meanwhile == Meanwhile::Removed) {
      fs::remove(tmp / "c.lzh");
    } else {
      fs::rename(tmp / "next.lzh", tmp / "c.lzh");
    }
    lock = dosfs::UniqueFd();
    const Result run = Finish(writer);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find(waiting), run.out.rfind(waiting)) << run.out;
    if (made) {
      EXPECT_TRUE(Contains(run.out, "Updating archive : 'c.lzh'")) << run.out;
    }
    if (c.words[0] == "s") {
      TempFolder into;
      const Result melt = RunProgram({tmp / "c.EXE", into.path()}, into.path());
      EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
      EXPECT_EQ(ReadTree(into.path()), c.expected);
    } else {
      EXPECT_EQ(Members(tmp / "c.lzh"), c.expected);
    }
    EXPECT_EQ(fs::exists(tmp / "three.txt"), c.words[0] != "m");
  }
}

struct SettingsCase {
  const char* name;
  std::vector<std::string> words;
  int status;  // 1 when the settings file was named
  std::string refused;
  Tree expected;
};

TEST(Settings, AddAndMoveNeverPackTheMenusSettings) {
  const SettingsCase cases[] = {
      {"m of *.*", {"m", "x.lzh", "*.*"}, 0, "KVOR.STP", {{"a.txt", "a\n"}}},
      {"m naming it", {"m", "x.lzh", "KVOR.STP", "a.txt"}, 1, "KVOR.STP", {{"a.txt", "a\n"}}},
      {"a of a folder's tree",
       {"a", "/r", "x.lzh", "sub"},
       0,
       "sub/kvor.stp",
       {{"sub/b.txt", "b\n"}}},
      {"a of a folder of that name",
       {"a", "/r", "x.lzh", "dir"},
       0,
       "dir/KVOR.STP/c.txt",
       {{"dir/d.txt", "d\n"}}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteTree(tmp.path(), {{"KVOR.STP", "\"C:\\DOS\\LHARC \",\"A \"\r\n"},
                           {"a.txt", "a\n"},
                           {"sub/kvor.stp", "planted\r\n"},
                           {"sub/b.txt", "b\n"},
                           {"dir/KVOR.STP/c.txt", "c\n"},
                           {"dir/d.txt", "d\n"}});
    const Result run = Lharc(c.words, tmp.path());
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(
        Contains(run.err, "'" + c.refused + "' : not packed: it is the menu's settings file"))
        << run.err;
    EXPECT_EQ(Members(tmp / "x.lzh"), c.expected);
    EXPECT_EQ(ReadFile(tmp / "KVOR.STP"), "\"C:\\DOS\\LHARC \",\"A \"\r\n");
    EXPECT_EQ(ReadFile(tmp / "sub/kvor.stp"), "planted\r\n");
  }
}

TEST(ReadOnly, MovePacksAReadOnlyOriginalAndKeepsIt) {
  TempFolder tmp;
  WriteFile(tmp / "ro.txt", "read-only\n");
  WriteFile(tmp / "rw.txt", "writable\n");
  ::chmod((tmp / "ro.txt").c_str(), 0444);
  const Result run = Lharc({"m", "r.lzh", "ro.txt", "rw.txt"}, tmp.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "LHARC: 'ro.txt' : read-only: packed, not deleted.\n");
  EXPECT_EQ(Members(tmp / "r.lzh"), (Tree{{"ro.txt", "read-only\n"}, {"rw.txt", "writable\n"}}));
  EXPECT_EQ(ReadFile(tmp / "ro.txt"), "read-only\n");
  EXPECT_FALSE(fs::exists(tmp / "rw.txt"));
}

// Every command ends at once on a FIFO named as the archive, which is no archive.
TEST(OnlyArchives, AFifoAsTheArchiveIsRefusedWithoutAHang) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo((tmp / "F.lzh").c_str(), 0644), 0);
  WriteFile(tmp / "new.txt", "new\n");
  fs::create_directories(tmp / "out");
  const std::vector<std::vector<std::string>> commands = {{"l", "F.lzh"},
                                                          {"v", "F.lzh"},
                                                          {"t", "F.lzh"},
                                                          {"p", "F.lzh"},
                                                          {"e", "F.lzh", "out/"},
                                                          {"a", "F.lzh", "new.txt"},
                                                          {"m", "F.lzh", "new.txt"},
                                                          {"u", "F.lzh", "new.txt"},
                                                          {"f", "F.lzh", "new.txt"},
                                                          {"d", "F.lzh", "new.txt"},
                                                          {"s", "F.lzh"}};
  for (const auto& words : commands) {
    SCOPED_TRACE(words[0]);
    const Result run = Finish(StartLharc(words, tmp.path()), 20s);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err, "LHARC: 'F.lzh' : not an LZH archive\n");
    EXPECT_EQ(FilesBelow(tmp.path()), (std::vector<std::string>{"F.lzh", "new.txt", "out"}));
  }
}

TEST(OnlyArchives, AFifoAsAFileToAddIsNotAPlainFile) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
  WriteFile(tmp / "new.txt", "new\n");
  const Result run = Finish(StartLharc({"m", "x.lzh", "pipe", "new.txt"}, tmp.path()), 20s);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "LHARC: 'pipe' : not a plain file; not added.\n");
  EXPECT_EQ(Members(tmp / "x.lzh"), (Tree{{"new.txt", "new\n"}}));
  EXPECT_EQ(FilesBelow(tmp.path()), (std::vector<std::string>{"pipe", "x.lzh"}));
}

struct LinkCase {
  const char* name;
  std::vector<std::string> words;
  std::string target;  // what the link leads to
  Tree expected;       // in the target, which stays where it is (empty: removed)
};

// Appending, rewriting and removing all change the file the link leads to; the link stays.
TEST(Links, TheFileALinkLeadsToIsWhatChanges) {
  const Tree old_members = {{"one.txt", "one\n"}, {"two.txt", "two\n"}};
  const LinkCase cases[] = {
      {"appended",
       {"a", "L.lzh", "new.txt"},
       "t/real.lzh",
       {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"new.txt", "new\n"}}},
      {"rewritten",
       {"a", "L.lzh", "one.txt"},
       "t/real.lzh",
       {{"one.txt", "one, again\n"}, {"two.txt", "two\n"}}},
      {"a member deleted", {"d", "L.lzh", "one.txt"}, "t/real.lzh", {{"two.txt", "two\n"}}},
      {"every member deleted", {"d", "L.lzh", "*.*"}, "t/real.lzh", {}},
      {"through a chain of links",
       {"m", "L2.lzh", "new.txt"},
       "t/real.lzh",
       {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"new.txt", "new\n"}}},
      {"a link to a new archive", {"a", "N.lzh", "new.txt"}, "t/new.lzh", {{"new.txt", "new\n"}}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFile(tmp / "one.txt", "one\n");
    WriteFile(tmp / "two.txt", "two\n");
    fs::create_directories(tmp / "t");
    ASSERT_EQ(Lharc({"a", "t/real.lzh", "one.txt", "two.txt"}, tmp.path()).status, 0);
    WriteFile(tmp / "one.txt", "one, again\n");
    WriteFile(tmp / "new.txt", "new\n");
    fs::create_symlink("t/real.lzh", tmp / "L.lzh");
    fs::create_symlink("L.lzh", tmp / "L2.lzh");
    fs::create_symlink("t/new.lzh", tmp / "N.lzh");
    const Result run = Lharc(c.words, tmp.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Members(tmp / c.target), c.expected);
    if (c.target != "t/new.lzh") {
      const bool kept = !c.expected.empty();
      EXPECT_EQ(fs::exists(tmp / "t/real.lzh"), kept);
      EXPECT_EQ(Contains(run.out, "the archive is removed"), !kept) << run.out;
    }
    for (const char* link : {"L.lzh", "L2.lzh", "N.lzh"}) {
      EXPECT_TRUE(fs::is_symlink(tmp / link)) << link;
    }
    EXPECT_EQ(fs::read_symlink(tmp / "L.lzh"), "t/real.lzh");
    // Nothing but archives in the target's folder: no temporary file left there or here.
    for (const auto& name : FilesBelow(tmp / "t")) EXPECT_NE(name[0], '.') << name;
    for (const auto& name : FilesBelow(tmp.path())) EXPECT_NE(name[0], '.') << name;
  }
}

// Where a new archive is made is not for another user's link to decide.
TEST(Links, AnotherUsersLinkToAMissingFileMakesNothing) {
  TempFolder tmp;
  WriteFile(tmp / "new.txt", "new\n");
  fs::create_directories(tmp / "t");
  fs::create_symlink("t/new.lzh", tmp / "N.lzh");
  if (::lchown((tmp / "N.lzh").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  const Result run = Lharc({"a", "N.lzh", "new.txt"}, tmp.path());
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "a link to a missing file, made by another user")) << run.err;
  EXPECT_TRUE(fs::is_symlink(tmp / "N.lzh"));
  EXPECT_EQ(FilesBelow(tmp.path()), (std::vector<std::string>{"N.lzh", "new.txt", "t"}));
}

// A sparse file of 5 GiB: no block of it is written.
void MakeSparse(const fs::path& path, std::uint64_t size) {
  dosfs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(size)), 0);
}
constexpr std::uint64_t kFiveGib = std::uint64_t{5} << 30;

// A member over 4 GiB is written with the 64-bit sizes of extended header 0x42, and read back
// whole: by `t` (its length and CRC) and by a peer that reads that header.
TEST(Limits, AMemberOver4GibIsWrittenWithItsWholeSize) {
  TempFolder tmp;
  MakeSparse(tmp / "big.bin", kFiveGib);
  WriteFile(tmp / "small.txt", "small\n");
  const Result run = Lharc({"a", "x.lzh", "big.bin", "small.txt"}, tmp.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "Freezing : big.bin")) << run.out;
  const Result listed = Lharc({"v", "x.lzh"}, tmp.path());
  EXPECT_TRUE(Contains(listed.out, "\n5368709120 ")) << listed.out;
  const Result tested = Lharc({"t", "x.lzh"}, tmp.path());
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_TRUE(Contains(tested.out, "2 files tested, 0 failed")) << tested.out;
  if (testing_support::HaveProgram("bsdtar")) {
    const Result peer = RunProgram({"bsdtar", "-tvf", "x.lzh"}, tmp.path());
    EXPECT_EQ(peer.status, 0) << peer.err;
    EXPECT_TRUE(Contains(peer.out, " 5368709120 ")) << peer.out;
    EXPECT_TRUE(Contains(peer.out, "small.txt")) << peer.out;
  }
}

// Where the archive cannot grow past the member (here the file size limit, as on a file system
// whose files stop at 4 GiB), the member is refused from the file's size alone, before a byte
// of it is read; the other files are added.
TEST(Limits, AMemberOver4GibTheArchiveCannotHoldIsRefusedBeforeItIsPacked) {
  TempFolder tmp;
  MakeSparse(tmp / "big.bin", kFiveGib);
  WriteFile(tmp / "small.txt", "small\n");
  // 4 GiB and 1 MiB, in the shell's blocks of 512 bytes.
  const Result run = RunProgram({"/bin/sh", "-c", "ulimit -f 8390656 && exec \"$@\"", "sh",
                                 LharcPath(), "m", "x.lzh", "big.bin", "small.txt"},
                                tmp.path());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "LHARC: 'big.bin' : larger than the archive's file may grow; not added.\n");
  EXPECT_FALSE(Contains(run.out, "Freezing : big.bin")) << run.out;
  EXPECT_EQ(Members(tmp / "x.lzh"), (Tree{{"small.txt", "small\n"}}));
  EXPECT_EQ(fs::file_size(tmp / "big.bin"), kFiveGib);
  EXPECT_FALSE(fs::exists(tmp / "small.txt"));
}

}  // namespace
}  // namespace lharc::test
