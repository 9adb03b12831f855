// One tree made by hand, packed by the built LHARC at every method and header level it writes
// and extracted by every LZH peer installed (lhasa, 7-Zip, bsdtar, jlha, unar), each peer held
// to what it is known to make of links and names; and jlha's archives of the same tree, at every
// method and level it writes, extracted by our x on one thread and on eight.
#include <gtest/gtest.h>

#include <ostream>

#include "lzh/member_names.h"
#include "test_support.h"

namespace lharc::test {
namespace {

// What is at a path: a file and its bytes, a folder, or a link and its target.
enum class Kind { File, Folder, Link };
struct Node {
  Kind kind = Kind::File;
  std::string bytes;
  bool operator==(const Node&) const = default;
};
// The 1 MiB file would drown a failure's message: its size and a digest say enough.
void PrintTo(const Node& node, std::ostream* out) {
  static const char* const kKinds[] = {"file", "folder", "link to"};
  *out << kKinds[static_cast<int>(node.kind)];
  if (node.kind == Kind::Link) *out << " " << node.bytes;
  if (node.kind == Kind::File)
    *out << " of " << node.bytes.size() << " bytes, CRC " << CrcOf(node.bytes);
}
// Path below the root -> what is there.
using Nodes = std::map<std::string, Node>;

Nodes Scan(const fs::path& root) {
  Nodes nodes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Lexically: fs::relative would follow the link.
    const std::string path = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      nodes[path] = {Kind::Link, fs::read_symlink(entry.path()).string()};
    } else if (entry.is_directory()) {
      nodes[path] = {Kind::Folder, ""};
    } else {
      nodes[path] = {Kind::File, ReadFile(entry.path())};
    }
  }
  return nodes;
}

std::string Lines(std::size_t count, const std::string& word) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += word + " " + std::to_string(i % 89) + " of text\n";
  return text;
}

// Text and binary files, one over 1 MiB of mixed data, an empty file and an empty folder,
// nested folders, a relative link inside the tree, names with accents and in Japanese.
const Nodes& Source() {
  static const Nodes nodes = {
      {"tree", {Kind::Folder, ""}},
      {"tree/readme.txt", {Kind::File, Lines(3000, "readme")}},
      {"tree/empty.txt", {Kind::File, ""}},
      {"tree/hollow", {Kind::Folder, ""}},
      {"tree/link", {Kind::Link, "sub/data.bin"}},
      {"tree/sub", {Kind::Folder, ""}},
      {"tree/sub/data.bin", {Kind::File, RandomBytes(3000, 41)}},
      {"tree/sub/deeper", {Kind::Folder, ""}},
      {"tree/sub/deeper/large.bin",
       {Kind::File, RandomBytes(600000, 42) + Lines(20000, "large") + RandomBytes(100000, 43)}},
      {"tree/Grüße", {Kind::Folder, ""}},
      {"tree/Grüße/ünïcödé.txt", {Kind::File, Lines(500, "grüße")}},
      {"tree/日本語", {Kind::Folder, ""}},
      {"tree/日本語/ファイル.txt", {Kind::File, Lines(700, "日本")}},
  };
  return nodes;
}

