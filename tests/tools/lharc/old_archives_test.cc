// Archives as other LZH tools wrote them over the years, each a small hand-made fixture: the
// archive inside another tool's self-extracting program (and ours), the rare methods liblhasa
// decodes, LHarc 2's -lh2- and -lh3- (jlha's library writes them), LHARK's own -lh7-, OS-9's
// headers, the Amiga's comments, MacLHA's MacBinary headers, folders stored as -lh0- members,
// DOS dates of 0.
#include <gtest/gtest.h>

#include "lzh/archive.h"
#include "support/lk7_stream.h"
#include "support/lzh_peers.h"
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

// LHarc 2's -lh2- and -lh3-, which only jlha's library writes here, through x (on one thread
// and on four), t, p and the stub.
TEST(RareMethods, Lh2AndLh3MembersAreReadByEveryReadingCommandAndTheStub) {
  TempFolder tmp;
  const std::map<std::string, std::string> files = {
      {"TEXT.TXT", Text(150000, 2)}, {"RANDOM.BIN", RandomBytes(20000, 3)}, {"ONE.TXT", "x"}};
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    WriteFile(fs::path(tmp / "in") / name, bytes);
    names.push_back(name);
  }
  const std::vector<std::string> methods = {"-lh2-", "-lh3-"};
  const auto pack =
      testing_support::JlhaLibraryPack(tmp / "in", methods, tmp.path(), ".LZH", names);
  if (pack.empty()) GTEST_SKIP() << "jlha's library or Java is not installed";
  ASSERT_EQ(RunProgram(pack, tmp / "in").status, 0);
  for (const std::string& method : methods) {
    SCOPED_TRACE(method);
    fs::copy_file(tmp / (method + ".LZH"), tmp / "A.LZH", fs::copy_options::overwrite_existing);
    Result list = Lharc({"v", "A.LZH"}, tmp.path());
    EXPECT_TRUE(Contains(list.out, method)) << list.out;
    for (const char* threads : {"/j:1", "/j:4"}) {
      fs::remove_all(tmp / "out");
      Result melt = Lharc({"x", threads, "A.LZH", "out/"}, tmp.path());
      EXPECT_EQ(melt.status, 0) << threads << melt.out << melt.err;
      EXPECT_TRUE(ReadTree(tmp / "out") == files) << threads;
    }
    Result test = Lharc({"t", "A.LZH"}, tmp.path());
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    Result print = Lharc({"p", "A.LZH", "TEXT.TXT"}, tmp.path());
    EXPECT_TRUE(print.out == files.at("TEXT.TXT"));
    WriteSelfExtracting(tmp / "X.EXE", ReadFile(tmp / "A.LZH"), false);
    fs::remove_all(tmp / "stub");
    Result stub = RunProgram({(tmp / "X.EXE"), "stub"}, tmp.path());
    EXPECT_EQ(stub.status, 0) << stub.out << stub.err;
    EXPECT_TRUE(ReadTree(tmp / "stub") == files);
  }
}

