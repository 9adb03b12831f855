// The DOS file system over real temporary folders: drives, resolving, names, search, attributes.
#include "dosfs/file_system.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "dosfs/errno_codes.h"
#include "dosfs/plain_files.h"
#include "dosfs/short_names.h"
#include "ports/failure.h"
#include "support/raised_code.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace dosfs {
namespace {

using testing_support::RaisedCode;

using testing_support::TempFolder;

// Drains a search to its end and keeps the order of delivery, which the order tests compare. The
// search is taken by value because reading it uses it up.
std::vector<DirEntry> All(DirectorySearch search) {
  std::vector<DirEntry> entries;
  while (auto entry = search.next()) entries.push_back(std::move(*entry));
  return entries;
}

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// C:\ is a temporary folder, C:\DOS another, and the working directory C:\WORK.
class DosFsTest : public ::testing::Test {
 protected:
  // The work folder has to exist before the file system is built on it as the working directory.
  // The second mount lies inside the first: C:\DOS leads to a separate temporary folder although
  // root_ has no entry of that name.
  DosFsTest() {
    root_.folder("work");
    dos_.write("LHARC");
    fs_ = std::make_unique<DosFileSystem>(
        MountTable::Parse("C:\\=" + root_.path() + ";C:\\DOS=" + dos_.path()), root_ / "work");
  }
  // Both folders are declared before fs_, so they are made first and removed last, and the file
  // system never outlives the folders it is mounted on.
  TempFolder root_;
  TempFolder dos_;
  std::unique_ptr<DosFileSystem> fs_;
};

TEST_F(DosFsTest, CurrentDriveAndFolders) {
  EXPECT_EQ(fs_->currentDrive(), 'C');
  EXPECT_EQ(fs_->currentFolder('C'), "WORK");
  EXPECT_EQ(RaisedCode([&] { fs_->currentFolder('D'); }), ports::codes::kDeviceUnavailable);
  const DosFileSystem two(MountTable::Parse("C:\\=" + root_.path() + ";D:\\=" + dos_.path()),
                          root_.path());
  EXPECT_EQ(two.currentFolder('C'), "");
  EXPECT_EQ(two.currentFolder('D'), "");
  // Inside the D: mount the current drive is D.
  const DosFileSystem three(MountTable::Parse("C:\\=/;D:\\=" + root_.path()), root_ / "work");
  // Both mounts contain the working directory, since / contains every path. The deeper mount
  // decides, so the answer is D:\WORK and not a long path on C:.
  EXPECT_EQ(three.currentDrive(), 'D');
  EXPECT_EQ(three.currentFolder('D'), "WORK");
}

TEST_F(DosFsTest, Canonicalize) {
  // Canonicalizing works on the text alone: none of these files exist, and D: is not even mounted.
  // Relative text starts from C:\WORK, a dot drops out, and two dots remove the part before them,
  // so \a\.\b\..\c becomes C:\A\C. Going up from the root stays at the root.
  const std::pair<const char*, const char*> cases[] = {
      {"", "C:\\WORK"},
      {"x.txt", "C:\\WORK\\X.TXT"},
      {"sub\\x", "C:\\WORK\\SUB\\X"},
      {"sub/x", "C:\\WORK\\SUB\\X"},
      {"\\a\\.\\b\\..\\c", "C:\\A\\C"},
      {"c:\\..\\..\\x", "C:\\X"},
      {"C:", "C:\\WORK"},
      {"c:x", "C:\\WORK\\X"},
      {"..", "C:\\"},
      {"\\\\a\\\\", "C:\\A"},
      {"D:\\x", "D:\\X"},
  };
  for (const auto& [typed, canonical] : cases) {
    EXPECT_EQ(fs_->canonicalize(typed), canonical) << typed;
  }
  // Without a backslash the path is relative to the current folder of D:, which needs the drive to
  // be mounted. The absolute D:\x in the table does not ask for it and so succeeds.
  EXPECT_EQ(RaisedCode([&] { fs_->canonicalize("D:x"); }), ports::codes::kDeviceUnavailable);
}

TEST_F(DosFsTest, ResolveAndItsFailures) {
  root_.folder("work/data");
  root_.write("work/data/notes.txt");
  root_.write("work/data/LOUD.TXT");
  root_.write("work/data/a long name.text");
  root_.write("work/plain");
  EXPECT_EQ(fs_->resolve("data\\notes.txt"), root_ / "work/data/notes.txt");
  EXPECT_EQ(fs_->resolve("C:\\WORK\\DATA\\LOUD.TXT"), root_ / "work/data/LOUD.TXT");
  EXPECT_EQ(fs_->resolve("data\\" + HashedAlias("a long name.text")),
            root_ / "work/data/a long name.text");
  EXPECT_EQ(fs_->resolve("C:\\DOS\\lharc"), dos_ / "LHARC");
  EXPECT_EQ(fs_->resolve("C:\\"), root_.path());

  struct Case {
    const char* path;
    ports::FailureCode code;
  };
  // The code depends on which part fails. A missing last part is 53, file not found; a missing
  // folder on the way, or a plain file used as a folder, is 76, path not found.
  const Case cases[] = {
      {"data\\missing.txt", ports::codes::kFileNotFound},
      {"nodir\\notes.txt", ports::codes::kPathNotFound},
      {"plain\\notes.txt", ports::codes::kPathNotFound},
      {"D:\\x", ports::codes::kDeviceUnavailable},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RaisedCode([&] { fs_->resolve(c.path); }), c.code) << c.path;

  // An existing entry keeps its host spelling, so writing to it does not make a twin. A new name
  // is given in upper case, and its folder must already be there.
  EXPECT_EQ(fs_->resolveForCreate("data\\notes.txt"), root_ / "work/data/notes.txt");
  EXPECT_EQ(fs_->resolveForCreate("data\\new.lzh"), root_ / "work/data/NEW.LZH");
  EXPECT_EQ(RaisedCode([&] { fs_->resolveForCreate("nodir\\new.lzh"); }),
            ports::codes::kPathNotFound);
}

// A component typed as its host name reaches that entry, after its DOS meaning (the natural
// spellings of a valid short name) and before the aliases; text that is no short name is first
// the host name typed. A component with a wildcard is a pattern, never a name.
TEST_F(DosFsTest, AHostNameTypedExactlyIsThatEntry) {
  // The set mixes valid short names, names too long or with blanks, twins that differ in case
  // alone, and a host name that really contains an asterisk.
  for (const char* host :
       {"verylongname.txt", "Meeting notes.txt", "notes.txt", "Long Twin.txt", "LONG TWIN.TXT",
        "readme.txt", "README.TXT", "ReadMe.txt", "Mixed.Txt", "MIXED.txt", "a*b.txt"}) {
    root_.write(std::string("work/data/") + host, host);
  }
  root_.folder("work/data/My Dir");
  root_.write("work/data/My Dir/inner.txt", "inner");
  struct Case {
    const char* typed;
    const char* host;  // the entry reached, below C:\WORK\DATA; nullptr: not found (53)
  };
  // The row starting with "my dir\.." works although no such folder exists, since the two dots
  // cancel that part. The name a*b.txt is refused although a file is called exactly that. Of
  // Mixed.Txt and MIXED.txt the second is smaller byte by byte, as I (0x49) comes before i (0x69),
  // so MIXED.TXT means that one.
  const Case cases[] = {
      {"verylongname.txt", "verylongname.txt"},
      {"VERYLONGNAME.TXT", "verylongname.txt"},  // its lower-case spelling
      {"Meeting notes.txt", "Meeting notes.txt"},
      {"MEETING NOTES.TXT", nullptr},  // neither spelling: no case-blind match
      {"Long Twin.txt", "Long Twin.txt"},
      {"LONG TWIN.TXT", "LONG TWIN.TXT"},
      {"long twin.txt", "LONG TWIN.TXT"},  // no such entry: its upper-case twin
      {"My Dir\\inner.txt", "My Dir/inner.txt"},
      {"my dir\\..\\My Dir\\.\\INNER.TXT", "My Dir/inner.txt"},
      // A valid short name means its DOS name first.
      {"ReadMe.txt", "README.TXT"},
      {"readme.txt", "README.TXT"},
      {"Mixed.Txt", "Mixed.Txt"},  // typed exactly, before the alias index
      {"MIXED.TXT", "MIXED.txt"},  // the byte-wise smallest twin keeps the natural name
      // A wildcard makes a pattern.
      {"a*b.txt", nullptr},
      {"verylong?ame.txt", nullptr},
  };
  for (const Case& c : cases) {
    const std::string typed = std::string("C:\\WORK\\DATA\\") + c.typed;
    if (c.host == nullptr) {
      EXPECT_EQ(RaisedCode([&] { fs_->resolve(typed); }), ports::codes::kFileNotFound) << c.typed;
    } else {
      EXPECT_EQ(fs_->resolve(typed), root_ / (std::string("work/data/") + c.host)) << c.typed;
    }
  }
  // An alias still reaches its entry; the listing still shows aliases.
  EXPECT_EQ(fs_->resolve("data\\" + HashedAlias("ReadMe.txt")), root_ / "work/data/ReadMe.txt");
  // Reaching an entry by its host name does not change what a search reports: the long name is
  // still listed under its alias.
  const auto listed = Names(All(fs_->search("data\\*.*", attr::kDirectory)));
  EXPECT_NE(std::find(listed.begin(), listed.end(), HashedAlias("verylongname.txt")), listed.end());
  // A folder typed exactly is searched, measured and created in.
  EXPECT_EQ(Names(All(fs_->search("data\\My Dir\\*.*", 0))), std::vector<std::string>{"INNER.TXT"});
  EXPECT_GT(fs_->freeSpace("data\\My Dir"), 0u);
  // Names that exist come back in their host spelling, blanks included. In the third call the
  // folder My Dir keeps its spelling while the new file in it is put in upper case.
  EXPECT_EQ(fs_->resolveForCreate("data\\My Dir\\inner.txt"), root_ / "work/data/My Dir/inner.txt");
  EXPECT_EQ(fs_->resolveForCreate("data\\Meeting notes.txt"),
            root_ / "work/data/Meeting notes.txt");
  EXPECT_EQ(fs_->resolveForCreate("data\\My Dir\\New file.txt"),
            root_ / "work/data/My Dir/NEW FILE.TXT");
  EXPECT_EQ(RaisedCode([&] { fs_->resolve("data\\My Dir\\missing.txt"); }),
            ports::codes::kFileNotFound);
  EXPECT_EQ(RaisedCode([&] { fs_->resolve("data\\no dir\\inner.txt"); }),
            ports::codes::kPathNotFound);
}

TEST_F(DosFsTest, CaseTwinsAreBothReachable) {
  root_.write("work/readme.txt", "lower");
  root_.write("work/README.TXT", "upper");
  root_.write("work/ReadMe.txt", "mixed");
  std::map<std::string, std::string> by_name;
  for (const auto& entry : All(fs_->search("C:\\WORK", "*.*", 0))) {
    by_name[entry.name] = ReadWholeFile(entry.hostPath);
  }
  // Names are the keys of the map, so two entries sharing a name would fold into one and the size
  // would fall below three.
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["README.TXT"], "upper");
  EXPECT_EQ(by_name[HashedAlias("readme.txt")], "lower");
  EXPECT_EQ(by_name[HashedAlias("ReadMe.txt")], "mixed");
  // Each name the search delivered must lead back to the same file; the contents identify which
  // twin was opened.
  for (const auto& [name, contents] : by_name) {
    EXPECT_EQ(ReadWholeFile(fs_->resolve(name)), contents) << name;
  }
  // README.TXT holds the natural name, so its lower-case twin gets the alias here just as in the
  // search.
  EXPECT_EQ(fs_->dosName(root_ / "work", "readme.txt"), HashedAlias("readme.txt"));
}