// A folder comes before what is in it: the map sorts a path before its longer forms.
void Make(const fs::path& root, const Nodes& nodes) {
  for (const auto& [path, node] : nodes) {
    if (node.kind == Kind::Folder) fs::create_directories(root / path);
    if (node.kind == Kind::File) WriteFile(root / path, node.bytes);
    if (node.kind == Kind::Link) fs::create_symlink(node.bytes, root / path);
  }
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// What a reader makes of the link member (a -lhd- member named "link|target").
enum class Links {
  Made,     // the link itself
  Folders,  // folders named "link|sub" and "data.bin" in it
  Copied,   // a file holding the target's bytes (the link followed)
  Left,     // nothing
};
// How a reader makes host names of the UTF-8 names stored.
enum class Names {
  AsStored,      // UTF-8 as UTF-8
  EachByte,      // each byte a character of ISO-8859-1, written in UTF-8
  GuessedWrong,  // a guess of another encoding: the ASCII names alone come out as they are
};

Nodes Expected(const Nodes& source, Links links, Names names) {
  Nodes expected;
  for (const auto& [path, node] : source) {
    if (node.kind != Kind::Link || links == Links::Made) {
      expected[path] = node;
    } else if (links == Links::Folders) {
      const fs::path folders = path + "|" + node.bytes;
      for (fs::path part = folders; part != "tree"; part = part.parent_path())
        expected[part.generic_string()] = {Kind::Folder, ""};
    } else if (links == Links::Copied) {
      expected[path] = source.at((fs::path(path).parent_path() / node.bytes).generic_string());
    }
  }
  if (names != Names::EachByte) return expected;
  Nodes renamed;
  for (auto& [path, node] : expected) renamed[lzh::Latin1ToUtf8(path)] = node;
  return renamed;
}

// The nodes under names that are all ASCII, or under those that are not.
Nodes Part(const Nodes& nodes, bool ascii) {
  Nodes part;
  for (const auto& [path, node] : nodes)
    if (IsAscii(path) == ascii) part[path] = node;
  return part;
}
std::vector<Node> Contents(const Nodes& nodes) {
  std::vector<Node> contents;
  for (const auto& [path, node] : nodes) contents.push_back(node);
  std::sort(contents.begin(), contents.end(), [](const Node& a, const Node& b) {
    return std::tie(a.kind, a.bytes) < std::tie(b.kind, b.bytes);
  });
  return contents;
}

void ExpectTree(const Nodes& got, const Nodes& expected, Names names) {
  if (names != Names::GuessedWrong) {
    EXPECT_EQ(got, expected);
    return;
  }
  EXPECT_EQ(Part(got, true), Part(expected, true));
  // The same files and folders under names of the guessed encoding, none the stored one.
  EXPECT_EQ(Contents(Part(got, false)), Contents(Part(expected, false)));
  for (const auto& [path, node] : Part(got, false)) EXPECT_EQ(expected.count(path), 0u) << path;
}

// What each peer is known to make of our archives, by header level (0, 1, 2): lhasa and bsdtar
// make links; 7-Zip and unar make folders of the link's member name, as jlha does at level 0
// and leaves it out at levels 1 and 2; jlha takes each byte of a name for a character of
// ISO-8859-1; unar guesses the names' encoding from their bytes, and at levels 1 and 2 the
// byte 0xFF that separates the folders in the stored path spoils its guess of UTF-8.
struct PeerReading {
  const char* peer;
  Links links[3];
  Names names[3];
};
const PeerReading kPeerReadings[] = {
    {"lhasa",
     {Links::Made, Links::Made, Links::Made},
     {Names::AsStored, Names::AsStored, Names::AsStored}},
    {"7z",
     {Links::Folders, Links::Folders, Links::Folders},
     {Names::AsStored, Names::AsStored, Names::AsStored}},
    {"bsdtar",
     {Links::Made, Links::Made, Links::Made},
     {Names::AsStored, Names::AsStored, Names::AsStored}},
    {"jlha",
     {Links::Folders, Links::Left, Links::Left},
     {Names::EachByte, Names::EachByte, Names::EachByte}},
    {"unar",
     {Links::Folders, Links::Folders, Links::Folders},
     {Names::AsStored, Names::GuessedWrong, Names::GuessedWrong}},
};

// One archive form: the glued letters after a's level digit, and the method of the members
// that shrink.
struct Method {
  const char* letters;
  const char* method;
};
const Method kMethods[] = {{"z", "-lh0-"}, {"", "-lh5-"}, {"o6", "-lh6-"}, {"o7", "-lh7-"}};

struct Form {
  int level;
  Method method;
  std::string command() const { return "a" + std::to_string(level) + method.letters; }
};
std::vector<Form> Forms() {
  std::vector<Form> forms;
  for (int level = 0; level <= 2; ++level)
    for (const Method& method : kMethods) forms.push_back({level, method});
  return forms;
}
std::string FormName(const testing::TestParamInfo<Form>& info) {
  return std::string(info.param.method.method).substr(1, 3) + "_level" +
         std::to_string(info.param.level);
}
void PrintTo(const Form& form, std::ostream* out) {
  *out << form.command();
}

// The line under `name` in a verbose listing: sizes, method, CRC, mode, OS id, level.
std::string LineUnder(const std::string& listing, const std::string& name) {
  const auto at = listing.find("\n" + name + "\n");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 2;
  return listing.substr(start, listing.find('\n', start) - start);
}

class OurArchives : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override { Make(dir_ / "src", Source()); }
  TempFolder dir_;
};

TEST_P(OurArchives, EveryPeerReadsTheTreeAsItIsKnownToRead) {
  const Form form = GetParam();
  const fs::path archive = dir_ / (form.command() + ".lzh");
  const Result made = Lharc({form.command(), archive.string(), "tree"}, dir_ / "src");
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string listing = Lharc({"v", archive.string()}, dir_.path()).out;
  for (const char* name : {"tree/readme.txt", "tree/sub/deeper/large.bin"}) {
    const std::string line = LineUnder(listing, name);
    EXPECT_TRUE(Contains(line, std::string(form.method.method) + " ")) << name << ": " << line;
    EXPECT_TRUE(line.ends_with(" " + std::to_string(form.level))) << name << ": " << line;
  }

  const fs::path ours = dir_ / "ours";
  ASSERT_EQ(Lharc({"x", archive.string(), ours.string() + "/"}, dir_.path()).status, 0);
  EXPECT_EQ(Scan(ours), Source());

  std::vector<std::string> missing;
  for (const PeerReading& reading : kPeerReadings) {
    SCOPED_TRACE(reading.peer);
    if (!HavePeer(reading.peer)) {
      missing.push_back(reading.peer);
      continue;
    }
    const Nodes got = Scan(PeerExtractInto(reading.peer, archive, dir_ / "peers"));
    const Names names = reading.names[form.level];
    ExpectTree(got, Expected(Source(), reading.links[form.level], names), names);
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& peer : missing) list += " " + peer;
    GTEST_SKIP() << "not installed:" << list;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMethodAndLevel, OurArchives, testing::ValuesIn(Forms()), FormName);