// LHARK names its own method -lh7-: its level 1 headers' system byte ' ' makes it -lk7-, and a
// level 1 member of either that fails as the one its header says is tried as the other, on one
// thread and on four, by x, t and the stub alike. p, whose output cannot be taken back, tries
// nothing.
TEST(RareMethods, LharkMembersAreReadByTheirSystemByteOrAsTheOtherSeven) {
  using testing_support::Lk7Stream;
  TempFolder tmp;
  const auto tokens = testing_support::Lk7EveryCode(3);
  const std::string plain = Lk7Stream::Unpack(tokens);
  const std::string packed = Lk7Stream::Pack(tokens);
  // A member of the usual -lh7-, packed by us at level 1, its system byte made LHARK's.
  const std::string text = Text(200000, 8);
  WriteFile(tmp / "in/USUAL.TXT", text);
  ASSERT_EQ(Lharc({"a1", "/o7", "../USUAL.LZH", "USUAL.TXT"}, tmp / "in").status, 0);
  std::string usual = ReadFile(tmp / "USUAL.LZH");
  ASSERT_EQ(usual.substr(2, 5), "-lh7-");
  const std::size_t os_at = 24 + static_cast<unsigned char>(usual[21]);
  ASSERT_EQ(usual[os_at], 'U');
  usual[1] = static_cast<char>(usual[1] + (' ' - 'U'));
  usual[os_at] = ' ';

  struct Case {
    const char* name;
    std::string archive;
    std::string file;
    std::string bytes;
    const char* listed;  // the method v shows
  };
  const Case cases[] = {
      {"LHARK's, by its system byte", Level1Member("EVERY.BIN", "-lh7-", packed, plain, ' ') + '\0',
       "EVERY.BIN", plain, "-lk7-"},
      {"LHARK's, with another system byte",
       Level1Member("EVERY.BIN", "-lh7-", packed, plain, 'M') + '\0', "EVERY.BIN", plain, "-lh7-"},
      {"the usual -lh7-, with LHARK's system byte", usual, "USUAL.TXT", text, "-lk7-"},
      // No tool is known to write the name, but a header giving it is read as what it says.
      {"LHARK's, named -lk7- outright",
       Level1Member("EVERY.BIN", "-lk7-", packed, plain, 'M') + '\0', "EVERY.BIN", plain, "-lk7-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp / "A.LZH", c.archive);
    Result list = Lharc({"v", "A.LZH"}, tmp.path());
    EXPECT_TRUE(Contains(list.out, c.listed)) << list.out;
    for (const char* threads : {"/j:1", "/j:4"}) {
      SCOPED_TRACE(threads);
      fs::remove_all(tmp / "out");
      Result melt = Lharc({"x", threads, "A.LZH", "out/"}, tmp.path());
      EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
      EXPECT_TRUE(ReadFile(fs::path(tmp / "out") / c.file) == c.bytes);
      Result test = Lharc({"t", threads, "A.LZH"}, tmp.path());
      EXPECT_EQ(test.status, 0) << test.out << test.err;
    }
    WriteSelfExtracting(tmp / "X.EXE", c.archive, false);
    fs::remove_all(tmp / "stub");
    Result stub = RunProgram({(tmp / "X.EXE"), "stub"}, tmp.path());
    EXPECT_EQ(stub.status, 0) << stub.out << stub.err;
    EXPECT_TRUE(ReadFile(fs::path(tmp / "stub") / c.file) == c.bytes);
  }
  WriteFile(tmp / "A.LZH", cases[1].archive);
  Result print = Lharc({"p", "A.LZH"}, tmp.path());
  EXPECT_EQ(print.status, 1) << print.err;
}

// A level 2 member as OS-9/68k's LHA writes it: OS id 'K', its OS-9 attributes in the Unix mode
// header, and the header's size counted two bytes short.
std::string Os9Level2Member(const std::string& name, const std::string& data,
                            std::uint16_t attributes, bool counted_short) {
  std::string mode(1, '\x50');
  Put16(mode, attributes);
  std::string member = Level2Member(data, {"\x01" + name, mode});
  member[23] = 'K';
  if (counted_short) {
    const auto size = static_cast<std::uint16_t>(static_cast<unsigned char>(member[0]) |
                                                 static_cast<unsigned char>(member[1]) << 8);
    member[0] = static_cast<char>((size - 2) & 0xff);
    member[1] = static_cast<char>((size - 2) >> 8);
  }
  return member;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(Os9, LevelTwoHeadersCountedShortAndAttributesAreReadAsMeant) {
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  // OS-9 attributes, the permissions v shows for them, and the ones a file is made with.
  const struct {
    std::uint16_t attributes;
    const char* shown;
    mode_t mode;
  } cases[] = {
      {0x0B, "rw-r--r--", 0644},  // owner read and write, public read
      {0x2D, "r-xr-xr-x", 0555},  // owner and public read and execute
      {0x43, "rw-------", 0600},  // owner read and write, shareable
      {0x3F, "rwxrwxrwx", 0777},
  };
  for (const bool counted_short : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.shown) + (counted_short ? ", counted short" : ""));
      TempFolder tmp;
      WriteFile(tmp / "K.LZH",
                Os9Level2Member("os9.txt", "from OS-9\n", c.attributes, counted_short) +
                    Os9Level2Member("next.txt", "next\n", 0x0B, counted_short) +
                    std::string(1, '\0'));
      Result verbose = Lharc({"v", "K.LZH"}, tmp.path());
      EXPECT_EQ(verbose.status, 0) << verbose.err;
      EXPECT_TRUE(Contains(verbose.out, std::string(c.shown) + "  K  2")) << verbose.out;
      Result melt = Lharc({"e", "K.LZH", "out/"}, tmp.path());
      EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
      EXPECT_EQ(ReadTree(tmp / "out"), (Tree{{"next.txt", "next\n"}, {"os9.txt", "from OS-9\n"}}));
      EXPECT_EQ(ModeOf(tmp / "out/os9.txt"), c.mode & ~umask_now);
    }
  }
}

