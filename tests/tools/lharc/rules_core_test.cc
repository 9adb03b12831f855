// The extraction rules the archiver and the small self-extracting stub share, each tested once
// over plain data: a member's path split and checked, the plan of its extraction, how a refusal
// reads, the overwrite rule, where an archive starts, the summary and progress lines, and the
// entries and walks of a real folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extract_core.h"
#include "folder_core.h"
#include "name_rules.h"
#include "overwrite_rule.h"
#include "progress_line.h"
#include "stub_rules.h"
#include "support/temp_folder.h"

namespace lharc::cli {
namespace {

using testing_support::TempFolder;
using testing_support::WriteFile;

struct Split {
  const char* why = nullptr;
  std::vector<std::string> parts;
};

Split SplitOf(const std::string& stored, bool is_folder, std::size_t capacity = 256) {
  std::string path = stored;
  std::vector<const char*> parts(capacity);
  std::size_t count = 0;
  Split split;
  split.why = SplitMemberPath(path.data(), path.size(), is_folder, parts.data(), capacity, count);
  for (std::size_t i = 0; i < count; ++i) split.parts.emplace_back(parts[i]);
  return split;
}

const struct PathCase {
  std::string stored;
  bool isFolder;
  const char* why;  // nullptr: kept
  std::vector<std::string> parts;
} kPathCases[] = {
    {"README.TXT", false, nullptr, {"README.TXT"}},
    {"sub/dir/file.c", false, nullptr, {"sub", "dir", "file.c"}},
    {"sub\\file.c", false, nullptr, {"sub", "file.c"}},  // a UTF-16 name's separator
    {"./a//b", false, nullptr, {"a", "b"}},
    {"sub/dir/", true, nullptr, {"sub", "dir"}},
    {"./", true, nullptr, {}},                   // the target itself
    {"kvor.stp", false, nullptr, {"kvor.stp"}},  // the file is the plan's to refuse
    // A root other tools stored is dropped, as tar drops it; ".." behind it is still refused.
    {"/etc/passwd", false, nullptr, {"etc", "passwd"}},
    {"\\WINDOWS\\X", false, nullptr, {"WINDOWS", "X"}},
    {"C:EVIL.TXT", false, nullptr, {"EVIL.TXT"}},
    {"c:/x", false, nullptr, {"x"}},
    {"C:\\dir\\x", false, nullptr, {"dir", "x"}},
    {"//C:/x", false, nullptr, {"x"}},
    {"/subdir/", true, nullptr, {"subdir"}},
    {"/", false, "empty name", {}},
    {"/../evil", false, "\"..\" in name", {}},
    {"C:..\\evil", false, "\"..\" in name", {}},
    {"../evil", false, "\"..\" in name", {}},
    {"a/../../evil", false, "\"..\" in name", {}},
    {"a/c:/x", false, nullptr, {"a", "c:", "x"}},  // a drive only as the first component
    {std::string("bad\x1b]2;t\x07name"), false, "control character in name", {}},
    {std::string("nul\0byte", 8), false, "control character in name", {}},
    {"csi\xc2\x9b"
     "2J",
     false,
     "control character in name",
     {}},  // C1, as a UTF-8 terminal reads U+009B
    {"", false, "empty name", {}},
    {"./", false, "empty name", {}},
    {"Kvor.Stp/x.txt", false, kSettingsFolderRefused, {}},
    {"a/KVOR.STP/", true, kSettingsFolderRefused, {}},
};

TEST(SplitMemberPath, RefusesNamesLeadingOutOfTheFolder) {
  for (const auto& c : kPathCases) {
    SCOPED_TRACE(c.stored);
    const Split split = SplitOf(c.stored, c.isFolder);
    EXPECT_STREQ(split.why, c.why);
    if (c.why == nullptr) {
      EXPECT_EQ(split.parts, c.parts);
    }
  }
  // The stub holds at most so many; a path with more is refused, never cut.
  EXPECT_STREQ(SplitOf("a/b/c", false, 2).why, "too many folders in name");
  EXPECT_EQ(SplitOf("a/b", false, 2).parts, (std::vector<std::string>{"a", "b"}));
}

TEST(RootLength, CoversTheSeparatorsAndDriveLettersANameStartsWith) {
  const struct Case {
    const char* stored;
    std::size_t length;
    const char* line;  // FormatRootRemoved's
  } cases[] = {
      {"subdir/x.txt", 0, "'subdir/x.txt' : leading '' removed"},
      {"/subdir/x.txt", 1, "'/subdir/x.txt' : leading '/' removed"},
      {"///x", 3, "'///x' : leading '///' removed"},
      {"C:\\x", 3, "'C:\\x' : leading 'C:\\' removed"},
      {"c:x", 2, "'c:x' : leading 'c:' removed"},
      {"/C:/x", 4, "'/C:/x' : leading '/C:/' removed"},
      {"ab:x", 0, "'ab:x' : leading '' removed"},
      {"a/c:/x", 0, "'a/c:/x' : leading '' removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(RootLength(c.stored), c.length);
    char line[64];
    FormatRootRemoved(c.stored, RootLength(c.stored), line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
}

// A link is made only where what it points at, resolved from its own folder, is inside the
// target: ".." first and no deeper than the link, never after a name (which may be a link).
TEST(LinkStaysInside, OnlyTargetsResolvedBelowTheTarget) {
  const struct Case {
    const char* target;
    std::size_t depth;
    bool inside;
  } cases[] = {
      {"x.txt", 0, true},      {"sub/x.txt", 0, true}, {"./x", 0, true},
      {"../x", 1, true},       {"../../a/b", 2, true}, {"..", 1, true},
      {"../x", 0, false},      {"../../x", 1, false},  {"/etc/passwd", 3, false},
      {"a/../x", 1, false},  // "a" may be a link to anywhere inside
      {"a/../../x", 5, false}, {"", 0, false},         {"bad\x1b[2J", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " at depth " + std::to_string(c.depth));
    EXPECT_EQ(LinkStaysInside(c.target, c.depth), c.inside);
  }
}

TEST(PlanMember, TakesTheStepsOfEInOrder) {
  const char* const kLine = "not extracted : ";
  const struct Case {
    const char* what;
    MemberFacts facts;
    MemberStep step;
    const char* says;  // of the refusal
    const char* label;
  } cases[] = {
      {"a plain file",
       {nullptr, false, false, true, "-lh5-", false, "a.txt", "", 0},
       MemberStep::Write,
       nullptr,
       ""},
      {"a refused path first",
       {"\"..\" in name", true, true, false, "-lh9-", true, "x", "", 0},
       MemberStep::Refuse,
       kLine,
       "not extracted"},
      {"a link that stays inside",
       {nullptr, true, false, true, "-lhd-", true, "l", "../x/y", 1},
       MemberStep::Link,
       nullptr,
       ""},
      {"a link that leads outside",
       {nullptr, true, false, true, "-lhd-", true, "l", "../x", 0},
       MemberStep::Refuse,
       "not extracted : its link leads outside the target folder",
       "not extracted"},
      {"a link named as the settings file",
       {nullptr, true, false, true, "-lhd-", true, "KVOR.STP", "x", 0},
       MemberStep::Refuse,
       "not extracted: it is the menu's settings file",
       "not extracted"},
      {"a folder with /x",
       {nullptr, false, true, true, "-lhd-", true, "", "", 0},
       MemberStep::MakeFolders,
       nullptr,
       ""},
      {"a folder without",
       {nullptr, false, true, true, "-lhd-", false, "", "", 0},
       MemberStep::Pass,
       nullptr,
       ""},
      {"an unknown method before the name",
       {nullptr, false, false, false, "-lh9-", false, "KVOR.STP", "", 0},
       MemberStep::Refuse,
       "unsupported method ",
       "unsupported method"},
      {"the settings file in any case",
       {nullptr, false, false, true, "-lh5-", false, "kVoR.sTp", "", 0},
       MemberStep::Refuse,
       "not extracted: it is the menu's settings file",
       "not extracted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MemberPlan plan = PlanMember(c.facts);
    EXPECT_EQ(plan.step, c.step);
    EXPECT_STREQ(plan.refusal.says, c.says);
    EXPECT_STREQ(plan.refusal.label, c.label);
  }
}

std::string Line(const Refusal& refusal, std::string_view shown) {
  char line[256];
  const int n = FormatRefusal(refusal, shown, refusal.detail, line, sizeof line);
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(line));
  return line;
}

TEST(FormatRefusal, ReadsAsEPrintsIt) {
  const struct Case {
    Refusal refusal;
    const char* line;
    const char* label;
  } cases[] = {
      {NotExtracted("\"..\" in name"), "'a.txt' : not extracted : \"..\" in name", "not extracted"},
      {kSettingsFile, "'a.txt' : not extracted: it is the menu's settings file", "not extracted"},
      {kReadOnlyKept, "'a.txt' : not extracted : the existing file is read-only", "read-only"},
      {NotPlainFile("A.TXT"), "'a.txt' : not extracted : 'A.TXT' exists and is not a plain file",
       "not extracted"},
      {UnsupportedMethod("-lh9-"), "'a.txt' : unsupported method -lh9-; skipped",
       "unsupported method"},
      {DamagedData("bad table"), "'a.txt' : bad table", "CRC err"},
      {kCrcError, "", "CRC err"},
      {NotPlaced("cannot put 'a.txt' in place in out: Busy"),
       "cannot put 'a.txt' in place in out: Busy", "not placed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Line(c.refusal, "a.txt"), c.line);
    EXPECT_STREQ(c.refusal.label, c.label) << c.line;
  }
  char cut[12];
  EXPECT_EQ(FormatRefusal(kSettingsFile, "a.txt", {}, cut, sizeof cut), 55);
  EXPECT_STREQ(cut, "'a.txt' : n");
}

TEST(DecideOverwrite, AgesSwitchesAndReadOnlyFiles) {
  const struct Case {
    EntryKind kind;
    int existingAge, memberAge;  // seconds
    bool readOnly, noQuestions, ignoreAges;
    Overwrite expected;
  } cases[] = {
      {EntryKind::None, 0, 5, false, false, false, Overwrite::Create},
      {EntryKind::File, 10, 5, false, false, false, Overwrite::SkipNotOlder},  // newer
      {EntryKind::File, 5, 5, false, false, false, Overwrite::SkipNotOlder},   // same
      {EntryKind::File, 1, 5, false, false, false, Overwrite::Ask},            // older
      {EntryKind::File, 1, 5, false, true, false, Overwrite::Replace},         // older, /m
      {EntryKind::File, 10, 5, false, true, false, Overwrite::SkipNotOlder},   // /m keeps ages
      {EntryKind::File, 10, 5, false, false, true, Overwrite::Ask},            // /c
      {EntryKind::File, 10, 5, false, true, true, Overwrite::Replace},         // /c /m
      {EntryKind::Folder, 1, 5, false, true, true, Overwrite::Refuse},
      {EntryKind::Link, 1, 5, false, true, true, Overwrite::Refuse},
      {EntryKind::Other, 1, 5, false, false, false, Overwrite::Refuse},
      {EntryKind::File, 1, 5, true, false, false, Overwrite::KeepReadOnly},   // older
      {EntryKind::File, 1, 5, true, true, true, Overwrite::KeepReadOnly},     // even /m
      {EntryKind::File, 10, 5, true, false, false, Overwrite::SkipNotOlder},  // newer: skipped
  };
  for (const auto& c : cases) {
    HostEntry existing;
    existing.kind = c.kind;
    existing.modified = c.existingAge;
    existing.readOnly = c.readOnly;
    EXPECT_EQ(DecideOverwrite(existing, c.memberAge, {c.noQuestions, c.ignoreAges}), c.expected)
        << static_cast<int>(c.kind) << " " << c.existingAge << " " << c.readOnly << c.noQuestions
        << c.ignoreAges;
  }
}

TEST(PlanOverwrite, WritesAsksSkipsOrSaysWhy) {
  const struct Case {
    EntryKind kind;
    bool readOnly, noQuestions;
    MemberStep step;
    const char* line;  // of a refusal, for the member "a.txt"
  } cases[] = {
      {EntryKind::None, false, false, MemberStep::Write, ""},
      {EntryKind::File, false, true, MemberStep::Write, ""},
      {EntryKind::File, false, false, MemberStep::Ask, ""},
      {EntryKind::File, true, true, MemberStep::Refuse,
       "'a.txt' : not extracted : the existing file is read-only"},
      {EntryKind::Folder, false, true, MemberStep::Refuse,
       "'a.txt' : not extracted : 'A.TXT' exists and is not a plain file"},
  };
  for (const auto& c : cases) {
    HostEntry existing;
    existing.kind = c.kind;
    existing.readOnly = c.readOnly;
    std::strcpy(existing.hostName, "A.TXT");
    const MemberPlan plan = PlanOverwrite(existing, 5, {c.noQuestions, false});
    EXPECT_EQ(plan.step, c.step) << c.line;
    if (c.step == MemberStep::Refuse) {
      EXPECT_EQ(Line(plan.refusal, "a.txt"), c.line);
    }
  }
  HostEntry newer;
  newer.kind = EntryKind::File;
  newer.modified = 9;
  EXPECT_EQ(PlanOverwrite(newer, 5, {true, false}).step, MemberStep::Skip);
  char line[64];
  std::snprintf(line, sizeof line, kSkippedLine, "a.txt");
  EXPECT_STREQ(line, "Skipped : 'a.txt' : New or same file exists.\n");
}

TEST(RestoredMode, NeverSetuidSetgidOrSticky) {
  const struct Case {
    bool hasMode;
    unsigned stored, restored;
  } cases[] = {
      {true, 0100644, 0644}, {true, 04755, 0755}, {true, 07777, 0777},
      {true, 02700, 0700},   {false, 0, 0666},    {false, 0777, 0666},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RestoredMode(c.hasMode, c.stored), c.restored) << std::oct << c.stored;
  }
}

TEST(IsArchiveStart, TheEmptyArchiveOrAMethodField) {
  const struct Case {
    std::string head;
    bool starts;
  } cases[] = {
      {std::string(1, '\0'), true},  // the empty archive
      {std::string("\x20\x00-lh5-", 7), true},
      {std::string("\x20\x00-lz4-", 7), true},
      {std::string("\x20\x00-pm2-", 7), true},
      {std::string("\x20\x00-lk7-", 7), true},
      {std::string("\x20\x00-lh5", 6), false},  // cut short
      {std::string(2, '\0'), false},
      {std::string("\x00\x00-lh5-", 7), false},  // an end mark, then more
      {std::string("\x20\x00-zip-", 7), false},
      {"\x7f"
       "ELF\x02\x01\x01",
       false},
  };
  for (const auto& c : cases) {
    unsigned char head[kArchiveStartSize] = {};
    std::memcpy(head, c.head.data(), c.head.size());
    EXPECT_EQ(IsArchiveStart(head, c.head.size()), c.starts) << c.head.size() << c.head;
  }
}

class StringSink final : public lzh::NameSink {
 public:
  void add(const char* bytes, std::size_t n) override { text.append(bytes, n); }
  std::string text;
};

// The summary line as print() writes it.
std::string SummaryOf(int failed) {
  FailureSummary summary;
  StringSink entries;
  for (int i = 0; i < failed; ++i) summary.add(entries, "m" + std::to_string(i), "CRC err");
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  summary.print(out, "12 files tested", entries.text);
  std::fclose(out);
  std::string line(text, size);
  std::free(text);
  return line;
}

TEST(FailureSummary, NamesTheFirstTenThatFailed) {
  EXPECT_EQ(SummaryOf(0), "12 files tested, 0 failed\n");
  EXPECT_EQ(SummaryOf(1), "12 files tested, 1 failed: m0 (CRC err)\n");
  EXPECT_EQ(SummaryOf(12),
            "12 files tested, 12 failed: m0 (CRC err), m1 (CRC err), m2 (CRC err), m3 (CRC err), "
            "m4 (CRC err), m5 (CRC err), m6 (CRC err), m7 (CRC err), m8 (CRC err), m9 (CRC err), "
            "and 2 more\n");
}

TEST(ProgressLine, DotsOnlyForALongMemberAndOneEnding) {
  const struct Case {
    std::uint64_t total;
    const char* line;
  } cases[] = {
      {1000, "Melting : a.txt Melted\n"},                // too short for dots
      {4 * 32 * 1024, "Melting : a.txt .... Melted\n"},  // one dot per 32 KiB
      {1 << 30, nullptr},                                // dots up to the line's width
  };
  for (const auto& c : cases) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    {
      ProgressLine line(out, "Melting", "a.txt", c.total);
      for (std::uint64_t done = 0; done <= c.total; done += c.total / 64 + 1) line.advance(done);
      line.advance(c.total);
      line.finish("Melted");
    }
    std::fclose(out);
    const std::string printed(text, size);
    std::free(text);
    if (c.line != nullptr) {
      EXPECT_EQ(printed, c.line);
    } else {
      EXPECT_EQ(printed.size(), 79u - 14u + std::string(" Melted\n").size()) << printed;
    }
  }
}

TEST(FolderEntries, KindsAndSpellingsOfARealFolder) {
  TempFolder t;
  WriteFile(t / "file.txt", "x");
  WriteFile(t / "Mixed.TXT", "x");
  std::filesystem::create_directory(t / "SUB");
  std::filesystem::create_symlink("file.txt", t / "link");
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  ::chmod((t / "file.txt").c_str(), 0444);
  const int folder = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const struct Case {
    const char* name;
    bool exactCase;
    EntryKind kind;
    const char* found;
  } cases[] = {
      {"file.txt", true, EntryKind::File, "file.txt"},
      {"FILE.TXT", true, EntryKind::None, "FILE.TXT"},  // case twins are two files
      {"FILE.TXT", false, EntryKind::File, "file.txt"},
      {"sub", false, EntryKind::Folder, "SUB"},
      {"mixed.txt", false, EntryKind::None, "mixed.txt"},  // only all upper or all lower
      {"link", true, EntryKind::Link, "link"},
      {"pipe", true, EntryKind::Other, "pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostEntry entry = LookUpEntry(folder, c.name, c.exactCase);
    EXPECT_EQ(entry.kind, c.kind);
    EXPECT_STREQ(entry.hostName, c.found);
  }
  EXPECT_TRUE(LookUpEntry(folder, "file.txt", true).readOnly);
  EXPECT_FALSE(LookUpEntry(folder, "Mixed.TXT", true).readOnly);
  EXPECT_EQ(LookUpEntry(folder, std::string(300, 'a'), false).kind, EntryKind::None);
  std::uint64_t free_bytes = 0;
  EXPECT_TRUE(FreeBytes(folder, free_bytes));
  EXPECT_GT(free_bytes, 0u);
  EXPECT_FALSE(FreeBytes(-1, free_bytes));
  ::close(folder);
}

TEST(FolderEntries, WalksMakeFoldersAndNeverFollowLinks) {
  TempFolder t;
  std::filesystem::create_directory(t / "Out");
  std::filesystem::create_directory(t / "OUT2");
  std::filesystem::create_symlink("/tmp", t / "up");
  WriteFile(t / "plain", "x");
  const int root = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  const struct Case {
    std::vector<const char*> folders;
    FolderRefusal refusal;
    const char* why;  // for a refused walk
  } cases[] = {
      {{}, FolderRefusal::None, ""},
      {{"new", "deeper"}, FolderRefusal::None, ""},
      {{"out2", "made"}, FolderRefusal::None, ""},  // OUT2 found by its upper-case spelling
      {{"up", "x"}, FolderRefusal::Link, "'up' is a symbolic link"},
      {{"plain", "x"}, FolderRefusal::NotFolder, "'plain' is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const FolderWalk walk = WalkBelow(root, c.folders.data(), c.folders.size());
    EXPECT_EQ(walk.err, 0);
    EXPECT_EQ(walk.refusal, c.refusal);
    if (walk.fd >= 0) ::close(walk.fd);
    EXPECT_EQ(walk.fd >= 0, c.refusal == FolderRefusal::None);
    if (c.refusal == FolderRefusal::None) continue;
    char why[64];
    FormatFolderRefusal(walk, why, sizeof why);
    EXPECT_STREQ(why, c.why);
  }
  EXPECT_TRUE(std::filesystem::is_directory(t / "new/deeper"));
  EXPECT_TRUE(std::filesystem::is_directory(t / "OUT2/made"));
  ::close(root);
}

}  // namespace
}  // namespace lharc::cli