// Names the folder in a separate process, so a name that depended on anything private to one
// process, such as a random hash seed, would differ from the one computed here. A failed run is
// reported but does not stop the caller.
std::string RunHelper(const std::string& folder) {
  const testing_support::Result run = testing_support::RunProgram(
      {std::string(CORVANDELIX_BUILD_DIR) + "/tests/dosfs/dosfs_names_helper", folder}, ".");
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Turns lines of DOS name, tab, host name into a map from host to DOS name; "X.TXT", a tab and
// "x.txt" give x.txt the value X.TXT. Each line must end in a newline, as the position for the
// next one is taken from it.
std::map<std::string, std::string> ParseHelper(const std::string& out) {
  std::map<std::string, std::string> host_to_dos;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const auto end = out.find('\n', pos);
    const std::string line = out.substr(pos, end - pos);
    const auto tab = line.find('\t');
    host_to_dos[line.substr(tab + 1)] = line.substr(0, tab);
    pos = end + 1;
  }
  return host_to_dos;
}

TEST_F(DosFsTest, AliasesAgreeAcrossProcessesAndSurviveNewFiles) {
  // A mix of natural names, names that need an alias, a case twin, and one whose bytes are not
  // valid UTF-8.
  const std::vector<std::string> hosts = {
      "Program Files", "archive.tar.gz", "notes.markdown", "caf\xc3\xa9 menu.txt",
      "bad\xff.txt",   "Makefile",       "readme.txt",     "README.TXT"};
  for (const auto& host : hosts) root_.write("work/" + host);
  const auto first = ParseHelper(RunHelper(root_ / "work"));
  const auto second = ParseHelper(RunHelper(root_ / "work"));
  EXPECT_EQ(first, second);
  ASSERT_EQ(first.size(), hosts.size() + 2);  // with "." and ".."
  for (const auto& host : hosts) {
    EXPECT_EQ(first.at(host), fs_->dosName(root_ / "work", host)) << host;
    EXPECT_EQ(fs_->resolve("C:\\WORK\\" + first.at(host)), root_ / ("work/" + host));
  }
  // Fifty neighbours that need aliases themselves must not change the names given before. An alias
  // numbered by its place in the folder would fail here.
  for (int i = 0; i < 50; ++i) root_.write("work/another added file " + std::to_string(i) + ".txt");
  const auto after = ParseHelper(RunHelper(root_ / "work"));
  for (const auto& host : hosts) EXPECT_EQ(after.at(host), first.at(host)) << host;
}

