// The edges of the archiver's commands, through the built LHARC in real folders: a folder named
// to a stored as a member of its own (its mode and time restored, read by the peers, updated,
// freshened and deleted as one), m leaving no packed folder or link behind, and a damaged first
// header of an LZH file reported where it is passed over.
#include <gtest/gtest.h>

#include "test_support.h"

namespace lharc::test {
namespace {

class Edges : public ::testing::Test {
 protected:
  Result lharc(const std::vector<std::string>& words) { return Lharc(words, dir_.path()); }
  fs::path at(const std::string& name) const { return dir_ / name; }
  // The member names `v` lists, each on a line of its own, in order.
  std::vector<std::string> listed(const std::string& archive) {
    const Result list = lharc({"v", archive});
    std::vector<std::string> names;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != ' ' && line[0] != '-' && line.rfind("Listing", 0) != 0 &&
          line != "Name") {
        names.push_back(line);
      }
    }
    return names;
  }
  TempFolder dir_;
};

constexpr mode_t kFolderMode = 0750;
constexpr std::time_t kFolderTime = 1000000000;

// tree/ (0750, of 2001) holding sub/a.txt and nothing else, and lone/, empty.
void MakeTree(const fs::path& root) {
  WriteTree(root, {{"tree/sub/a.txt", "alpha"}});
  fs::create_directories(root / "lone");
  for (const char* folder : {"tree", "lone"}) {
    ::chmod((root / folder).c_str(), kFolderMode);
    SetAge(root / folder, kFolderTime);
  }
}

// Every form of naming a folder stores it first, then what it holds; x gives back its mode
// and time, and an empty one named is not lost.
TEST_F(Edges, AFolderNamedIsStoredAheadOfItsTreeAndComesBackWithItsModeAndTime) {
  MakeTree(at(""));
  const struct {
    const char* what;
    std::vector<std::string> words;
  } cases[] = {
      {"host names", {"a", "x.lzh", "tree", "lone"}},
      {"host paths", {"a", "x.lzh", "./tree", dir_.path() + "/lone"}},
      {"DOS names", {"a", "x.lzh", "TREE", "LONE"}},
      {"recursing", {"a", "/r", "x.lzh", "tree", "lone"}},
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(at("x.lzh"));
    fs::remove_all(at("out"));
    const Result made = lharc(c.words);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(listed("x.lzh"),
              (std::vector<std::string>{"tree/", "tree/sub/", "tree/sub/a.txt", "lone/"}));
    const Result melt = lharc({"x", "x.lzh", "out/"});
    ASSERT_EQ(melt.status, 0) << melt.out << melt.err;
    EXPECT_EQ(ReadTree(at("out")), (Tree{{"tree/sub/a.txt", "alpha"}}));
    for (const char* folder : {"tree", "lone"}) {
      struct stat info {};
      ASSERT_EQ(::stat((at("out") / folder).c_str(), &info), 0) << folder;
      EXPECT_EQ(info.st_mode & 07777, kFolderMode & ~mask) << folder;
      EXPECT_EQ(info.st_mtim.tv_sec, kFolderTime) << folder;
    }
  }
}

TEST_F(Edges, EveryPeerReadsTheFolderMember) {
  MakeTree(at(""));
  ASSERT_EQ(lharc({"a", "x.lzh", "tree", "lone"}).status, 0);
  for (const char* peer : {"lhasa", "7z", "bsdtar", "jlha"}) {
    SCOPED_TRACE(peer);
    const fs::path into = PeerExtractInto(peer, at("x.lzh"), at("peers"));
    EXPECT_EQ(ReadTree(into), (Tree{{"tree/sub/a.txt", "alpha"}}));
    EXPECT_TRUE(fs::is_directory(into / "lone"));
  }
}