// `name` with each character `encoding` lacks as '?', as jlha stores it.
std::string AsJlhaStores(const std::string& name, lzh::NameEncoding encoding) {
  std::string stored;
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string character = name.substr(i, length);
    stored += lzh::EncodeName(character, encoding) ? character : "?";
    i += length;
  }
  return stored;
}

// One of jlha's forms: its letters after a (level, method, y for Shift-JIS names, else its
// ISO-8859-1), and the switch our x is told the names' encoding with (none: its own guess).
struct JlhaForm {
  std::string letters;
  lzh::NameEncoding names;
  const char* switchWord;
};
std::vector<JlhaForm> JlhaForms() {
  std::vector<JlhaForm> forms;
  for (const char* level : {"0", "1", "2"})
    for (const char* method : {"z", "o5", "o6", "o7"})
      forms.push_back({std::string(level) + method + "y", lzh::NameEncoding::ShiftJis, ""});
  forms.push_back({"2o7", lzh::NameEncoding::Latin1, "/n:latin1"});
  return forms;
}
std::string JlhaFormName(const testing::TestParamInfo<JlhaForm>& info) {
  return "a" + info.param.letters;
}
void PrintTo(const JlhaForm& form, std::ostream* out) {
  *out << "jlha a" << form.letters << ", our x "
       << (*form.switchWord ? form.switchWord : "guessing");
}

class JlhaArchives : public ::testing::TestWithParam<JlhaForm> {
 protected:
  void SetUp() override {
    if (!HavePeer("jlha")) GTEST_SKIP() << "jlha is not installed";
    Make(dir_ / "src", Source());
  }
  TempFolder dir_;
};

// jlha follows the link (storing a copy of its target) and stores a character its encoding
// lacks as '?'; the rest comes back as it was, on one thread and on eight.
TEST_P(JlhaArchives, OurExtractionReadsWhatJlhaWrites) {
  const JlhaForm form = GetParam();
  const fs::path archive = dir_ / ("jlha" + form.letters + ".lzh");
  RunProgram(
      {"/usr/bin/env", "LC_ALL=C.UTF-8", Jlha(), "a" + form.letters, archive.string(), "tree"},
      dir_ / "src");
  ASSERT_TRUE(fs::exists(archive));
  Nodes expected;
  for (const auto& [path, node] : Expected(Source(), Links::Copied, Names::AsStored))
    expected[AsJlhaStores(path, form.names)] = node;

  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(std::string("LHARC_THREADS=") + threads);
    const fs::path into = dir_ / ("ours" + std::string(threads));
    std::vector<std::string> argv{LharcPath(), "x"};
    if (*form.switchWord) argv.push_back(form.switchWord);
    argv.insert(argv.end(), {archive.string(), into.string() + "/"});
    const Result extracted = RunProgram({argv, dir_.path(), {}, {{"LHARC_THREADS", threads}}});
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_EQ(Scan(into), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMethodAndLevel, JlhaArchives, testing::ValuesIn(JlhaForms()),
                         JlhaFormName);

// Of the peers only jlha writes LZH: bsdtar (libarchive) has no LZH writer and 7-Zip's LZH
// handler only reads. Should either learn to write, its archives belong in the read-back above.
TEST(OtherPeers, BsdtarAnd7ZipWriteNoLzh) {
  TempFolder dir;
  WriteFile(dir / "one.txt", "one");
  const struct {
    const char* peer;
    std::vector<std::string> argv;
  } writers[] = {
      {"bsdtar", {"bsdtar", "--format=lha", "-cf", "bsdtar.lzh", "one.txt"}},
      {"7z", {"7z", "a", "-tlzh", "7z.lzh", "one.txt"}},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.peer);
    if (!HavePeer(writer.peer)) continue;
    const Result run = RunProgram(writer.argv, dir.path());
    EXPECT_NE(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(fs::exists(dir / (std::string(writer.peer) + ".lzh")));
  }
}

}  // namespace
}  // namespace lharc::test
