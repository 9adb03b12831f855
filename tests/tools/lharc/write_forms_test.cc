// The built LHARC's writing forms: header levels 0, 1 and 2 (a0, a1, a2) and store only (az),
// read by our reader, the small stub and the peers; a new archive written to standard output
// ("a -"); names written in the encoding /n: chooses, or left out when it lacks them.
#include <gtest/gtest.h>

#include "dosfs/unique_fd.h"
#include "lzh/member_names.h"
#include "test_support.h"

namespace lharc::test {
namespace {

using testing_support::RunShell;

const char* const kPeers[] = {"lhasa", "7z", "bsdtar", "jlha"};

// Compressible text, so that a member stored whole is told from a packed one.
std::string Lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "line " + std::to_string(i % 97) + " of text\n";
  return text;
}

// Small members, packed in memory, and one over the writer's 1 MiB, streamed.
const Tree kFiles = {
    {"tree/one.txt", Lines(2000)},
    {"tree/sub/two.bin", RandomBytes(3000, 7)},
    {"tree/sub/deeper/large.bin", RandomBytes(1500000, 8) + Lines(40000)},
    {"tree/empty.txt", ""},
};

class WriteForms : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(at("src"), kFiles);
    fs::create_directories(at("src/tree/hollow"));
    fs::create_symlink("sub/two.bin", at("src/tree/link"));
    fs::permissions(at("src/tree/one.txt"), fs::perms(0750));
  }
  Result lharc(const std::vector<std::string>& words) {
    return Lharc(words, dir_ / "src", std::nullopt);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  // The verbose listing's line under each member: its sizes, method, mode, OS id and level.
  std::string listing(const std::string& archive, const std::string& names = {}) {
    std::vector<std::string> words{"v"};
    if (!names.empty()) words.push_back(names);
    words.push_back(archive);
    return lharc(words).out;
  }
  TempFolder dir_;
};

// The link a peer or we made, as its target; empty when there is no link.
std::string LinkAt(const fs::path& path) {
  return fs::is_symlink(path) ? fs::read_symlink(path).string() : std::string();
}