TEST(Os9, LevelZeroHeadersTakeTheirUnixTimeAndAttributes) {
  TempFolder tmp;
  // Its Unix extension under OS-9's id: the time Unix seconds, the mode OS-9 attributes.
  RawMember os9{"OS9.TXT", "zero\n", {}, {}, {}};
  os9.unixHeader = testing_support::Level0Unix{0x0B, 1000000000, 'K'};
  WriteFile(tmp / "Z.LZH", Level0Archive({os9}));
  Result melt = Lharc({"e", "Z.LZH", "out/"}, tmp.path());
  EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
  EXPECT_EQ(AgeOf(tmp / "out/OS9.TXT"), 1000000000);
  EXPECT_EQ(ModeOf(tmp / "out/OS9.TXT") & 0700, 0600u);
  Result verbose = Lharc({"v", "Z.LZH"}, tmp.path());
  EXPECT_TRUE(Contains(verbose.out, "rw-r--r--  K  0")) << verbose.out;
}

// The Amiga's LHA stores a file's comment after a NUL in its name: the name is what comes
// before, and v shows the comment, escaped as every name printed is.
TEST(AmigaComments, TheCommentLeavesTheNameAndVShowsIt) {
  std::string amiga =
      Level2Member("picture\n", {std::string("\x01pic.iff\0My \x1b[2Jpicture", 24)});
  amiga[23] = 'A';
  const struct {
    const char* name;
    std::string archive;
    const char* file;
    const char* shown;
  } cases[] = {
      {"level 2", amiga, "pic.iff", ": My ?[2Jpicture"},
      {"level 0",
       Level0Archive({{std::string("README\0read me first", 20), "readme\n", {}, {}, {}}}),
       "README", ": read me first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    std::string archive = c.archive;
    if (archive.back() != '\0') archive += '\0';
    WriteFile(tmp / "C.LZH", archive);
    Result list = Lharc({"l", "C.LZH"}, tmp.path());
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, c.file)) << list.out;
    EXPECT_FALSE(Contains(list.out, c.shown)) << "l shows no comment";
    Result verbose = Lharc({"v", "C.LZH"}, tmp.path());
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_TRUE(Contains(verbose.out, "\n" + std::string(c.shown))) << verbose.out;
    EXPECT_FALSE(HasControlBytes(verbose.out)) << verbose.out;
    Result melt = Lharc({"x", "C.LZH", "out/"}, tmp.path());
    EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
    EXPECT_EQ(FilesBelow(tmp / "out"), std::vector<std::string>{c.file});
    Result test = Lharc({"t", "C.LZH"}, tmp.path());
    EXPECT_EQ(LastLine(test.out), "1 file tested, 0 failed");
  }
}