TEST_F(DosFsTest, SearchOrderDotsAndMounts) {
  root_.folder("work/sub");
  for (const char* name : {"b.txt", "a.txt", "c.lzh"}) root_.write(std::string("work/sub/") + name);
  // The host lists a folder in no promised order, so the expected order is read from the folder
  // itself. The search has to keep it, not sort it.
  std::vector<std::string> host_order;
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "work/sub")) {
    host_order.push_back(NaturalName(entry.path().filename().string()).value());
  }
  std::vector<std::string> expected = {".", ".."};
  expected.insert(expected.end(), host_order.begin(), host_order.end());
  EXPECT_EQ(Names(All(fs_->search("C:\\WORK\\SUB\\*.*", attr::kDirectory))), expected);
  // A path that ends in a backslash searches the whole folder, as *.* does.
  EXPECT_EQ(Names(All(fs_->search("C:\\WORK\\SUB\\", attr::kDirectory))), expected);
  EXPECT_EQ(Names(All(fs_->search("C:\\WORK\\SUB\\*.LZH", attr::kDirectory))),
            std::vector<std::string>{"C.LZH"});
  // Without the directory attribute, "." and ".." are not delivered.
  EXPECT_EQ(All(fs_->search("C:\\WORK\\SUB\\*.*", 0)).size(), 3u);
  // At the root: no "." or "..", and the C:\DOS mount is a folder there.
  const auto at_root = Names(All(fs_->search("C:\\*.*", attr::kDirectory)));
  EXPECT_EQ(at_root, (std::vector<std::string>{"DOS", "WORK"}));
  // Only the root of a drive lacks the two dot entries. C:\DOS is the root of a mount but still a
  // subfolder of C:, so it has them.
  EXPECT_EQ(Names(All(fs_->search("C:\\DOS\\*.*", attr::kDirectory))),
            (std::vector<std::string>{".", "..", "LHARC"}));
  EXPECT_EQ(RaisedCode([&] { fs_->search("C:\\NOWHERE\\*.*", 0); }), ports::codes::kPathNotFound);
}

