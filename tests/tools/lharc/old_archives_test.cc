// Archives as other LZH tools wrote them over the years, each a small hand-made fixture: the
// archive inside another tool's self-extracting program (and ours), the rare methods liblhasa
// decodes.
#include <gtest/gtest.h>

#include "lzh/archive.h"
#include "test_support.h"

namespace lharc::test {
namespace {

// A level 0 header of a member named FAKE.TXT whose checksum is wrong: the "-lh5-" a stub may
// hold in its own bytes, which must not be taken for the archive.
std::string FakeHeader() {
  std::string fake = Level0Archive({{"FAKE.TXT", "fake", {}, {}, {}, "-lh5-"}}, false);
  fake[1] = static_cast<char>(fake[1] ^ 0x55);
  return fake;
}

// The first bytes of each kind of self-extracting program, then stub-like bytes.
struct StubKind {
  const char* name;
  std::string magic;
  std::size_t size;  // of the whole stub
};

const std::vector<StubKind>& StubKinds() {
  static const std::vector<StubKind> kinds = {
      {"MsDosExe", "MZ", 2000},                                        // LHA 2.x, LArc, LH/2
      {"MsDosCom", "\xE9\x8D\x01", 1700},                              // a jump, as .COM start
      {"PmarcCom", std::string("\xEB\x3C\x90PMarc", 8), 3000},         // PMarc's .COM
      {"Windows32", "MZ\x90\x00\x03\x00PE", 40000},                    // a PE image's stub
      {"Windows16", "MZ\x50\x00\x02\x00NE", 12000},                    // a 16-bit NE image
      {"AmigaRun", std::string("\x00\x00\x03\xF3\x00\x00", 6), 5000},  // a hunk file
      {"X68000", "HU\x00\x00", 3500},                                  // an X68000 .x file
      {"AtariTos", "\x60\x1A", 4200},                                  // a GEMDOS program
  };
  return kinds;
}

std::string StubBytes(const StubKind& kind, unsigned seed) {
  std::string stub = kind.magic + RandomBytes(kind.size / 2, seed) + FakeHeader();
  stub += RandomBytes(kind.size - std::min(kind.size, stub.size()), seed + 1);
  return stub;
}

TEST(SelfExtractors, ArchivesBehindOtherToolsStubsAreReadButNotWritten) {
  TempFolder made;
  WriteFile(made / "notes.txt", "notes, notes\n");
  WriteFile(made / "data.bin", RandomBytes(70000, 9));
  ASSERT_EQ(Lharc({"a", "A.LZH", "notes.txt", "data.bin"}, made.path()).status, 0);
  const std::string archive = ReadFile(made / "A.LZH");
  unsigned seed = 1;
  for (const auto& kind : StubKinds()) {
    SCOPED_TRACE(kind.name);
    TempFolder tmp;
    const std::string sfx = StubBytes(kind, seed += 2) + archive;
    WriteFile(tmp / "X.EXE", sfx);
    WriteFile(tmp / "new.txt", "new\n");

    Result list = Lharc({"l", "X.EXE"}, tmp.path());
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "notes.txt") && Contains(list.out, "data.bin")) << list.out;
    EXPECT_FALSE(Contains(list.out, "FAKE.TXT")) << list.out;
    EXPECT_FALSE(Contains(list.err, "after the end")) << list.err;
    Result verbose = Lharc({"v", "X.EXE"}, tmp.path());
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    Result test = Lharc({"t", "X.EXE"}, tmp.path());
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_EQ(LastLine(test.out), "2 files tested, 0 failed");
    Result print = Lharc({"p", "X.EXE", "notes.txt"}, tmp.path());
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(print.out, "notes, notes\n");
    for (const std::string command : {"e", "x"}) {
      Result melt = Lharc({command, "X.EXE", command + "/"}, tmp.path());
      EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
      EXPECT_EQ(ReadTree(tmp / command),
                (Tree{{"data.bin", ReadFile(made / "data.bin")}, {"notes.txt", "notes, notes\n"}}));
    }
    // The writers change LZH archives only: the program stays as it is.
    for (const std::string command : {"a", "d", "s"}) {
      std::vector<std::string> words{command, "X.EXE"};
      if (command != "s") words.push_back(command == "a" ? "new.txt" : "notes.txt");
      Result write = Lharc(words, tmp.path(), std::nullopt, "n\n");
      EXPECT_EQ(write.status, 2) << command << write.out << write.err;
      EXPECT_EQ(write.err, "LHARC: 'X.EXE' : not an LZH archive\n") << command;
      EXPECT_EQ(ReadFile(tmp / "X.EXE"), sfx) << command;
    }
  }
}

