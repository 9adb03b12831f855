// The built LHARC's commands u, f, d, x, v and p, the Linux forms (-x, --version, dir/), the
// methods /o5 to /o7, member names in UTF-8 and unsupported methods, each checked against the
// peers lhasa, 7-Zip and jlha: they read what we write, and we update what jlha writes.
#include <gtest/gtest.h>

#include "corvandelix_version.h"
#include "dosfs/unique_fd.h"
#include "lzh/byte_order.h"
#include "lzh/crc16.h"
#include "test_support.h"

namespace lharc::test {
namespace {

Result RunPeer(const std::vector<std::string>& argv, const fs::path& cwd) {
  return RunProgram(argv, cwd);
}

const char* const kPeers[] = {"lhasa", "7z", "jlha"};

class Commands : public ::testing::Test {
 protected:
  Result lharc(const std::vector<std::string>& words, const std::string& input = {}) {
    return Lharc(words, dir_.path(), std::nullopt, input);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }
  void expectPeersRead(const std::string& archive, const Tree& expected) {
    for (const char* peer : kPeers) {
      EXPECT_EQ(PeerExtract(peer, at(archive), at("peers")), expected) << peer << " " << archive;
    }
  }
  TempFolder dir_;
};

TEST_F(Commands, CommandLettersTakeALeadingDashAndEitherCase) {
  WriteTree(at("src"), {{"sub/a.txt", Text(3000, 1)}, {"b.txt", "bee"}});
  ASSERT_EQ(lharc({"-a", "-r", "pack.lzh", "src/"}).status, 0);
  for (const char* word : {"x", "X", "-x", "-X"}) {
    fs::remove_all(at("out"));
    Result result = lharc({word, "pack.lzh", "out/"});
    EXPECT_EQ(result.status, 0) << word << result.err;
    EXPECT_EQ(ReadTree(at("out")), ReadTree(at("src"))) << word;
  }
  Result version = lharc({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "LHARC (corvandelix) " CORVANDELIX_VERSION "\n");
  Result help = lharc({"--help"});
  for (const char* line :
       {"u  add files newer", "d  delete members", "x  extract with folder", "p  print members",
        "v  verbose list", "/o5 /o6 /o7", "/n:sjis", "/j:N  pack and extract on at most N cores"}) {
    EXPECT_TRUE(Contains(help.out, line)) << line;
  }
}

// e into a folder that exists (named without '/'), one made when missing, or a nested one.
TEST_F(Commands, ExtractionFoldersAreFoundOrMade) {
  WriteFile(at("a.txt"), "alpha");
  ASSERT_EQ(lharc({"a", "p.lzh", "a.txt"}).status, 0);
  fs::create_directories(at("outdir"));
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"e", "p.lzh", "outdir"}, "outdir/a.txt"},
      {{"e", "p.lzh", "made/"}, "made/a.txt"},
      {{"e", "p.lzh", "deep/er/"}, "deep/er/a.txt"},
      {{"x", "p.lzh", "./x_out/"}, "x_out/a.txt"},
  };
  for (const auto& [words, file] : cases) {
    Result result = lharc(words);
    EXPECT_EQ(result.status, 0) << words[2] << result.err;
    EXPECT_EQ(ReadFile(at(file)), "alpha") << words[2];
  }
}