// The CRC of a MacBinary II header: CCITT, as the MacBinary II standard gives it.
std::uint16_t CcittOf(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (const char c : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

void PutBigEndian(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
}

std::string Padded(std::string bytes) {
  bytes.resize((bytes.size() + 127) / 128 * 128, '\0');
  return bytes;
}

// A file as MacLHA stores it: a MacBinary header (writer `version`, its CRC `crc_flip` off),
// the data fork and the resource fork, each padded to 128 bytes.
std::string MacBinary(const std::string& data, const std::string& resource, int version,
                      std::uint16_t crc_flip = 0, std::uint32_t data_length_extra = 0) {
  std::string header(128, '\0');
  const std::string name = "Read Me";
  header[1] = static_cast<char>(name.size());
  header.replace(2, name.size(), name);
  header.replace(65, 8, "TEXTttxt");
  PutBigEndian(header, 83, static_cast<std::uint32_t>(data.size()) + data_length_extra, 4);
  PutBigEndian(header, 87, static_cast<std::uint32_t>(resource.size()), 4);
  header[122] = static_cast<char>(version);
  header[123] = static_cast<char>(129);
  PutBigEndian(header, 124, CcittOf(header.substr(0, 124)) ^ crc_flip, 2);
  return header + Padded(data) + Padded(resource);
}

TEST(MacBinaryMembers, MacLhaMembersLoseTheirMacBinaryHeaderOnExtraction) {
  const std::string data = "the data fork\n" + RandomBytes(300, 6);
  const std::string resource = RandomBytes(200, 7);
  const struct {
    const char* name;
    char osId;
    std::string stored;
    bool stripped;
  } cases[] = {
      {"MacBinary II", 'm', MacBinary(data, resource, 129), true},
      {"MacBinary III", 'm', MacBinary(data, resource, 130), true},
      {"no resource fork", 'm', MacBinary(data, "", 129), true},
      {"a wrong header CRC", 'm', MacBinary(data, resource, 129, 1), false},
      {"MacBinary I", 'm', MacBinary(data, resource, 0), false},
      {"a data fork past the member", 'm', MacBinary(data, resource, 129, 0, 1000), false},
      {"another system's member", 'U', MacBinary(data, resource, 129), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    std::string member = Level2Member(c.stored, {"\x01readme.txt"});
    member[23] = c.osId;
    WriteFile(tmp / "M.LZH", member + std::string(1, '\0'));
    const std::string expected = c.stripped ? data : c.stored;
    Result melt = Lharc({"e", "M.LZH", "out/"}, tmp.path());
    EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
    EXPECT_TRUE(ReadFile(tmp / "out/readme.txt") == expected);
    Result print = Lharc({"p", "M.LZH"}, tmp.path());
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_TRUE(print.out == expected);
    Result test = Lharc({"t", "M.LZH"}, tmp.path());
    EXPECT_EQ(LastLine(test.out), "1 file tested, 0 failed");
    // The self-extracting stub makes the same file.
    WriteSelfExtracting(tmp / "M.EXE", ReadFile(tmp / "M.LZH"), false);
    Result stub = RunProgram({(tmp / "M.EXE"), "/m", "stub"}, tmp.path());
    EXPECT_EQ(stub.status, 0) << stub.out << stub.err;
    EXPECT_TRUE(ReadFile(tmp / "stub/readme.txt") == expected);
  }
}

// Some DOS and Windows tools store a folder as an empty -lh0- member whose name ends in a
// separator: x makes it a folder (an empty one too), e passes over it, and neither the
// archiver nor the stub makes an empty file of it.
TEST(FolderMembers, StoredAsLh0WithATrailingSeparatorTheyAreFolders) {
  TempFolder t;
  const std::string archive = Level0Archive({{"SUB\\", "", {}, {}, {}},
                                             {"SUB\\A.TXT", "alpha\n", {}, {}, {}},
                                             {"EMPTY\\", "", {}, {}, {}}});
  WriteFile(t / "X.LZH", archive);
  WriteSelfExtracting(t / "X.EXE", archive, true);
  const Result list = Lharc({"l", "X.LZH"}, t.path());
  EXPECT_TRUE(Contains(list.out, "SUB/ ")) << list.out;
  EXPECT_TRUE(Contains(list.out, "EMPTY/ ")) << list.out;
  const Result test = Lharc({"t", "X.LZH"}, t.path());
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_EQ(LastLine(test.out), "1 file tested, 0 failed");
  for (const char* how : {"x", "stub"}) {
    SCOPED_TRACE(how);
    const fs::path into = t / how;
    fs::create_directories(into);
    const Result melt =
        std::string(how) == "x" ? Lharc({"x", "../X.LZH"}, into) : RunProgram({t / "X.EXE"}, into);
    EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
    EXPECT_TRUE(fs::is_directory(into / "SUB"));
    EXPECT_TRUE(fs::is_directory(into / "EMPTY"));
    EXPECT_EQ(ReadFile(into / "SUB" / "A.TXT"), "alpha\n");
  }
  fs::create_directories(t / "e");
  const Result melt = Lharc({"e", "../X.LZH"}, t / "e");
  EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
  EXPECT_EQ(FilesBelow(t / "e"), std::vector<std::string>{"A.TXT"});
}

// A DOS date of 0 names no time: the listing leaves the date blank (not 1979-11-30), and the
// file extracted keeps the time it was made at; a nameless folder entry is not listed as "/".
TEST(NoDate, ADosDateOfZeroIsShownBlankAndNotSet) {
  TempFolder t;
  RawMember undated{"UNDATED.TXT", "no date\n", {}, {}, {}};
  undated.dosStamp = 0;
  RawMember root{"", "", {}, {}, {}, "-lhd-"};
  root.dosStamp = 0;
  const std::string archive = Level0Archive({root, undated});
  WriteFile(t / "X.LZH", archive);
  WriteSelfExtracting(t / "X.EXE", archive, false);
  for (const char* how : {"l", "stub"}) {
    SCOPED_TRACE(how);
    const Result list = std::string(how) == "l" ? Lharc({"l", "X.LZH"}, t.path())
                                                : RunProgram({t / "X.EXE", "-l"}, t.path());
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_FALSE(Contains(list.out, "79-11-30")) << list.out;
    EXPECT_FALSE(Contains(list.out, "\n/ ")) << list.out;
    EXPECT_TRUE(Contains(list.out, "\n1 file ")) << list.out;
    std::istringstream lines(list.out);
    std::string line;
    bool seen = false;
    while (std::getline(lines, line)) {
      if (line.rfind("UNDATED.TXT", 0) != 0) continue;
      seen = true;
      // Between the ratio and the method only the blank date and time columns.
      const std::size_t ratio = line.find("100.0%") + 6, method = line.find("-lh0-");
      ASSERT_LT(ratio, method) << line;
      EXPECT_EQ(line.substr(ratio, method - ratio).find_first_not_of(' '), std::string::npos)
          << line;
    }
    EXPECT_TRUE(seen) << list.out;
  }
  const std::time_t before = std::time(nullptr);
  for (const char* how : {"e", "stub"}) {
    SCOPED_TRACE(how);
    const fs::path into = t / how;
    fs::create_directories(into);
    const Result melt =
        std::string(how) == "e" ? Lharc({"e", "../X.LZH"}, into) : RunProgram({t / "X.EXE"}, into);
    EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
    EXPECT_EQ(ReadFile(into / "UNDATED.TXT"), "no date\n");
    EXPECT_GE(AgeOf(into / "UNDATED.TXT"), before - 1);
  }
}

}  // namespace
}  // namespace lharc::test
