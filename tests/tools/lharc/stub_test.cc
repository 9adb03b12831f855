// The self-extracting stub against "LHARC e": every archive of the sample corpus
// (support/lzh_samples.h), whole or hostile, extracts to the same files with the same lines; and
// the rules of e on the stub itself: read-only files, a damaged member and the summary line, case
// twins, space first, the rare methods refused (by the small stub; the fallback one, built without
// musl or with the sanitizers, decodes them).
#include <gtest/gtest.h>

#include <map>

#include "test_support.h"

namespace lharc::test {
namespace {

TEST(SmallStub, ExtractsAndTestsEverySampleAsEAndTDo) {
  TempFolder dir;
  const auto samples = WriteSamples(dir.path());
  const auto archives = samples.all();
  int compared = 0, rare = 0;
  for (const fs::path& path : archives) {
    SCOPED_TRACE(fs::relative(path, dir.path()).string());
    TempFolder t;
    const std::string archive = ReadFile(path);
    WriteSelfExtracting(t / "X.EXE", archive, true);
    fs::create_directories(t / "e");
    Result e = RunProgram({LharcPath(), "e", "/x", "/m", "/c", path.string(), "e/"}, t.path());
    Result stub = RunProgram({(t / "X.EXE"), "/m", "/c", "stub"}, t.path());
    Result t_stub = RunProgram({(t / "X.EXE"), "-t"}, t.path());
    Result t_ours = RunProgram({LharcPath(), "t", path.string()}, t.path());
    const Tree ours = ReadTree(t / "stub");
    const Tree theirs = ReadTree(t / "e");
    if (Contains(t_stub.err, "unsupported method")) {
      // A rare method: that member is skipped with status 1; every other one is the same.
      ++rare;
      EXPECT_EQ(t_stub.status, std::max(t_ours.status, 1)) << t_stub.out << t_stub.err;
      EXPECT_TRUE(Contains(LastLine(t_stub.out), "(unsupported method)")) << t_stub.out;
      EXPECT_GE(stub.status, e.status) << stub.out << stub.err;
      for (const auto& [file, bytes] : ours) EXPECT_EQ(theirs.at(file), bytes) << file;
      continue;
    }
    ++compared;
    EXPECT_EQ(stub.status, e.status) << e.out << e.err << stub.out << stub.err;
    EXPECT_EQ(stub.out, e.out);
    EXPECT_EQ(stub.err, e.err);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(t_stub.status, t_ours.status);
    EXPECT_EQ(t_stub.out, t_ours.out);
    EXPECT_EQ(t_stub.err, t_ours.err);
    // The listing names the file it lists: past that line, the same. Of a truncated archive l
    // lists every member whose header is whole, the stub only those before the cut.
    Result list = RunProgram({(t / "X.EXE"), "-l"}, t.path());
    Result l_ours = RunProgram({LharcPath(), "l", path.string()}, t.path());
    EXPECT_EQ(list.status, l_ours.status) << list.err;
    const std::string listed = list.out.substr(list.out.find('\n'));
    const std::string listed_ours = l_ours.out.substr(l_ours.out.find('\n'));
    if (Contains(list.err, "truncated archive")) {
      EXPECT_EQ(listed_ours.substr(0, listed.size()), listed);
      EXPECT_TRUE(Contains(l_ours.err, list.err.substr(list.err.find("truncated archive"))))
          << l_ours.err;
    } else {
      EXPECT_EQ(listed, listed_ours);
      EXPECT_EQ(list.err, l_ours.err);
    }
  }
  EXPECT_EQ(compared + rare, static_cast<int>(archives.size()));
#ifdef CORVANDELIX_SMALL_STUB
  if (!samples.withoutJlha.empty()) GTEST_SKIP() << samples.withoutJlha;
  EXPECT_GT(rare, 3);
#else
  EXPECT_EQ(rare, 0) << "the archiver's own stub decodes every method e does";
#endif
}

// Each archive through "LHARC e" and through the stub into a folder holding the same files
// beforehand: the same lines, status and files; and what the rule itself says.
TEST(SmallStub, KeepsTheRulesOfE) {
  const std::string random = RandomBytes(5000, 9);
  const struct Case {
    const char* what;
    std::vector<RawMember> members;
    std::vector<std::pair<std::string, std::string>> before;  // files there already
    bool readOnly;                                            // and made read-only
    int status;
    const char* lastLine;
    const char* err;  // a line the error stream must hold
  } cases[] = {
      {"a damaged member",
       {{"a.txt", "alpha\n", {}, {}, {}},
        {"b.bin", random, {}, {}, 0x1234},
        {"c.txt", "gamma\n", {}, {}, {}}},
       {},
       false,
       1,
       "2 files melted, 0 skipped, 1 failed: b.bin (CRC err)",
       ""},
      {"an older read-only file",
       {{"a.txt", "new\n", {}, {}, {}}},
       {{"a.txt", "mine\n"}},
       true,
       1,
       "0 files melted, 0 skipped, 1 failed: a.txt (read-only)",
       "LHARC: 'a.txt' : not extracted : the existing file is read-only\n"},
      {"the menu's settings",
       {{"kvor.stp", "planted\n", {}, {}, {}}, {"ok.txt", "ok\n", {}, {}, {}}},
       {{"KVOR.STP", "kept\n"}},
       false,
       1,
       "1 file melted, 0 skipped, 1 failed: kvor.stp (not extracted)",
       "LHARC: 'kvor.stp' : not extracted: it is the menu's settings file\n"},
      {"case twins",
       {{"LOWER.TXT", "upper\n", {}, {}, {}}, {"lower.txt", "lower\n", {}, {}, {}}},
       {},
       false,
       0,
       "2 files melted, 0 skipped, 0 failed",
       ""},
      {"names that leave the folder",
       {{"..\\outside", "evil\n", {}, {}, {}},
        {"a\\..\\..\\deep", "evil\n", {}, {}, {}},
        {"fine.txt", "fine\n", {}, {}, {}}},
       {},
       false,
       1,
       "1 file melted, 0 skipped, 2 failed: ../outside (not extracted), "
       "a/../../deep (not extracted)",
       "LHARC: '../outside' : not extracted : \"..\" in name\n"},
      {"absolute names and drive letters, made inside",
       {{"/lharc-stub-absolute", "root\n", {}, {}, {}}, {"C:drive", "drive\n", {}, {}, {}}},
       {},
       false,
       0,
       "2 files melted, 0 skipped, 0 failed",
       "LHARC: '/lharc-stub-absolute' : leading '/' removed\n"
       "LHARC: 'C:drive' : leading 'C:' removed\n"},
      {"names in Shift-JIS and code page 437",
       {{"\x83\x65\x83\x58\x83\x67.txt", "sjis\n", {}, {}, {}},
        {"\x95\x5c.txt", "trail byte 5C\n", {}, {}, {}},
        {"caf\x82.txt", "cp437\n", {}, {}, {}}},
       {},
       false,
       0,
       "3 files melted, 0 skipped, 0 failed",
       ""},
      {"data cut short", {{"cut.txt", "short", 1000, 1000, {}}}, {}, false, 2, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    const std::string archive = Level0Archive(c.members, c.lastLine != nullptr);
    WriteFile(t / "X.LZH", archive);
    WriteSelfExtracting(t / "X.EXE", archive, false);
    Result runs[2];
    Tree trees[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path into = t / (i == 0 ? "e" : "stub");
      for (const auto& [name, bytes] : c.before) {
        WriteFile(into / name, bytes);
        SetAge(into / name, 0);
        if (c.readOnly) ::chmod((into / name).c_str(), 0444);
      }
      fs::create_directories(into);
      runs[i] = i == 0 ? RunProgram({LharcPath(), "e", "/m", "/c", "../X.LZH"}, into)
                       : RunProgram({(t / "X.EXE"), "/m", "/c"}, into);
      trees[i] = ReadTree(into);
    }
    EXPECT_EQ(runs[1].status, c.status) << runs[1].out << runs[1].err;
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(trees[1], trees[0]);
    if (c.lastLine != nullptr) {
      EXPECT_EQ(LastLine(runs[1].out), c.lastLine);
    }
    EXPECT_TRUE(Contains(runs[1].err, c.err)) << runs[1].err;
    for (const auto& [name, bytes] : c.before) EXPECT_EQ(trees[1].at(name), bytes) << name;
    for (const auto& [name, bytes] : trees[1]) {
      EXPECT_EQ(name.find(".lharc-"), std::string::npos) << "left " << name;
    }
    EXPECT_EQ(FilesBelow(t.path()).size(), FilesBelow(t / "e").size() * 2 + 4) << "outside";
    EXPECT_FALSE(fs::exists("/lharc-stub-absolute"));
  }
}

// The stub and the archiver read a header the same way: the same members, times and names, or
// the same complaint about the same damage.
TEST(SmallStub, ReadsHandMadeHeadersAsTheArchiverDoes) {
  std::string epoch(24, '\0');  // Windows times: created, modified, accessed
  for (std::size_t i = 0; i < 8; ++i)
    epoch[8 + i] = static_cast<char>((116444736000000000ULL >> (8 * i)) & 0xFF);
  const std::string name = std::string("\x01") + "hand.txt";
  const struct Case {
    const char* what;
    std::string archive;
    const char* err;      // a line both error streams hold
    bool listed = false;  // listed without complaint all the same
  } cases[] = {
      {"a Windows time at the Unix epoch", Level2Member("hello\n", {name, '\x41' + epoch}), ""},
      {"UTF-16 name and folder",
       Level2Member("hi\n", {name, std::string("\x44h\0\xE9\0", 5),
                             std::string("\x45"
                                         "d\0\xff\xff"
                                         "e\0",
                                         7)}),
       ""},
      {"a folder header", Level2Member("x\n", {name, std::string("\x02sub\xff")}), ""},
      {"a 0xFF in the name header",
       Level2Member("x\n", {std::string("\x01x\xff"
                                        "a"),
                            std::string("\x02sub\xff")}),
       ""},
      // The stub once made one file named "sub\f.txt".
      {"a UTF-16 name holding a '\\'",
       Level2Member("x\n", {name, std::string("\x44s\0u\0b\0\\\0f\0", 11)}), ""},
      {"a UTF-16 name climbing out by '\\'",
       Level2Member("x\n", {name, std::string("\x44.\0.\0\\\0f\0", 9)}), "\"..\" in name", true},
      // The stub once cut the name at the NUL where the archiver refused it; both take what
      // follows a NUL as the file's comment now, and make d/a.
      {"a NUL in the stored name beside a UTF-16 folder",
       Level2Member("x\n", {std::string("\x01"
                                        "x\\a\0b",
                                        6),
                            std::string("\x45"
                                        "d\0",
                                        3)}),
       ""},
      {"a wrong header CRC", Level2Member("hello\n", {std::string("\0\x01\x02", 3), name}),
       "damaged header: header CRC mismatch"},
      {"an unknown level", Level2Member("hello\n", {name}, 5),
       "damaged header: unknown header level 5"},
      {"an extended header past the end", Level2Member("hello\n", {name}, 2, 400),
       "damaged header: an extended header runs past the header's end"},
      {"a level 3 word size of 2", Level2Member("hello\n", {name}, 3),
       "damaged header: bad level 3 word size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    const std::string archive = c.archive + '\0';
    WriteFile(t / "X.LZH", archive);
    WriteSelfExtracting(t / "X.EXE", archive, true);
    fs::create_directories(t / "e");
    const Result e = RunProgram({LharcPath(), "x", "/m", "/c", "X.LZH", "e/"}, t.path());
    const Result stub = RunProgram({(t / "X.EXE"), "/m", "/c", "stub"}, t.path());
    const Result list = RunProgram({(t / "X.EXE"), "-l"}, t.path());
    const Result l = RunProgram({LharcPath(), "l", "X.LZH"}, t.path());
    EXPECT_TRUE(Contains(stub.err, c.err)) << stub.err;
    EXPECT_EQ(list.err.empty(), *c.err == '\0' || c.listed) << list.err;
#ifdef CORVANDELIX_SMALL_STUB
    const bool stubStops = *c.err != '\0' && !c.listed;
#else
    const bool stubStops = false;  // the fallback stub is the archiver's own e
#endif
    if (stubStops) {
      // A damaged header ends the small stub's run; the archiver names the same damage and goes
      // on (here to the end): status 1. It passes over the bytes the damage spoils, or, where
      // only the header's own check fails and its fields fit, reads the member as it stands.
      const bool asItStands = Contains(c.err, "header CRC mismatch");
      for (const Result* ours : {&e, &l}) {
        EXPECT_EQ(ours->status, 1) << ours->err;
        EXPECT_TRUE(Contains(ours->err, std::string("LHARC: byte 0: ") + c.err)) << ours->err;
        EXPECT_TRUE(Contains(ours->err, asItStands ? "; its member is read as it stands\n"
                                                   : " skipped: no member header\n"))
            << ours->err;
      }
      EXPECT_EQ(ReadTree(t / "e").size(), asItStands ? 1u : 0u);
      EXPECT_TRUE(ReadTree(t / "stub").empty());
      EXPECT_EQ(stub.status, 2);
      EXPECT_EQ(list.status, 2);
      continue;
    }
    EXPECT_EQ(ReadTree(t / "stub"), ReadTree(t / "e"));
    EXPECT_EQ(stub.status, e.status) << e.err << stub.err;
    EXPECT_EQ(stub.out, e.out);
    EXPECT_EQ(stub.err, e.err);
    EXPECT_EQ(list.status, l.status) << list.err;
    EXPECT_EQ(list.out.substr(list.out.find('\n')), l.out.substr(l.out.find('\n')));
    EXPECT_EQ(list.err, l.err);
  }
}

// A path longer than the small stub's buffers (twenty folders of 250 bytes) is refused: cut to
// fit, it would name another file.
TEST(SmallStub, ANameTooLongForItIsRefusedNotCut) {
#ifndef CORVANDELIX_SMALL_STUB
  // Its files would lie deeper than the test's own clean-up reaches.
  GTEST_SKIP() << "the archiver's own stub holds any name, as e does";
#endif
  std::string folders;
  for (int i = 0; i < 20; ++i) folders += std::string(250, 'd') + '\xFF';
  const std::string archive = Level2Member("x\n", {"\x01f.txt", "\x02" + folders}) + '\0';
  TempFolder t;
  WriteSelfExtracting(t / "X.EXE", archive, true);
  const Result stub = RunProgram({(t / "X.EXE"), "/m", "/c", "stub"}, t.path());
  EXPECT_EQ(stub.status, 1) << stub.err;
  EXPECT_TRUE(Contains(stub.err, "not extracted : name too long")) << stub.err;
  EXPECT_TRUE(Contains(LastLine(stub.out), "0 files melted, 0 skipped, 1 failed")) << stub.out;
  EXPECT_EQ(FilesBelow(t / "stub").size(), 0u);
}

// The overwrite question, answered from a pipe as e reads it: N keeps the file, Y replaces it.
TEST(SmallStub, AsksBeforeReplacingAsEDoes) {
  const std::string archive = Level0Archive({{"a.txt", "new\n", {}, {}, {}}});
  for (const char* answer : {"n\n", " Y\n", ""}) {
    SCOPED_TRACE(answer);
    TempFolder t;
    WriteFile(t / "X.LZH", archive);
    WriteSelfExtracting(t / "X.EXE", archive, false);
    Result runs[2];
    for (int i = 0; i < 2; ++i) {
      const fs::path into = t / (i == 0 ? "e" : "stub");
      WriteFile(into / "a.txt", "mine\n");
      SetAge(into / "a.txt", 0);
      runs[i] = i == 0 ? RunProgram({LharcPath(), "e", "../X.LZH"}, into, answer)
                       : RunProgram({(t / "X.EXE")}, into, answer);
      const bool yes = std::string(answer).find('Y') != std::string::npos;
      EXPECT_EQ(ReadFile(into / "a.txt"), yes ? "new\n" : "mine\n");
    }
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_TRUE(Contains(runs[1].out, "'a.txt' : Already exist. Overwrite? [Y/N/A/S] "))
        << runs[1].out;
  }
}

// Space first: a member that cannot fit is refused before a byte of it is written.
TEST(SmallStub, AMemberThatCannotFitIsRefusedBeforeAByte) {
  TempFolder tmp;
  SmallDisk disk(tmp / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(tmp / "src/zeros.bin", std::string(4 << 20, '\0'));
  ASSERT_EQ(Lharc({"a", "big", "src/zeros.bin"}, tmp.path()).status, 0);
  WriteSelfExtracting(tmp / "big.EXE", ReadFile(tmp / "big.LZH"), false);
  WriteFile(tmp / "disk/zeros.bin", "older\n");
  SetAge(tmp / "disk/zeros.bin", 0);
  const std::uint64_t before = disk.freeBlocks();
  Result melt = RunProgram({(tmp / "big.EXE"), "/m", "disk"}, tmp.path());
  EXPECT_EQ(melt.status, 2);
  EXPECT_EQ(melt.err, "LHARC: Disk full: zeros.bin (code 61)\n");
  EXPECT_FALSE(Contains(melt.out, "Melting : zeros.bin")) << melt.out;
  EXPECT_EQ(disk.freeBlocks(), before);
  EXPECT_EQ(ReadFile(tmp / "disk/zeros.bin"), "older\n");
}

// The stub goes into every self-extracting file: it stays under 128 KiB, its shared rules and
// all.
TEST(SmallStub, StaysWithin128KiB) {
#ifndef CORVANDELIX_SMALL_STUB
  GTEST_SKIP() << "the archiver's own stub is as large as the archiver";
#endif
  EXPECT_LE(fs::file_size(StubPath()), 128u * 1024);
}

// "s" tests the archive first, as t does: a damaged one makes no self-extracting file, and an
// existing one stays, without a question.
TEST(MakeSelfExtracting, ADamagedArchiveMakesNoFile) {
  const struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"a CRC error",
       Level0Archive({{"a.txt", "alpha\n", {}, {}, {}}, {"b.txt", "beta\n", {}, {}, 0x1234}})},
      {"a damaged second header", Level0Archive({{"a.txt", "alpha\n", {}, {}, {}}}, false) +
                                      std::string("\x20\x00", 2) +
                                      "not a member header at all, nor the end"},
      {"data cut short", Level0Archive({{"cut.txt", "short", 1000, 1000, {}}}, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    WriteFile(t / "X.LZH", c.archive);
    const Result made = Lharc({"s", "X"}, t.path());
    EXPECT_EQ(made.status, 1) << made.out << made.err;
    EXPECT_EQ(made.err, "LHARC: 'X.LZH' : damaged: X.EXE not made\n");
    EXPECT_FALSE(Contains(made.out, "Created")) << made.out;
    EXPECT_EQ(FilesBelow(t.path()), std::vector<std::string>{"X.LZH"});
    WriteFile(t / "X.EXE", "mine\n");
    const Result again = Lharc({"s", "X"}, t.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_FALSE(Contains(again.out, "Overwrite")) << again.out;
    EXPECT_EQ(ReadFile(t / "X.EXE"), "mine\n");
  }
  TempFolder t;
  WriteFile(t / "X.LZH", Level0Archive({{"a.txt", "alpha\n", {}, {}, {}}}));
  const Result made = Lharc({"s", "X"}, t.path());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(Contains(made.out, "Created : 'X.EXE'")) << made.out;
}

}  // namespace
}  // namespace lharc::test