TEST_F(DosFsTest, Attributes) {
  root_.folder("work/t");
  root_.folder("work/t/plain");
  root_.folder("work/t/locked");
  ::chmod((root_ / "work/t/locked").c_str(), 0555);
  root_.write("work/t/file.txt");
  root_.write("work/t/frozen.txt");
  ::chmod((root_ / "work/t/frozen.txt").c_str(), 0444);
  root_.write("work/t/.hidden");
  ASSERT_EQ(::mkfifo((root_ / "work/t/fifo").c_str(), 0644), 0);
  // The pipe, the link to nothing and the link to itself are absent from the expected map, because
  // they lead to neither a file nor a folder. The link to file.txt is listed with the attributes
  // of its target.
  ASSERT_EQ(::symlink("missing", (root_ / "work/t/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", (root_ / "work/t/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (root_ / "work/t/loop").c_str()), 0);

  std::map<std::string, Attributes> found;
  for (const auto& entry : All(fs_->search("C:\\WORK\\T\\*.*", attr::kDirectory | attr::kHidden))) {
    found[entry.name] = entry.attributes;
  }
  const std::map<std::string, Attributes> expected = {
      {".", attr::kDirectory},      {"..", attr::kDirectory},
      {"PLAIN", attr::kDirectory},  {"LOCKED", attr::kDirectory | attr::kReadOnly},
      {"FILE.TXT", attr::kArchive}, {"FROZEN.TXT", attr::kArchive | attr::kReadOnly},
      {"LINK.TXT", attr::kArchive}, {HashedAlias(".hidden"), attr::kArchive | attr::kHidden},
  };
  EXPECT_EQ(found, expected);
  // Hidden entries only when asked for.
  EXPECT_EQ(All(fs_->search("C:\\WORK\\T\\*.*", attr::kDirectory)).size(), expected.size() - 1);
}

TEST_F(DosFsTest, HostPathsToDosPaths) {
  root_.folder("work/Program Files");
  // The file x.txt was never made, yet its path has a DOS form: the folder gets its alias and the
  // missing name is put in upper case.
  EXPECT_EQ(fs_->dosPath(root_ / "work/Program Files/x.txt").value(),
            "C:\\WORK\\" + HashedAlias("Program Files") + "\\X.TXT");
  EXPECT_EQ(fs_->dosPath(dos_ / "LHARC").value(), "C:\\DOS\\LHARC");
  // Dots are worked out before the path is matched to a mount, and neither a nor b has to exist.
  EXPECT_EQ(fs_->dosPath(root_ / "work/./a/../b").value(), "C:\\WORK\\B");
  // A host path outside every mount has no DOS path, which is an empty result and not a raised
  // code.
  EXPECT_FALSE(
      DosFileSystem(MountTable::Parse("C:\\=" + dos_.path()), dos_.path()).dosPath("/etc"));
}

TEST_F(DosFsTest, FreeSpace) {
  // The word struct is needed because statvfs is also the name of the function called below.
  struct statvfs info {};
  ASSERT_EQ(::statvfs(root_.path().c_str(), &info), 0);
  const auto expected = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  const auto got = fs_->freeSpace("C:\\WORK");
  // Other processes may write meanwhile; the figure is the same call's, to a few megabytes.
  EXPECT_LT(got > expected ? got - expected : expected - got, 64u << 20);
  EXPECT_EQ(RaisedCode([&] { fs_->freeSpace("C:\\NOWHERE"); }), ports::codes::kPathNotFound);
}

TEST_F(DosFsTest, HundredThousandEntries) {
  root_.folder("work/big");
  // Even numbers get valid short names and odd ones long names that need an alias. The look-ups
  // below take one of each: 4242 by its natural name, 77777 by its alias.
  for (int i = 0; i < 100000; ++i) {
    root_.write("work/big/" + (i % 2 == 0 ? "f" + std::to_string(i) + ".dat"
                                          : "entry number " + std::to_string(i) + ".data"),
                "");
  }
  EXPECT_EQ(fs_->resolve("C:\\WORK\\BIG\\F4242.DAT"), root_ / "work/big/f4242.dat");
  const std::string alias = HashedAlias("entry number 77777.data");
  EXPECT_EQ(fs_->resolve("C:\\WORK\\BIG\\" + alias), root_ / "work/big/entry number 77777.data");
  EXPECT_EQ(RaisedCode([&] { fs_->resolve("C:\\WORK\\BIG\\NONE.DAT"); }),
            ports::codes::kFileNotFound);
  std::size_t count = 0;
  // The set shows that the names are unique: two entries with the same name would leave it smaller
  // than the count.
  std::set<std::string> names;
  auto search = fs_->search("C:\\WORK\\BIG\\*.*", 0);
  while (auto entry = search.next()) {
    ++count;
    names.insert(entry->name);
  }
  EXPECT_EQ(count, 100000u);
  EXPECT_EQ(names.size(), 100000u);
}

TEST(ErrnoCodes, Table) {
  const std::pair<int, ports::FailureCode> cases[] = {
      {ENOENT, 53},       {ENOTDIR, 76}, {EACCES, 75}, {EPERM, 75},    {EROFS, 70},
      {ENOSPC, 61},       {EDQUOT, 61},  {EMFILE, 67}, {ENFILE, 67},   {EIO, 57},
      {ENAMETOOLONG, 64}, {ENXIO, 68},   {ENODEV, 68}, {ENOMEDIUM, 71}};
  // The second argument is the code for an errno the table does not know. EXDEV below is such a
  // case and comes back as that 57.
  for (const auto& [err, code] : cases) EXPECT_EQ(CodeForErrno(err, 57), code) << err;
  // With the third argument set, a missing entry counts as a missing folder, so ENOENT gives 76
  // and not 53.
  EXPECT_EQ(CodeForErrno(ENOENT, 57, true), 76);
  EXPECT_EQ(CodeForErrno(EXDEV, 57), 57);
}

TEST(PlainFiles, ReadAndReplace) {
  TempFolder folder;
  const std::string path = folder / "KVOR.STP";
  // The first call finds no file and creates it; the second replaces it.
  ReplaceFileAtomically(path, "first\r\n");
  FileOwnership owner;
  EXPECT_EQ(ReadWholeFile(path, &owner), "first\r\n");
  EXPECT_EQ(owner.uid, ::getuid());
  ::chmod(path.c_str(), 0600);
  ReplaceFileAtomically(path, "second\r\n");
  EXPECT_EQ(ReadWholeFile(path), "second\r\n");
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mode set on the old file carries over to the new contents, so a replace does not open a
  // private file to others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the file is left in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // A missing file and a missing folder on the way raise different codes, as in resolve, and a
  // folder cannot be read as a file.
  EXPECT_EQ(RaisedCode([&] { ReadWholeFile(folder / "missing"); }), ports::codes::kFileNotFound);
  EXPECT_EQ(RaisedCode([&] { ReadWholeFile(folder / "no/missing"); }), ports::codes::kPathNotFound);
  EXPECT_EQ(RaisedCode([&] { ReadWholeFile(folder.path()); }), ports::codes::kAccessError);
  EXPECT_EQ(RaisedCode([&] { ReplaceFileAtomically(folder / "no/x", "y"); }),
            ports::codes::kPathNotFound);
}

}  // namespace
}  // namespace dosfs

namespace dosfs {
namespace {

// The streaming namer of a search, the folder index of the resolver and the whole-folder rule
// give every entry the same name, twins and salted collisions included.
TEST_F(DosFsTest, SearchNamesAgreeWithTheWholeFolderRule) {
  std::map<std::string, std::string> seen;
  std::vector<std::string> hosts = {"readme.txt", "README.TXT", "ReadMe.txt", "Makefile"};
  // When an alias has been seen before, two hosts collide, and a third file is added whose own
  // name is that alias. The namer then has to part all three. A round adds one or two hosts, so
  // the list ends at 4000 or 4001.
  for (int i = 0; hosts.size() < 4000; ++i) {
    const std::string host = "collision test " + std::to_string(i) + ".txt";
    hosts.push_back(host);
    if (!seen.emplace(HashedAlias(host), host).second) hosts.push_back(HashedAlias(host));
  }
  root_.folder("work/mix");
  for (const auto& host : hosts) root_.write("work/mix/" + host);
  std::vector<std::string> listed_hosts;
  std::vector<std::string> listed_names;
  for (const auto& entry : All(fs_->search("C:\\WORK\\MIX\\*.*", 0))) {
    listed_hosts.push_back(entry.hostPath.substr(entry.hostPath.rfind('/') + 1));
    listed_names.push_back(entry.name);
  }
  // The rule is given the hosts in the order the search delivered them, so names can be compared
  // place by place.
  EXPECT_EQ(listed_names, AssignShortNames(listed_hosts));
  EXPECT_EQ(std::set<std::string>(listed_names.begin(), listed_names.end()).size(),
            listed_names.size());
  // Every 97th entry is resolved, 42 in all, which spreads the check over the folder at little
  // cost.
  for (std::size_t i = 0; i < listed_names.size(); i += 97) {
    EXPECT_EQ(fs_->resolve("C:\\WORK\\MIX\\" + listed_names[i]),
              root_ / ("work/mix/" + listed_hosts[i]));
  }
}

}  // namespace
}  // namespace dosfs

namespace dosfs {
namespace {

// The host root mounted as C:\ is C:\ itself, not an alias of an empty name.
TEST(RootMount, HostRootIsTheDriveRoot) {
  const DosFileSystem fs(MountTable::Parse("C:\\=/"), "/");
  EXPECT_EQ(fs.currentFolder('C'), "");
  // Four spellings of the host root; each has to reduce to the bare drive root, with no empty last
  // part turned into a name.
  for (const char* host : {"/", "/.", "//", "/tmp/.."}) {
    EXPECT_EQ(fs.dosPath(host).value(), "C:\\") << host;
  }
}

// Looking names up gives the whole-folder rule's answer both while a folder is fresh (nothing
// about it is kept) and once it has aged (its summary, index and walked names are kept), for
// twins, salted collisions, aliased folders and names that do not exist.
TEST_F(DosFsTest, LookUpsAgreeFreshAndAged) {
  // The clock the cache checks a folder's last change against: the real time, then two seconds
  // on, past the window in which a change may not show in the folder's times.
  std::chrono::seconds ahead{0};
  // The new system is built from the mounts of the old one before that is released. The clock
  // holds ahead by reference, so raising it later moves the time for this same system; it must
  // therefore not be used once the test body has ended.
  fs_ = std::make_unique<DosFileSystem>(fs_->mounts(), root_ / "work", [&] {
    const auto now = std::chrono::system_clock::now() + ahead;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  });
  std::vector<std::string> hosts = {"readme.txt", "README.TXT", "ReadMe.txt", "Long Folder"};
  std::map<std::string, std::string> seen;
  for (int i = 0; hosts.size() < 3000; ++i) {
    const std::string host = "collision test " + std::to_string(i) + ".txt";
    hosts.push_back(host);
    if (!seen.emplace(HashedAlias(host), host).second) hosts.push_back(HashedAlias(host));
  }
  root_.folder("work/mix");
  for (const auto& host : hosts) {
    if (host == "Long Folder") {
      root_.folder("work/mix/" + host);
      root_.write("work/mix/" + host + "/inner.txt");
    } else {
      root_.write("work/mix/" + host);
    }
  }
  // Names and hosts run in parallel: names[i] is the DOS name of hosts[i]. This is the answer
  // every look-up below is held to.
  const std::vector<std::string> names = AssignShortNames(hosts);
  const auto check = [&](const char* when) {
    // The first eight are all checked, as they include the twins and the aliased folder; from
    // there it goes in steps of 37, to 45, 82 and on.
    for (std::size_t i = 0; i < hosts.size(); i += i < 8 ? 1 : 37) {
      const std::string host_path = root_ / ("work/mix/" + hosts[i]);
      EXPECT_EQ(fs_->resolve("C:\\WORK\\MIX\\" + names[i]), host_path) << when << " " << hosts[i];
      EXPECT_EQ(fs_->dosPath(host_path).value(), "C:\\WORK\\MIX\\" + names[i]) << when;
      EXPECT_EQ(fs_->dosName(root_ / "work/mix", hosts[i]), names[i]) << when;
    }
    const std::string folder = "C:\\WORK\\MIX\\" + HashedAlias("Long Folder");
    EXPECT_EQ(fs_->resolve(folder + "\\INNER.TXT"), root_ / "work/mix/Long Folder/inner.txt");
    EXPECT_EQ(Names(All(fs_->search(folder + "\\*.*", 0))), std::vector<std::string>{"INNER.TXT"});
    // The name has the look of an alias but belongs to no entry. As the last part it is 53, as a
    // folder on the way 76.
    EXPECT_EQ(RaisedCode([&] { fs_->resolve("C:\\WORK\\MIX\\NOT~0000.TXT"); }),
              ports::codes::kFileNotFound);
    EXPECT_EQ(RaisedCode([&] { fs_->resolve("C:\\WORK\\MIX\\NOT~0000\\X"); }),
              ports::codes::kPathNotFound);
    // Index 4 is the first collision file, right after the four fixed names. It exists but is a
    // file, so nothing can lie below it.
    EXPECT_EQ(RaisedCode([&] { fs_->resolve("C:\\WORK\\MIX\\" + names[4] + "\\X"); }),
              ports::codes::kPathNotFound);
  };
  check("fresh");
  // Older than the namer's racy window: from now on what is learnt about the folder is kept.
  ahead = std::chrono::seconds(2);
  check("aged");
  // The second aged round can answer from what the first one kept, so a wrong cached name would
  // show here.
  check("aged again");
}

// What a replace refuses it refuses before writing: the old entry stays byte for byte.
TEST(PlainFiles, ReplaceRefusesWhatAWriteWouldAndKeepsTheOld) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    ports::FailureCode code;
  };
  // On POSIX a rename over a read-only file needs write permission for the folder alone and would
  // succeed, so the refusal has to come from a check of the old entry.
  const Case cases[] = {
      {"read-only file", [](const std::string& p) { ::chmod(p.c_str(), 0444); },
       ports::codes::kAccessError},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       ports::codes::kAccessError},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "KVOR.STP";
    // The folder case needs the path free, as the folder itself is planted there.
    if (std::string(c.what) != "folder") {
      ReplaceFileAtomically(path, "old\r\n");
    }
    c.plant(path);
    EXPECT_EQ(RaisedCode([&] { ReplaceFileAtomically(path, "new"); }), c.code) << c.what;
    if (std::filesystem::is_regular_file(path)) {
      ::chmod(path.c_str(), 0600);
      EXPECT_EQ(ReadWholeFile(path), "old\r\n") << c.what;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      ++entries;
    }
    // The one entry is the planted file or folder: a refused replace leaves no temporary file
    // beside it.
    EXPECT_EQ(entries, 1u) << c.what;
  }
}

TEST(PlainFiles, ReadStopsAtTheLimitAndTheModeKeepsToThePermittedBits) {
  TempFolder folder;
  const std::string path = folder / "big";
  ReplaceFileAtomically(path, std::string(200000, 'b'), {.permittedMode = 0755});
  // The limit cuts the result short without raising a code: 70000 of the 200000 bytes come back.
  EXPECT_EQ(ReadWholeFile(path, nullptr, {.limit = 70000}).size(), 70000u);
  EXPECT_EQ(ReadWholeFile(path).size(), 200000u);
  ::chmod(path.c_str(), 0666);
  // The mode of the old file is masked with the permitted bits: 0666 and 0755 leave 0644, so write
  // access for group and others is lost.
  ReplaceFileAtomically(path, "x", {.permittedMode = 0755});
  struct stat info {};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace dosfs