// Each level, packed and stored: our x, the small stub and every peer give the tree back (the
// link as a link where the peer makes links: lhasa and bsdtar), with the mode of a file.
TEST_F(WriteForms, EveryHeaderLevelPackedOrStoredReadsInOurReaderTheStubAndThePeers) {
  const struct {
    const char* command;
    const char* level;  // the verbose listing's column
    bool stored;
  } cases[] = {
      {"a0", " 0\n", false}, {"a1", " 1\n", false}, {"a2", " 2\n", false},
      {"az", " 2\n", true},  {"a0z", " 0\n", true}, {"c1z", " 1\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string archive = at(std::string(c.command) + ".lzh").string();
    const Result made = lharc({c.command, archive, "tree"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string verbose = listing(archive);
    EXPECT_TRUE(Contains(verbose, "-lh0- ")) << verbose;
    EXPECT_EQ(Contains(verbose, "-lh5- "), !c.stored) << verbose;
    EXPECT_TRUE(Contains(verbose, std::string("rwxr-x---  U ") + c.level)) << verbose;
    EXPECT_EQ(lharc({"t", archive}).status, 0);

    const fs::path ours = at(std::string("ours_") + c.command);
    ASSERT_EQ(lharc({"x", archive, ours.string() + "/"}).status, 0);
    EXPECT_EQ(ReadTree(ours), ReadTree(at("src")));
    EXPECT_TRUE(fs::is_directory(ours / "tree/hollow"));
    EXPECT_EQ(LinkAt(ours / "tree/link"), "sub/two.bin");
    EXPECT_EQ(fs::status(ours / "tree/one.txt").permissions() & fs::perms::all, fs::perms(0750));

    const fs::path stub = at(std::string("stub_") + c.command);
    WriteSelfExtracting(at("X.EXE"), ReadFile(archive), true);
    const Result run = RunProgram({at("X.EXE").string(), "/m", stub.string()}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(ReadTree(stub), ReadTree(at("src")));

    for (const char* peer : kPeers) {
      if (!testing_support::HaveProgram(peer)) continue;
      const fs::path into = PeerExtractInto(peer, archive, at("peers"));
      // 7-Zip and jlha make no links, at any level: they make folders of "link|sub".
      const bool links = std::string(peer) == "lhasa" || std::string(peer) == "bsdtar";
      Tree expected = ReadTree(at("src/tree"));
      if (!links) expected.erase("link");
      EXPECT_EQ(ReadTree(into / "tree"), expected) << peer;
      EXPECT_TRUE(fs::is_directory(into / "tree/hollow")) << peer;
      if (links) {
        EXPECT_EQ(LinkAt(into / "tree/link"), "sub/two.bin") << peer;
        EXPECT_EQ(fs::status(into / "tree/one.txt").permissions() & fs::perms::all, fs::perms(0750))
            << peer;
      }
    }
  }
}

// What a level's header cannot hold is left out with the reason (status 1), the other files
// added; level 2 holds it. The longest paths levels 0 (221 bytes with the Unix extension) and
// 1 (230 for the name apart from its folder) hold are added. The plain MS-DOS level 0 header
// of code page 437 names marks no link, which lhasa and bsdtar would make a folder of.
TEST_F(WriteForms, WhatALevelCannotHoldIsLeftOutWithTheReason) {
  for (const char* command : {"a0", "a1", "a2"}) {
    const std::string archive = at(std::string("link") + command + ".lzh").string();
    const Result made = lharc({command, "/n:cp437", archive, "tree/link", "tree/one.txt"});
    const bool refused = std::string(command) == "a0";
    EXPECT_EQ(made.status, refused ? 1 : 0) << command << made.err;
    EXPECT_EQ(Contains(made.err, "'link' : is a symbolic link, which the MS-DOS level 0 header"),
              refused)
        << made.err;
    EXPECT_EQ(Contains(listing(archive), "link -> sub/two.bin"), !refused) << command;
  }

  const std::string longest0 = std::string(221 - 5, 'p') + "0.txt";
  const std::string longest1 = std::string(230 - 5, 'q') + "1.txt";
  const std::string over1 = std::string(231 - 5, 'r') + "2.txt";
  for (const auto& name : {longest0, longest1, over1}) WriteFile(at("src/" + name), name);
  const struct {
    const char* command;
    std::vector<std::string> added, refused;
    const char* reason;
  } cases[] = {
      {"a0", {longest0}, {longest1, over1}, "its path is too long for a level 0 header (221 "},
      {"a1", {longest0, longest1}, {over1}, "its path is too long for a level 1 header (230 "},
      {"a2", {longest0, longest1, over1}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string archive = at(std::string(c.command) + ".lzh").string();
    Result made = lharc({c.command, archive, longest0, longest1, over1});
    EXPECT_EQ(made.status, c.refused.empty() ? 0 : 1) << made.err;
    for (const auto& name : c.refused) {
      EXPECT_TRUE(Contains(made.err, "'" + name + "' : " + c.reason)) << made.err;
      EXPECT_TRUE(Contains(made.err, "a2 takes longer ones); not added.")) << made.err;
    }
    fs::remove_all(at("out"));
    ASSERT_EQ(lharc({"x", archive, at("out").string() + "/"}).status, 0);
    Tree expected;
    for (const auto& name : c.added) expected[name] = name;
    EXPECT_EQ(ReadTree(at("out")), expected);
  }
}

// A member over 4 GiB needs the 64-bit sizes only level 2 has: below it the member is refused
// from its size, before a byte is read, and the other files are added.
TEST_F(WriteForms, AMemberOver4GibIsRefusedBelowLevel2BeforeItIsPacked) {
  {
    dosfs::UniqueFd file(::open(at("src/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    ASSERT_EQ(::ftruncate(file.get(), off_t{5} << 30), 0);
  }
  for (const char* command : {"a0", "a1z"}) {
    const std::string archive = at(std::string(command) + ".lzh").string();
    const Result made = lharc({command, archive, "big.bin", "tree/one.txt"});
    EXPECT_EQ(made.status, 1) << command;
    EXPECT_EQ(made.err,
              "LHARC: 'big.bin' : is over 4 GiB, which only a level 2 header holds (a2); not "
              "added.\n")
        << command;
    EXPECT_FALSE(Contains(made.out, "Freezing : big.bin")) << made.out;
    EXPECT_TRUE(Contains(listing(archive), "\none.txt\n")) << command;
    EXPECT_FALSE(Contains(listing(archive), "big.bin")) << command;
  }
}

// a - and c - write a new archive to standard output, byte for byte the one a writes to a file,
// at every level; it extracts from a pipe by our x and by lhasa, and the messages go to
// standard error.
TEST_F(WriteForms, AnArchiveWrittenToStandardOutputExtractsFromAPipe) {
  const std::string lharc_path = LharcPath();
  for (const char* command : {"a", "c", "a0", "a1z"}) {
    SCOPED_TRACE(command);
    const std::string file = at(std::string(command) + ".lzh").string();
    ASSERT_EQ(lharc({command, file, "tree"}).status, 0);
    const Result piped = Lharc({command, "-", "tree"}, at("src"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == ReadFile(file)) << piped.out.size() << " bytes";
    EXPECT_TRUE(Contains(piped.err, "Freezing : tree/sub/deeper/large.bin")) << piped.err;
    EXPECT_FALSE(fs::exists(at("src/-.LZH")));

    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
    const Result through = RunShell(
        "'" + lharc_path + "' " + command + " - tree | (cd ../out && '" + lharc_path + "' x -)",
        at("src"));
    EXPECT_EQ(through.status, 0) << through.out << through.err;
    EXPECT_EQ(ReadTree(at("out")), ReadTree(at("src")));
    EXPECT_EQ(LinkAt(at("out/tree/link")), "sub/two.bin");
    EXPECT_TRUE(fs::is_directory(at("out/tree/hollow")));
  }
  if (!testing_support::HaveProgram("lhasa")) GTEST_SKIP() << "lhasa is not installed";
  fs::remove_all(at("peer"));
  fs::create_directories(at("peer"));
  const Result peer =
      RunShell("'" + lharc_path + "' a - tree | (cd ../peer && lhasa x -)", at("src"));
  EXPECT_EQ(peer.status, 0) << peer.out << peer.err;
  EXPECT_EQ(ReadTree(at("peer")), ReadTree(at("src")));
}

// Standard output takes only a new archive: the words that change an archive in place refuse
// "-" (status 2, nothing made or moved), and a terminal is never written an archive.
TEST_F(WriteForms, StandardOutputTakesANewArchiveOnlyAndNeverATerminal) {
  const Tree before = ReadTree(at("src"));
  for (const char* command : {"m", "u", "f", "d", "s"}) {
    const Result refused = lharc({command, "-", "tree/one.txt"});
    EXPECT_EQ(refused.status, 2) << command;
    EXPECT_EQ(refused.out, "") << command;
    EXPECT_TRUE(Contains(refused.err, "written to standard output by a and c only")) << command;
  }
  EXPECT_EQ(ReadTree(at("src")), before);
  EXPECT_FALSE(fs::exists(at("src/-.LZH")));
  if (!testing_support::HaveProgram("script")) GTEST_SKIP() << "script is not installed";
  const Result terminal =
      RunShell("script -qec '" + LharcPath() + " a - tree/one.txt' /dev/null", at("src"));
  EXPECT_EQ(terminal.status, 2) << terminal.out;
  EXPECT_TRUE(Contains(terminal.out, "LHARC: '-' : not writing an archive to a terminal"))
      << terminal.out;
  EXPECT_FALSE(Contains(terminal.out, "-lh")) << terminal.out;
}

// Names written in each encoding, at each level: read back with the same /n: by our x (and, for
// Shift-JIS, without it), stored as that encoding's bytes (what lhasa makes files of), and read
// by bsdtar told the encoding.
TEST_F(WriteForms, NamesAreWrittenInTheEncodingChosen) {
  const struct {
    const char* word;
    const char* bsdtarCharset;
    Tree files;
    std::string storedBytes;  // of the deepest name
    bool readWithoutWord;     // our reader's guess gets it right
  } cases[] = {
      {"sjis", "CP932", {{"日本/テスト.txt", "jp"}}, "\x83\x65\x83\x58\x83\x67.txt", true},
      {"latin1", "ISO-8859-1", {{"déjà/vu.txt", "fr"}}, "d\xE9j\xE0", false},
      {"cp437",
       "CP437",
       {{"Größe/ñ.txt", "de"}},
       "Gr\x94\xE1"
       "e",
       false},
      {"utf8", "UTF-8", {{"日本/café.txt", "u"}}, "caf\xC3\xA9.txt", true},
  };
  for (const auto& c : cases) {
    for (const char* level : {"a0", "a1", "a2"}) {
      SCOPED_TRACE(std::string(c.word) + " " + level);
      fs::remove_all(at("names"));
      WriteTree(at("names"), c.files);
      const std::string archive = at(std::string(c.word) + level + ".lzh").string();
      const std::string names = std::string("/n:") + c.word;
      const std::string top = c.files.begin()->first.substr(0, c.files.begin()->first.find('/'));
      const Result made = Lharc({level, names, archive, top}, at("names"));
      ASSERT_EQ(made.status, 0) << made.err;
      EXPECT_TRUE(Contains(ReadFile(archive), c.storedBytes));

      fs::remove_all(at("out"));
      ASSERT_EQ(lharc({"x", names, archive, at("out").string() + "/"}).status, 0);
      EXPECT_EQ(ReadTree(at("out")), c.files);
      if (c.readWithoutWord) {
        fs::remove_all(at("out"));
        ASSERT_EQ(lharc({"x", archive, at("out").string() + "/"}).status, 0);
        EXPECT_EQ(ReadTree(at("out")), c.files);
      }
      if (testing_support::HaveProgram("bsdtar")) {
        EXPECT_EQ(ReadTree(PeerExtractInto("bsdtar", archive, at("peers"), c.bsdtarCharset)),
                  c.files);
      }
      if (testing_support::HaveProgram("lhasa")) {
        const Tree made_by_lhasa = PeerExtract("lhasa", archive, at("peers"));
        ASSERT_EQ(made_by_lhasa.size(), 1u);
        EXPECT_TRUE(Contains(made_by_lhasa.begin()->first, c.storedBytes.substr(0, 4)));
      }
    }
  }
}

// A name the chosen encoding lacks is left out with its reason (status 1), never stored as
// another name; the others are added, and a second run replaces the member its name wrote.
TEST_F(WriteForms, ANameTheEncodingLacksIsLeftOutAndTheOthersReplaceTheirMembers) {
  WriteTree(at("names"), {{"café.txt", "1"}, {"日本.txt", "2"}, {"ÿ/x.txt", "3"}});
  const struct {
    const char* word;
    std::vector<std::string> refused;
    const char* reason;
    Tree added;
    int listed;  // the files and the folder ÿ, stored itself where it can be named
  } cases[] = {
      {"/n:latin1",
       {"日本.txt", "ÿ/x.txt"},
       "cannot be named in ISO-8859-1",
       {{"café.txt", "1"}},
       1},
      {"/n:sjis", {"café.txt", "ÿ/x.txt"}, "cannot be named in Shift-JIS", {{"日本.txt", "2"}}, 1},
      {"/n:cp437",
       {"日本.txt"},
       "cannot be named in code page 437",
       {{"café.txt", "1"}, {"ÿ/x.txt", "3"}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string archive = at(std::string(c.word + 3) + ".lzh").string();
    for (int run = 0; run < 2; ++run) {
      const Result made = Lharc({"a", c.word, archive, "café.txt", "日本.txt", "ÿ"}, at("names"));
      EXPECT_EQ(made.status, 1) << made.err;
      for (const auto& name : c.refused)
        EXPECT_TRUE(Contains(made.err, "'" + name + "' : " + c.reason)) << made.err;
    }
    EXPECT_FALSE(Contains(ReadFile(archive), "caf\xC3\xA9"));
    fs::remove_all(at("out"));
    ASSERT_EQ(lharc({"x", c.word, archive, at("out").string() + "/"}).status, 0);
    EXPECT_EQ(ReadTree(at("out")), c.added);
    // Replaced, not added twice.
    const Result listed = lharc({"l", c.word, archive});
    const std::string count = std::to_string(c.listed) + " file";
    EXPECT_TRUE(Contains(listed.out, "\n" + count)) << listed.out;
  }
}

// Every character each encoding has is written as a code the reader gives back as the same
// character (Shift-JIS: the one code of a character the table has twice, as Windows chooses
// it), and one it lacks is not written at all.
TEST(NameEncoders, EveryCharacterOfAnEncodingReadsBackAsItselfAndOthersAreRefused) {
  using lzh::NameEncoding;
  for (NameEncoding encoding : {NameEncoding::Latin1, NameEncoding::Cp437}) {
    for (int code = 0x20; code < 0x100; ++code) {
      const std::string stored(1, static_cast<char>(code));
      const std::string text = lzh::DecodeText(stored, 0, encoding);
      EXPECT_EQ(lzh::EncodeName(text, encoding), stored) << code;
    }
  }
  std::size_t characters = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      const auto text = lzh::ShiftJisToUtf8(code);
      if (!text) continue;
      ++characters;
      const auto stored = lzh::EncodeName(*text, NameEncoding::ShiftJis);
      ASSERT_TRUE(stored) << lead << " " << trail;
      EXPECT_EQ(lzh::ShiftJisToUtf8(*stored), text) << lead << " " << trail;
    }
  }
  EXPECT_GT(characters, 7000u);
  // U+2252 and U+2160 are in the table twice (rows 0x81 and 0x87, 0x87 and 0xFA), U+7E8A as
  // IBM's and as NEC chose it (0xFA and 0xED).
  EXPECT_EQ(lzh::EncodeName("\u2252\u2160\u7E8A", NameEncoding::ShiftJis),
            "\x81\xE0\x87\x54\xFA\x5C");
  EXPECT_EQ(lzh::EncodeName("caf\u00E9", NameEncoding::ShiftJis), std::nullopt);
  EXPECT_EQ(lzh::EncodeName("\u65E5", NameEncoding::Latin1), std::nullopt);
  EXPECT_EQ(lzh::EncodeName("\u20AC", NameEncoding::Cp437), std::nullopt);
  EXPECT_EQ(lzh::EncodeName("\xC3", NameEncoding::Latin1), std::nullopt);
}

}  // namespace
}  // namespace lharc::test