// u and f replace the folder member only when the folder changed, so the same tree twice adds
// nothing; d of the folder takes its tree along.
TEST_F(Edges, UpdateFreshenAndDeleteTreatTheFolderMemberAsOne) {
  MakeTree(at(""));
  WriteFile(at("other.txt"), "other");
  const std::vector<std::string> tree{"tree/", "tree/sub/", "tree/sub/a.txt"};
  ASSERT_EQ(lharc({"a", "x.lzh", "tree", "other.txt"}).status, 0);
  std::vector<std::string> expected = tree;
  expected.push_back("other.txt");
  for (const char* word : {"u", "u", "f"}) {
    SCOPED_TRACE(word);
    const Result again = lharc({word, "x.lzh", "tree"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Contains(again.out, "nothing newer to add")) << again.out;
    EXPECT_EQ(listed("x.lzh"), expected);
  }
  // A file added to the folder makes it newer: u replaces it where it stood.
  WriteFile(at("tree/b.txt"), "beta");
  SetAge(at("tree"), kFolderTime + 100);
  ASSERT_EQ(lharc({"u", "x.lzh", "tree"}).status, 0);
  EXPECT_EQ(listed("x.lzh"), (std::vector<std::string>{"tree/", "tree/sub/", "tree/sub/a.txt",
                                                       "other.txt", "tree/b.txt"}));
  const Result gone = lharc({"d", "x.lzh", "tree"});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_EQ(listed("x.lzh"), (std::vector<std::string>{"other.txt"}));
}

// Every entry below `root` (folders with a '/', links as "name -> target"), sorted.
std::vector<std::string> EntriesBelow(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(fs::symlink_status(root))) return names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      name += " -> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      name += '/';
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// m packs mv/ and leaves of it only what was not moved: files, links (not what they lead to)
// and folders go, deepest first; a folder still holding anything stays, silently.
TEST_F(Edges, MoveLeavesNoPackedFolderOrLinkBehind) {
  const struct {
    const char* what;
    std::vector<std::string> extra;  // made in mv/ before the run: a hidden file, a read-only one
    std::string cwd;                 // below the test's folder: where the run starts
    std::vector<std::string> left;   // what stays of mv/
    int status;
  } cases[] = {
      {"the whole tree", {}, "", {}, 0},
      {"a hidden file no walk packs", {"sub/.hidden"}, "", {"sub/", "sub/.hidden"}, 0},
      {"a read-only file kept",
       {"sub/deeper/ro.txt"},
       "",
       {"sub/", "sub/deeper/", "sub/deeper/ro.txt"},
       1},
      {"run from inside it", {}, "mv/sub/deeper", {"sub/", "sub/deeper/"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("mv"));
    fs::remove(at("x.lzh"));
    WriteTree(at("mv"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    WriteTree(at("far"), {{"kept.txt", "kept"}});
    fs::create_directories(at("mv/sub/deeper"));
    fs::create_directories(at("mv/empty"));
    fs::create_symlink("a.txt", at("mv/to-a"));
    fs::create_symlink("../../far", at("mv/sub/to-far"));
    for (const auto& name : c.extra) WriteFile(at("mv") / name, "extra");
    if (c.status != 0) ::chmod((at("mv") / c.extra.front()).c_str(), 0444);
    const Result moved = Lharc({"m", at("x.lzh").string(), at("mv").string()}, at(c.cwd));
    EXPECT_EQ(moved.status, c.status) << moved.out << moved.err;
    EXPECT_EQ(fs::exists(at("mv")), !c.left.empty());
    EXPECT_EQ(EntriesBelow(at("mv")), c.left);
    // Nothing but the read-only file is spoken of.
    EXPECT_EQ(moved.err.empty(), c.status == 0) << moved.err;
    // What a link led to is no original of the run.
    EXPECT_EQ(ReadTree(at("far")), (Tree{{"kept.txt", "kept"}}));
    // Everything packed comes back; the hidden file never went in.
    std::vector<std::string> restored = {"mv/",
                                         "mv/a.txt",
                                         "mv/empty/",
                                         "mv/sub/",
                                         "mv/sub/b.txt",
                                         "mv/sub/deeper/",
                                         "mv/sub/to-far -> ../../far",
                                         "mv/to-a -> a.txt"};
    if (c.status != 0) restored.push_back("mv/sub/deeper/ro.txt");
    std::sort(restored.begin(), restored.end());
    fs::remove_all(at("out"));
    ASSERT_EQ(lharc({"x", "x.lzh", "out/"}).status, 0);
    EXPECT_EQ(EntriesBelow(at("out")), restored);
  }
}

// An LZH file whose first header is damaged where the method field is looked for: its size
// byte lost (the field then stands where it belongs, behind a zero), or the field itself hit.
// Where the file begins like no program and like an archive (that field, or its name), the
// stretch before the first valid header is reported as damage is anywhere else; a file that
// gives no such sign may be another tool's self-extractor and is read silently behind it.
TEST_F(Edges, ADamagedFirstHeaderIsReportedWhereTheFileIsAnArchive) {
  // Each member 29 bytes of header and 1,200 of data: b.txt's header begins at 1,229.
  const std::string kA(1200, 'a'), kB(1200, 'b');
  const std::string archive = Level0Archive({{"a.txt", kA, {}, {}, {}}, {"b.txt", kB, {}, {}, {}}});
  std::string sizeLost = archive, methodHit = archive;
  sizeLost[0] = '\0';
  methodHit[3] = 'X';
  const std::string kChecksum = "LHARC: byte 0: damaged header: checksum mismatch\n";
  const std::string kStretch = "LHARC: bytes 0-1,228 skipped: no member header\n";
  const struct {
    const char* what;
    std::string name;
    std::string bytes;
    std::string err;  // what l says; t, x and p say it too
  } cases[] = {
      {"its size byte lost", "X.LZH", sizeLost, kChecksum + kStretch},
      {"its size byte lost, under another name", "X.BIN", sizeLost, kChecksum + kStretch},
      {"its method field hit", "X.LZH", methodHit, kStretch},
      {"its method field hit, named .lha", "x.lha", methodHit, kStretch},
      {"its method field hit, under another name", "X.BIN", methodHit, ""},
      {"behind bytes that start a program", "X.EXE", "MZ" + sizeLost, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(at(c.name), c.bytes);
    const int status = c.err.empty() ? 0 : 1;
    const Result list = lharc({"l", c.name});
    EXPECT_EQ(list.status, status);
    EXPECT_EQ(list.err, c.err);
    EXPECT_TRUE(Contains(list.out, "b.txt") && Contains(list.out, "1 file")) << list.out;
    const Result test = lharc({"t", c.name});
    EXPECT_EQ(test.status, status) << test.err;
    EXPECT_EQ(test.err, c.err);
    // Behind our own stub, which says where its archive begins, the damage is reported always.
    WriteSelfExtracting(at("SELF.EXE"), c.bytes, false);
    const Result behind = lharc({"t", "SELF.EXE"});
    EXPECT_EQ(behind.status, 1);
    EXPECT_TRUE(Contains(behind.err, "LHARC: bytes 0-1,2")) << behind.err;
    EXPECT_EQ(LastLine(test.out),
              status == 0 ? "1 file tested, 0 failed"
                          : "1 file tested, 1 failed: bytes 0-1,228 (no member header)");
    fs::remove_all(at("out"));
    const Result melt = lharc({"x", c.name, "out/"});
    EXPECT_EQ(melt.status, status) << melt.err;
    EXPECT_EQ(ReadTree(at("out")), (Tree{{"b.txt", kB}}));
    const Result print = lharc({"p", c.name});
    EXPECT_EQ(print.status, status);
    EXPECT_EQ(print.err, c.err);
    EXPECT_EQ(print.out, kB);
    // The writers refuse it as ever.
    EXPECT_EQ(lharc({"d", c.name, "b.txt"}).status, 2);
    EXPECT_EQ(ReadFile(at(c.name)), c.bytes);
  }
}

}  // namespace
}  // namespace lharc::test