TEST(SelfExtractors, OurOwnIsReadByEveryReadingCommand) {
  TempFolder tmp;
  WriteFile(tmp / "src/deep/one.txt", "one\n");
  ASSERT_EQ(Lharc({"a", "/x", "A.LZH", "src/deep/one.txt"}, tmp.path()).status, 0);
  ASSERT_EQ(Lharc({"s", "A.LZH"}, tmp.path()).status, 0);
  Result list = Lharc({"l", "A.EXE"}, tmp.path());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(Contains(list.out, "one.txt")) << list.out;
  Result test = Lharc({"t", "A.EXE"}, tmp.path());
  EXPECT_EQ(test.status, 0) << test.err;
  EXPECT_EQ(LastLine(test.out), "1 file tested, 0 failed");
  Result melt = Lharc({"x", "A.EXE", "out/"}, tmp.path());
  EXPECT_EQ(melt.status, 0) << melt.err;
  EXPECT_EQ(ReadTree(tmp / "out"), (Tree{{"src/deep/one.txt", "one\n"}}));
}

TEST(SelfExtractors, NoValidHeaderInTheFirstMegabyteIsNoArchive) {
  TempFolder made;
  WriteFile(made / "a.txt", "a\n");
  ASSERT_EQ(Lharc({"a", "A.LZH", "a.txt"}, made.path()).status, 0);
  const std::string archive = ReadFile(made / "A.LZH");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"only a fake header", "MZ" + RandomBytes(3000, 1) + FakeHeader() + RandomBytes(3000, 2)},
      {"the archive past a megabyte", "MZ" + RandomBytes((1 << 20) + 100, 3) + archive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    WriteFile(tmp / "X.EXE", c.bytes);
    for (const std::string command : {"l", "t", "e"}) {
      Result run = Lharc({command, "X.EXE"}, tmp.path());
      EXPECT_EQ(run.status, 2) << command;
      EXPECT_EQ(run.err, "LHARC: 'X.EXE' : not an LZH archive\n") << command;
    }
  }
}

// Members of the rare methods go to liblhasa's decoders, so they are decoded (-pm0- is stored
// data) or, their data garbage, found damaged: never skipped as of an unsupported method.
TEST(RareMethods, PmarcAndLhxMembersAreDecodedByLiblhasa) {
  for (const char* method : {"-pm0-", "-pm1-", "-pm2-", "-lhx-"}) {
    EXPECT_TRUE(lzh::CanDecode(method)) << method;
  }
  TempFolder tmp;
  const std::string text = "stored by PMarc\n" + RandomBytes(3000, 4);
  WriteFile(tmp / "S.PMA", Level0Archive({{"STORED.TXT", text, {}, {}, {}, "-pm0-"}}));
  Result print = Lharc({"p", "S.PMA"}, tmp.path());
  EXPECT_EQ(print.status, 0) << print.err;
  EXPECT_TRUE(print.out == text) << "the stored bytes";
  Result melt = Lharc({"e", "S.PMA", "out/"}, tmp.path());
  EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
  EXPECT_TRUE(ReadFile(tmp / "out/STORED.TXT") == text);

  for (const char* method : {"-pm1-", "-pm2-", "-lhx-"}) {
    SCOPED_TRACE(method);
    WriteFile(tmp / "G.LZH",
              Level0Archive({{"GARBAGE.TXT", RandomBytes(500, 5), {}, 5000, {}, method}}));
    Result test = Lharc({"t", "G.LZH"}, tmp.path());
    EXPECT_EQ(test.status, 1) << test.out << test.err;
    EXPECT_FALSE(Contains(test.out + test.err, "unsupported method")) << test.out << test.err;
    EXPECT_TRUE(Contains(LastLine(test.out), "1 failed: GARBAGE.TXT (CRC err)")) << test.out;
  }
}

}  // namespace
}  // namespace lharc::test