TEST_F(Commands, MethodSwitchesPackWithTheLargerWindowsAndPeersReadThem) {
  Tree files{{"big.txt", Text(200000, 2)}, {"small.txt", "tiny"}};
  WriteTree(at("src"), files);
  const std::pair<const char*, const char*> cases[] = {
      {"/o5", "-lh5-"}, {"/o6", "-lh6-"}, {"/o7", "-lh7-"}, {"-o7", "-lh7-"}};
  for (const auto& [word, method] : cases) {
    fs::remove(at("m.lzh"));
    ASSERT_EQ(lharc({"a", word, "m.lzh", "src/", "*.txt"}).status, 0) << word;
    Result list = lharc({"l", "m.lzh"});
    EXPECT_TRUE(Contains(list.out, method)) << word << list.out;
    expectPeersRead("m.lzh", files);
  }
  Result bad = lharc({"a", "/o8", "m.lzh", "src/"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(Contains(bad.err, "Invalid switch"));
}

// /j:N and LHARC_THREADS set how many cores pack; the archive's bytes are the same for any
// number, and the peers read them.
TEST_F(Commands, ThreadCountsGiveTheSameArchive) {
  Tree files{{"big.txt", Text(2600000, 3)}, {"small.txt", Text(3000, 4)}};
  WriteTree(at("src"), files);
  const struct {
    const char* name;
    std::vector<std::string> switches;
    std::string environment;  // LHARC_THREADS, or none when empty
  } cases[] = {
      {"/j:1", {"/j:1"}, ""},       {"/j:2", {"/j:2"}, ""},
      {"-j:8", {"-j:8"}, ""},       {"/j:1 over the variable", {"/j:1"}, "6"},
      {"LHARC_THREADS=3", {}, "3"}, {"LHARC_THREADS unusable", {}, "many"},
      {"every core", {}, ""},
  };
  std::string first;
  for (const auto& c : cases) {
    fs::remove(at("j.lzh"));
    std::vector<std::string> argv{LharcPath(), "a"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    argv.insert(argv.end(), {"j.lzh", "src/"});
    std::map<std::string, std::string> env;
    if (!c.environment.empty()) env["LHARC_THREADS"] = c.environment;
    Result result = RunProgram(argv, at(""), {}, env);
    ASSERT_EQ(result.status, 0) << c.name << result.err;
    if (first.empty()) {
      first = ReadFile(at("j.lzh"));
      expectPeersRead("j.lzh", files);
    }
    EXPECT_TRUE(ReadFile(at("j.lzh")) == first) << c.name;
  }
  for (const char* bad : {"/j:0", "/j:x", "/j:65", "/j:"}) {
    Result result = lharc({"a", bad, "j.lzh", "src/"});
    EXPECT_EQ(result.status, 2) << bad;
    EXPECT_TRUE(Contains(result.err, "Invalid switch")) << bad;
  }
}

// Many members packed at once: small ones in memory ahead of their write, stored and empty
// ones, the sizes around the in-memory limit, large ones streamed between them. A new archive,
// a rewrite (members replaced), an append in place and m give the same bytes on 1, 2 and 8
// threads; the peers read them, and m deletes every original.
TEST_F(Commands, MembersPackedInParallelGiveTheSameArchive) {
  Tree files{{"random.bin", RandomBytes(70000, 7)},
             {"empty.txt", ""},
             {"mb.txt", Text(1 << 20, 41)},
             {"mb1.txt", Text((1 << 20) + 1, 42)},
             {"big.txt", Text(2600000, 43)}};
  for (unsigned i = 0; i < 40; ++i)
    files["f" + std::to_string(100 + i) + ".txt"] = Text(50 + 997 * i, i);
  const Tree replacing{{"f105.txt", Text(777, 50)},
                       {"f130.txt", RandomBytes(3000, 51)},
                       {"new.txt", Text(5000, 52)}};
  const Tree appended{{"zz1.txt", Text(4000, 60)}, {"zz2.txt", RandomBytes(9000, 61)}};
  // Of a fixed age, so that the archives of runs a second apart are alike.
  auto write_aged = [&](const char* folder, const Tree& tree) {
    WriteTree(at(folder), tree);
    for (const auto& entry : tree) SetAge(at(folder) / entry.first, 1600000000);
  };
  write_aged("src", files);
  write_aged("replacing", replacing);
  write_aged("appended", appended);
  Tree expected = files;
  for (const auto& [name, bytes] : replacing) expected[name] = bytes;
  for (const auto& [name, bytes] : appended) expected[name] = bytes;

  const struct {
    const char* name;
    std::vector<std::string> words;  // after "a /j:N p.lzh"
  } steps[] = {{"new archive", {"src/"}}, {"rewrite", {"replacing/"}}, {"append", {"appended/"}}};
  std::map<std::string, std::string> first;
  for (const char* threads : {"/j:1", "/j:2", "/j:8"}) {
    fs::remove(at("p.lzh"));
    for (const auto& step : steps) {
      std::vector<std::string> words{"a", threads, "p.lzh"};
      words.insert(words.end(), step.words.begin(), step.words.end());
      Result result = lharc(words);
      ASSERT_EQ(result.status, 0) << threads << " " << step.name << result.err;
      auto [it, inserted] = first.emplace(step.name, ReadFile(at("p.lzh")));
      EXPECT_TRUE(inserted || ReadFile(at("p.lzh")) == it->second) << threads << " " << step.name;
    }
    fs::remove(at("m.lzh"));
    write_aged("moved", files);
    Result move = lharc({"m", threads, "m.lzh", "moved/"});
    ASSERT_EQ(move.status, 0) << threads << move.err;
    EXPECT_TRUE(FilesBelow(at("moved")).empty()) << threads;
    auto [it, inserted] = first.emplace("m", ReadFile(at("m.lzh")));
    EXPECT_TRUE(inserted || ReadFile(at("m.lzh")) == it->second) << threads;
  }
  EXPECT_TRUE(first["m"] == first["new archive"]);
  expectPeersRead("p.lzh", expected);
  expectPeersRead("m.lzh", files);
}

// u adds what is newer or new; f only replaces what is newer. Then jlha's own archive is
// updated the same way and every peer reads the result.
TEST_F(Commands, UpdateAndFreshenReplaceOnlyNewerFiles) {
  for (const char* maker : {"ours", "jlha"}) {
    fs::remove_all(at("src"));
    fs::remove(at("u.lzh"));
    WriteTree(at("src"), {{"old.txt", "old"}, {"same.txt", "same"}});
    SetAge(at("src/old.txt"), 1600000000);
    SetAge(at("src/same.txt"), 1600000000);
    if (std::string(maker) == "jlha") {
      RunPeer({"/usr/bin/env", "jlha", "a", at("u.lzh").string(), "old.txt", "same.txt"},
              at("src"));
    } else {
      ASSERT_EQ(lharc({"a", "u.lzh", "src/"}).status, 0);
    }
    WriteFile(at("src/old.txt"), "newer contents");
    SetAge(at("src/old.txt"), 1700000000);
    WriteFile(at("src/new.txt"), "brand new");

    Result freshen = lharc({"f", "u.lzh", "src/"});
    EXPECT_EQ(freshen.status, 0) << maker << freshen.err;
    EXPECT_TRUE(Contains(freshen.out, "Freezing : old.txt")) << freshen.out;
    EXPECT_FALSE(Contains(freshen.out, "same.txt")) << freshen.out;
    EXPECT_FALSE(Contains(freshen.out, "new.txt")) << freshen.out;
    expectPeersRead("u.lzh", {{"old.txt", "newer contents"}, {"same.txt", "same"}});

    Result update = lharc({"u", "u.lzh", "src/"});
    EXPECT_EQ(update.status, 0) << maker << update.err;
    EXPECT_TRUE(Contains(update.out, "Freezing : new.txt")) << update.out;
    EXPECT_FALSE(Contains(update.out, "old.txt")) << update.out;
    expectPeersRead(
        "u.lzh", {{"old.txt", "newer contents"}, {"same.txt", "same"}, {"new.txt", "brand new"}});

    const std::string before = ReadFile(at("u.lzh"));
    Result again = lharc({"u", "u.lzh", "src/"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(Contains(again.out, "nothing newer")) << again.out;
    EXPECT_EQ(ReadFile(at("u.lzh")), before);
  }
  Result missing = lharc({"f", "none.lzh", "src/"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(fs::exists(at("none.lzh")));
}

ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

// Adding only new names writes them in place behind the old members (the same file, the old
// bytes before the end mark untouched); anything else, a replaced member, bytes after the end
// mark, rewrites the archive. Every peer reads the result, whoever made the old archive.
TEST_F(Commands, NewMembersAreAppendedInPlaceAndReplacementsRewrite) {
  struct Case {
    const char* name;
    const char* maker;     // "ours", "jlha" or "empty" (the one-byte empty archive)
    std::string trailing;  // bytes after the end mark
    const char* command;   // "a", "m" or "u"
    bool replaces;         // one of the files is in the archive already
    bool inPlace;
  };
  const Case cases[] = {
      {"ours, a", "ours", "", "a", false, true},
      {"ours, m", "ours", "", "m", false, true},
      {"ours, u", "ours", "", "u", false, true},
      {"jlha, a", "jlha", "", "a", false, true},
      {"empty, a", "empty", "", "a", false, true},
      {"ours, replaced", "ours", "", "a", true, false},
      {"jlha, replaced", "jlha", "", "a", true, false},
      {"bytes after the end", "ours", std::string("left\0over", 9), "a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("src"));
    fs::remove_all(at("add"));
    fs::remove(at("app.lzh"));
    Tree old_tree = {{"one.txt", Text(5000, 1)}, {"two.txt", "two"}};
    if (std::string(c.maker) == "empty") {
      old_tree.clear();
      WriteFile(at("app.lzh"), std::string(1, '\0'));
    } else if (std::string(c.maker) == "jlha") {
      WriteTree(at("src"), old_tree);
      RunPeer({"/usr/bin/env", "jlha", "a", at("app.lzh").string(), "one.txt", "two.txt"},
              at("src"));
    } else {
      WriteTree(at("src"), old_tree);
      ASSERT_EQ(lharc({"a", "app.lzh", "src/"}).status, 0);
    }
    WriteFile(at("app.lzh"), ReadFile(at("app.lzh")) + c.trailing);
    const std::string before = ReadFile(at("app.lzh"));
    const std::size_t end_mark = before.size() - c.trailing.size() - 1;
    ASSERT_EQ(before[end_mark], '\0');
    const ino_t inode = InodeOf(at("app.lzh"));

    Tree added = {{"three.txt", Text(70000, 3)}, {"four.bin", RandomBytes(3000, 4)}};
    if (c.replaces) added["two.txt"] = "two, again";
    WriteTree(at("add"), added);
    Result run = lharc({c.command, "app.lzh", "add/"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Updating archive : 'app.lzh'")) << run.out;
    EXPECT_EQ(InodeOf(at("app.lzh")) == inode, c.inPlace);
    const std::string after = ReadFile(at("app.lzh"));
    if (c.inPlace) {
      EXPECT_EQ(after.substr(0, end_mark), before.substr(0, end_mark));
    }
    EXPECT_EQ(after.back(), '\0');
    EXPECT_EQ(fs::exists(at("add/three.txt")), std::string(c.command) != "m");

    Tree expected = old_tree;
    for (const auto& [name, bytes] : added) expected[name] = bytes;
    expectPeersRead("app.lzh", expected);
    Result test = lharc({"t", "app.lzh"});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_TRUE(Contains(test.out, std::to_string(expected.size()) + " files tested, 0 failed"))
        << test.out;
  }
}

TEST_F(Commands, DeleteRemovesMembersAndAnEmptiedArchive) {
  for (const char* maker : {"ours", "jlha"}) {
    fs::remove(at("d.lzh"));
    WriteTree(at("src"), {{"keep.txt", Text(5000, 3)}, {"drop.txt", "drop"}, {"drop.dat", "d"}});
    if (std::string(maker) == "jlha") {
      RunPeer(
          {"/usr/bin/env", "jlha", "a", at("d.lzh").string(), "keep.txt", "drop.txt", "drop.dat"},
          at("src"));
    } else {
      ASSERT_EQ(lharc({"a", "d.lzh", "src/"}).status, 0);
    }
    const std::string before = ReadFile(at("d.lzh"));
    Result nothing = lharc({"d", "d.lzh", "nosuch.*"});
    EXPECT_EQ(nothing.status, 1) << maker;
    EXPECT_TRUE(Contains(nothing.err, "No such member")) << nothing.err;
    EXPECT_EQ(ReadFile(at("d.lzh")), before);
    EXPECT_EQ(lharc({"d", "d.lzh"}).status, 2);  // naming nothing deletes nothing
    EXPECT_EQ(ReadFile(at("d.lzh")), before);

    Result some = lharc({"-d", "d.lzh", "drop.*"});
    EXPECT_EQ(some.status, 0) << maker << some.err;
    EXPECT_TRUE(Contains(some.out, "Deleting : drop.txt")) << some.out;
    expectPeersRead("d.lzh", {{"keep.txt", Text(5000, 3)}});

    Result last = lharc({"d", "d.lzh", "keep.txt"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_TRUE(Contains(last.out, "the archive is removed")) << last.out;
    EXPECT_FALSE(fs::exists(at("d.lzh"))) << maker;
    fs::remove_all(at("src"));
  }
}

TEST_F(Commands, PrintWritesTheMembersBytesAloneToStandardOutput) {
  const std::string binary = RandomBytes(70000, 4);
  WriteTree(at("src"), {{"a.txt", "first\n"}, {"b.bin", binary}});
  ASSERT_EQ(lharc({"a", "/o7", "p.lzh", "src/"}).status, 0);
  Result all = lharc({"p", "p.lzh"});
  EXPECT_EQ(all.status, 0) << all.err;
  // In the archive's order, which is the folder's.
  EXPECT_TRUE(all.out == "first\n" + binary || all.out == binary + "first\n");
  EXPECT_EQ(all.err, "");
  Result one = lharc({"-p", "p.lzh", "b.bin"});
  EXPECT_TRUE(one.out == binary) << one.out.size() << " bytes";
  Result none = lharc({"p", "p.lzh", "zzz"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Contains(none.err, "No such member"));
}

// jlha's archives, every header level and method it writes, through l, v, t, x and p.
TEST_F(Commands, WeReadWhatJlhaWritesWithEveryReadingCommand) {
  const Tree files{{"text.txt", Text(90000, 5)}, {"sub/inner.txt", Text(4000, 6)}, {"e", ""}};
  WriteTree(at("src"), files);
  for (const char* options : {"a0", "a1", "a2", "a0o6", "a1o6", "a2o6", "a0o7", "a1o7", "a2o7"}) {
    const std::string archive = std::string(options) + ".lzh";
    RunPeer(
        {"/usr/bin/env", "jlha", options, at(archive).string(), "text.txt", "sub/inner.txt", "e"},
        at("src"));
    for (const char* command : {"l", "v", "t"}) {
      Result result = lharc({command, archive});
      EXPECT_EQ(result.status, 0) << options << " " << command << result.err;
      EXPECT_TRUE(Contains(result.out, "inner.txt")) << options << " " << command;
    }
    fs::remove_all(at("out"));
    Result extract = lharc({"-x", archive, "out/"});
    EXPECT_EQ(extract.status, 0) << options << extract.err;
    EXPECT_EQ(ReadTree(at("out")), files) << options;
    Result print = lharc({"p", archive, "text.txt"});
    EXPECT_TRUE(print.out == files.at("text.txt")) << options;
  }
}

// A level 2 header and the stored data of one member: an OS id, the name and folder bytes as
// given, optionally a UTF-16 name (extended header 0x44), and the header CRC (without which
// jlha sees no member).
std::string StoredMember(std::uint8_t os_id, const std::string& name, const std::string& folder,
                         const std::string& data, const std::string& method = "-lh0-",
                         const std::string& utf16_name = {}) {
  lzh::FieldWriter w;
  std::size_t total = 26 + 5 + 3 + name.size() + (folder.empty() ? 0 : 3 + folder.size()) +
                      (utf16_name.empty() ? 0 : 3 + utf16_name.size());
  w.u16(static_cast<unsigned>(total));
  w.text(method);
  w.u32(static_cast<std::uint32_t>(data.size()));
  w.u32(static_cast<std::uint32_t>(data.size()));
  w.u32(1700000000);
  w.u8(0x20);
  w.u8(2);
  w.u16(lzh::Crc16(0, std::as_bytes(std::span(data.data(), data.size()))));
  w.u8(os_id);
  w.u16(5);
  w.u8(0x00);
  w.u16(0);  // the header CRC, filled in below
  w.u16(static_cast<unsigned>(3 + name.size()));
  w.u8(0x01);
  w.text(name);
  if (!folder.empty()) {
    w.u16(static_cast<unsigned>(3 + folder.size()));
    w.u8(0x02);
    w.text(folder);
  }
  if (!utf16_name.empty()) {
    w.u16(static_cast<unsigned>(3 + utf16_name.size()));
    w.u8(0x44);
    w.text(utf16_name);
  }
  w.u16(0);
  auto bytes = w.bytes();
  const std::uint16_t crc = lzh::Crc16(0, bytes);
  bytes[27] = static_cast<std::byte>(crc & 0xFF);
  bytes[28] = static_cast<std::byte>(crc >> 8);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()) + data;
}

TEST_F(Commands, MemberNamesBecomeUtf8HostNamesAndListInColumns) {
  std::string archive =
      StoredMember('M', "\x95\xB6\x8F\x91.txt", "\x83\x5C\x83\x74\x83\x67\xFF", "sjis") +
      StoredMember('A', "\xE9t\xE9.txt", "", "amiga") +
      StoredMember('W', "????.txt", "", "utf16", "-lh0-", std::string("\xE5\x65\x2C\x67", 4)) +
      StoredMember('M', "CAF\x90.TXT", "", "dos") + std::string(1, '\0');
  WriteFile(at("names.lzh"), archive);
  Result extract = lharc({"x", "names.lzh", "out/"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(ReadTree(at("out")), (Tree{{"\u30BD\u30D5\u30C8/\u6587\u66F8.txt", "sjis"},
                                       {"\u00E9t\u00E9.txt", "amiga"},
                                       {"\u65E5\u672C", "utf16"},
                                       {"CAF\u00C9.TXT", "dos"}}));

  // Names in UTF-8, the sizes after them where the 20-column name field ends, wide
  // characters taking two columns.
  Result list = lharc({"l", "names.lzh"});
  EXPECT_EQ(list.status, 0);
  const std::tuple<const char*, int, const char*> rows[] = {
      {"\u00E9t\u00E9.txt", 7, "5"}, {"\u65E5\u672C", 4, "5"}, {"CAF\u00C9.TXT", 8, "3"}};
  for (const auto& [name, columns, size] : rows) {
    const std::string row = "\n" + std::string(name) +
                            std::string(static_cast<std::size_t>(20 - columns), ' ') + "         " +
                            size + " ";
    EXPECT_TRUE(Contains(list.out, row)) << name << "\n" << list.out;
  }
  Result verbose = lharc({"v", "names.lzh"});
  EXPECT_TRUE(Contains(verbose.out, "\u30BD\u30D5\u30C8/\u6587\u66F8.txt\n")) << verbose.out;
  EXPECT_TRUE(Contains(verbose.out, "Permission OS Lv")) << verbose.out;
  EXPECT_TRUE(Contains(verbose.out, "  ---------  M  2\n")) << verbose.out;
  EXPECT_TRUE(Contains(verbose.out, "  ---------  A  2\n")) << verbose.out;

  // A forced encoding reads every name so.
  Result forced = lharc({"l", "/n:latin1", "names.lzh", "CAF*.TXT"});
  EXPECT_TRUE(Contains(forced.out, "CAF\u0090.TXT") || Contains(forced.out, "CAF?.TXT"))
      << forced.out;
  EXPECT_EQ(lharc({"l", "/n:euc", "names.lzh"}).status, 2);
}

// Host names that are not UTF-8: each is one member however often it is added, comes back as
// the UTF-8 of what it is read as, and keeps its place in the tree (its 0xFF is no folder
// separator). lhasa keeps a name's bytes; a folder's 0xFF is stored as the character.
TEST_F(Commands, HostNamesThatAreNotUtf8AreAddedOnceAndKeepTheirPlace) {
  WriteTree(at("src"), {{"caf\xE9.txt", "1"},
                        {"bad\xFFname.txt", "2"},
                        {"d\xFF"
                         "e/f.txt",
                         "3"}});
  for (const char* command : {"a", "a", "u"}) {
    Result run = lharc({command, "/r", "n.lzh", "src/"});
    EXPECT_EQ(run.status, 0) << command << run.err;
  }
  Result list = lharc({"l", "n.lzh"});
  EXPECT_TRUE(Contains(list.out, "\n4 files")) << list.out;
  ASSERT_EQ(lharc({"x", "n.lzh", "out/"}).status, 0);
  EXPECT_EQ(ReadTree(at("out")), (Tree{{"caf\u00E9.txt", "1"},
                                       {"bad\u00FFname.txt", "2"},
                                       {"d\u00FF"
                                        "e/f.txt",
                                        "3"}}));
  EXPECT_EQ(PeerExtract("lhasa", at("n.lzh"), at("peers")), (Tree{{"caf\xE9.txt", "1"},
                                                                  {"bad\xFFname.txt", "2"},
                                                                  {"d\u00FF"
                                                                   "e/f.txt",
                                                                   "3"}}));
}

// a /r stores every folder it walks as a folder member (an empty one too), and x makes them and
// puts their stored times and modes on them after their contents, deepest first; the peers
// make the empty folder too.
TEST_F(Commands, FoldersEmptyOnesTooComeBackWithTheirTimesAndModes) {
  WriteTree(at("src"), {{"ro/a.txt", "alpha"}, {"deep/er/b.txt", "beta"}});
  fs::create_directories(at("src/empty"));
  const struct Folder {
    const char* path;
    mode_t mode;
    std::time_t modified;
  } folders[] = {{"empty", 0750, 1000000000},
                 {"ro", 0555, 1100000000},
                 {"deep", 0700, 1200000000},
                 {"deep/er", 0755, 1300000000}};
  for (const Folder& f : folders) {
    ::chmod((at("src") / f.path).c_str(), f.mode);
    SetAge(at("src") / f.path, f.modified);
  }
  ASSERT_EQ(lharc({"a", "/r", "f.lzh", "src/"}).status, 0);
  const Result list = lharc({"l", "f.lzh"});
  EXPECT_TRUE(Contains(list.out, "\nempty/ ")) << list.out;
  ASSERT_EQ(lharc({"s", "/x", "f.lzh"}).status, 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* how : {"x", "stub"}) {
    SCOPED_TRACE(how);
    const fs::path into = at(std::string("out_") + how);
    const Result melt = std::string(how) == "x" ? lharc({"x", "f.lzh", into.string() + "/"})
                                                : RunProgram({at("f.EXE"), into.string()}, at(""));
    ASSERT_EQ(melt.status, 0) << melt.out << melt.err;
    for (const Folder& f : folders) {
      SCOPED_TRACE(f.path);
      struct stat info {};
      ASSERT_EQ(::stat((into / f.path).c_str(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, f.mode & ~mask);
      EXPECT_EQ(info.st_mtim.tv_sec, f.modified);
    }
    EXPECT_EQ(ReadFile(into / "ro/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(into / "deep/er/b.txt"), "beta");
  }
  for (const char* peer : {"lhasa", "7z"}) {
    PeerExtract(peer, at("f.lzh"), at("peers"));
    EXPECT_TRUE(fs::is_directory(at("peers") / ("out_" + std::string(peer)) / "empty")) << peer;
  }
}

// a stores a link as a link (as tar does; /L packs what it points at), and x makes it again,
// as lhasa and bsdtar do, but only where it points inside the target folder.
TEST_F(Commands, LinksAreStoredAsLinksAndMadeOnlyWhereTheyStayInside) {
  WriteTree(at("src"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  const struct Link {
    const char* path;
    const char* target;
    bool made;  // by x: it stays inside
  } links[] = {{"l1", "a.txt", true},         {"sub/l2", "../a.txt", true},
               {"tosub", "sub", true},        {"dangling", "missing", true},
               {"abs", "/etc/passwd", false}, {"sub/up", "../../outside", false}};
  for (const Link& l : links) fs::create_symlink(l.target, at("src") / l.path);
  const Result add = lharc({"a", "/r", "k.lzh", "src/"});
  ASSERT_EQ(add.status, 0) << add.out << add.err;
  const Result list = lharc({"l", "k.lzh"});
  EXPECT_TRUE(Contains(list.out, "\nsub/l2 -> ../a.txt ")) << list.out;
  const Result melt = lharc({"x", "k.lzh", "out/"});
  EXPECT_EQ(melt.status, 1) << melt.out << melt.err;
  for (const Link& l : links) {
    SCOPED_TRACE(l.path);
    const fs::path made = at("out") / l.path;
    EXPECT_EQ(fs::is_symlink(made), l.made);
    if (l.made) {
      EXPECT_EQ(fs::read_symlink(made), l.target);
    } else {
      EXPECT_TRUE(Contains(melt.err, std::string("LHARC: '") + l.path +
                                         "' : not extracted : its link leads outside the "
                                         "target folder\n"))
          << melt.err;
    }
  }
  EXPECT_EQ(ReadFile(at("out/a.txt")), "alpha");
  for (const char* peer : {"lhasa", "bsdtar"}) {
    SCOPED_TRACE(peer);
    const fs::path into = at("peers") / peer;
    fs::create_directories(into);
    if (std::string(peer) == "lhasa") {
      RunProgram({"/usr/bin/env", "lhasa", "-xw=" + into.string(), at("k.lzh").string()}, into);
    } else {
      RunProgram({"/usr/bin/env", "bsdtar", "-xf", at("k.lzh").string()}, into);
    }
    EXPECT_EQ(fs::read_symlink(into / "l1"), "a.txt");
    EXPECT_EQ(fs::read_symlink(into / "sub/l2"), "../a.txt");
  }
  const Result followed = lharc({"a", "/r", "/L", "f.lzh", "src/"});
  EXPECT_EQ(followed.status, 0) << followed.out << followed.err;
  ASSERT_EQ(lharc({"x", "f.lzh", "followed/"}).status, 0);
  EXPECT_FALSE(fs::is_symlink(at("followed/l1")));
  EXPECT_EQ(ReadFile(at("followed/l1")), "alpha");
}

// A link the archive makes is never written through: a later member below it, or of its name,
// is refused, and what it points at stays as it was.
TEST_F(Commands, NoMemberIsWrittenThroughALinkTheArchiveMade) {
  auto link = [](const std::string& name, const std::string& folder) {
    std::string mode;
    Put16(mode, 0120777);
    std::vector<std::string> extensions{"\x01" + name, "\x50" + mode};
    if (!folder.empty()) extensions.push_back("\x02" + folder);
    std::string member = Level2Member("", extensions);
    member.replace(2, 5, "-lhd-");
    return member;
  };
  const std::string archive = link("d|sub", "") + link("x|../a.txt", "sub\xFF") +
                              Level0Archive({{"sub\\a.txt", "alpha", {}, {}, {}},
                                             {"d\\a.txt", "through d", {}, {}, {}},
                                             {"sub\\x", "through x", {}, {}, {}}});
  WriteFile(at("K.LZH"), archive);
  WriteSelfExtracting(at("K.EXE"), archive, true);
  for (const char* how : {"x", "stub"}) {
    SCOPED_TRACE(how);
    const fs::path into = at(std::string("out_") + how);
    fs::create_directories(into);
    const Result melt = std::string(how) == "x" ? lharc({"x", "/m", "K.LZH", into.string() + "/"})
                                                : RunProgram({at("K.EXE"), "/m"}, into);
    EXPECT_EQ(melt.status, 1) << melt.out << melt.err;
    EXPECT_EQ(fs::read_symlink(into / "d"), "sub");
    EXPECT_EQ(fs::read_symlink(into / "sub/x"), "../a.txt");
    EXPECT_EQ(ReadFile(into / "sub/a.txt"), "alpha");
    EXPECT_TRUE(Contains(melt.err, "'d/a.txt' : not extracted : 'd' is a symbolic link"))
        << melt.err;
    EXPECT_TRUE(Contains(melt.err, "'sub/x' : not extracted : 'x' exists and is not a plain file"))
        << melt.err;
  }
}

// Names that differ only in case are two files here: each is its own member, replaced by its
// own file only.
TEST_F(Commands, CaseTwinsAreTwoMembersEachReplacedByItsOwnFile) {
  WriteTree(at("src"), {{"README.TXT", "upper"}, {"readme.txt", "lower"}});
  ASSERT_EQ(lharc({"a", "t.lzh", "src/"}).status, 0);
  WriteFile(at("src/readme.txt"), "changed");
  ASSERT_EQ(lharc({"a", "t.lzh", "src/"}).status, 0);
  WriteFile(at("src/readme.txt"), "changed again");
  ASSERT_EQ(lharc({"a", "t.lzh", "src/readme.txt"}).status, 0);
  EXPECT_TRUE(Contains(lharc({"l", "t.lzh"}).out, "\n2 files"));
  ASSERT_EQ(lharc({"x", "t.lzh", "out/"}).status, 0);
  EXPECT_EQ(ReadTree(at("out")), (Tree{{"README.TXT", "upper"}, {"readme.txt", "changed again"}}));
}

// A member that cannot be put in place is named as every member is, never raw: this one's C1
// control is a CSI to a UTF-8 terminal.
TEST_F(Commands, AMemberThatCannotBePlacedIsNamedSafely) {
  // A C1 control is refused before; a bidirectional override reaches the placing.
  WriteFile(at("long.lzh"), StoredMember('U',
                                         "\xE2\x80\xAE"
                                         "2J" +
                                             std::string(300, 'a'),
                                         "", "x") +
                                StoredMember('U', "ok.txt", "", "ok") + std::string(1, '\0'));
  Result extract = lharc({"x", "long.lzh", "out/"});
  EXPECT_EQ(extract.status, 1);
  EXPECT_TRUE(Contains(extract.err, "File name too long")) << extract.err;
  EXPECT_FALSE(HasControlBytes(extract.out + extract.err)) << extract.out << extract.err;
  EXPECT_EQ(ReadTree(at("out")), (Tree{{"ok.txt", "ok"}}));
}

TEST_F(Commands, AnUnsupportedMethodSkipsThatMemberOnly) {
  std::string archive = StoredMember('U', "first.txt", "", "one") +
                        StoredMember('U', "odd.bin", "", "xxxx", "-lh9-") +
                        StoredMember('U', "last.txt", "", "three") + std::string(1, '\0');
  WriteFile(at("odd.lzh"), archive);
  Result list = lharc({"l", "odd.lzh"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(Contains(list.out, "-lh9-")) << list.out;
  for (const char* command : {"e", "t", "p"}) {
    Result result = lharc({command, "odd.lzh", "out/"});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_TRUE(Contains(result.err, "'odd.bin' : unsupported method -lh9-")) << result.err;
  }
  EXPECT_EQ(ReadTree(at("out")), (Tree{{"first.txt", "one"}, {"last.txt", "three"}}));
  Result tested = lharc({"t", "odd.lzh"});
  EXPECT_TRUE(Contains(tested.out, "odd.bin (unsupported method)")) << tested.out;
  // Deleting it leaves an archive every peer reads.
  EXPECT_EQ(lharc({"d", "odd.lzh", "odd.bin"}).status, 0);
  expectPeersRead("odd.lzh", {{"first.txt", "one"}, {"last.txt", "three"}});
}

}  // namespace
}  // namespace lharc::test
