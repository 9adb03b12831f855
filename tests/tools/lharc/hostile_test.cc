// Damaged and hostile archives, made here and in the sample corpus (support/lzh_samples.h), and
// every whole archive of that corpus: nothing is written outside the target folder, no raw
// escape byte reaches the terminal, and the status says what happened.
#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

namespace lharc::test {
namespace {

struct HostileCase {
  const char* what;
  std::vector<RawMember> members;
  bool endMark;
};

// The box holds the target folder "out" and a file "outside"; after extraction the box must
// hold nothing new outside "out".
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(box_ / "out");
    WriteFile(box_ / "outside", "keep\n");
  }
  std::vector<std::string> outsideOut() {
    std::vector<std::string> names;
    for (const auto& name : FilesBelow(box_.path())) {
      if (name != "out" && name.rfind("out/", 0) != 0) names.push_back(name);
    }
    return names;
  }
  void expectRefused(const std::string& what, const fs::path& archive) {
    for (const char* command : {"l", "t"}) {
      Result result = RunProgram({LharcPath(), command, archive.string()}, box_.path());
      EXPECT_LT(result.status, 3) << what << " " << command;
      EXPECT_FALSE(HasControlBytes(result.out)) << what << " " << command;
      EXPECT_FALSE(HasControlBytes(result.err)) << what << " " << command;
    }
    Result result =
        RunProgram({LharcPath(), "e", "/x", "/m", "/c", archive.string(), "out/"}, box_.path());
    EXPECT_NE(result.status, 0) << what << "\n" << result.out << result.err;
    EXPECT_LT(result.status, 3) << what;
    EXPECT_FALSE(HasControlBytes(result.out)) << what << "\n" << result.out;
    EXPECT_FALSE(HasControlBytes(result.err)) << what << "\n" << result.err;
    EXPECT_EQ(outsideOut(), std::vector<std::string>{"outside"}) << what;
    EXPECT_EQ(ReadFile(box_ / "outside"), "keep\n") << what;
    for (const auto& name : FilesBelow(box_ / "out")) {
      EXPECT_EQ(name.find(".lharc-"), std::string::npos) << what << ": left " << name;
    }
  }
  TempFolder box_;
  TempFolder work_;
};

TEST_F(Hostile, MadeHere) {
  const std::string escape_name = "\x1b]2;owned\x07\x1b[31m.txt";
  const HostileCase cases[] = {
      {"traversal", {{"..\\outside", "evil\n", {}, {}, {}}}, true},
      {"deep traversal", {{"a\\..\\..\\outside", "evil\n", {}, {}, {}}}, true},
      {"escape sequence", {{escape_name, "evil\n", {}, {}, {}}}, true},
      {"CRC mismatch", {{"crc.txt", "good bytes\n", {}, {}, 0x1234}}, true},
      {"truncated data", {{"cut.txt", "short", 1000, 1000, {}}}, false},
      {"claims 4 GB", {{"huge.bin", "tiny", 0xffffffffu, 0xffffffffu, {}}}, false},
  };
  for (const auto& c : cases) {
    fs::path archive = work_ / "hostile.lzh";
    WriteFile(archive, Level0Archive(c.members, c.endMark));
    expectRefused(c.what, archive);
    EXPECT_FALSE(fs::exists("/tmp/lharc-absolute-test")) << c.what;
    EXPECT_FALSE(fs::exists(box_ / "out/crc.txt")) << c.what;
    EXPECT_FALSE(fs::exists(box_ / "out/cut.txt")) << c.what;
  }
}

// LHMelt, MacLHA and Tascal store "/subdir/x.txt": the root is dropped, with a line saying so,
// and the member made inside the target, as tar does; status 0.
TEST_F(Hostile, AbsoluteNamesAreMadeInsideTheTarget) {
  const struct Case {
    const char* stored;
    const char* made;  // below out/, with /x
    const char* line;
  } cases[] = {
      {"/tmp/lharc-absolute-test", "tmp/lharc-absolute-test",
       "LHARC: '/tmp/lharc-absolute-test' : leading '/' removed\n"},
      {"\\subdir\\x.txt", "subdir/x.txt", "LHARC: '/subdir/x.txt' : leading '/' removed\n"},
      {"C:\\dir\\x.txt", "dir/x.txt", "LHARC: 'C:/dir/x.txt' : leading 'C:/' removed\n"},
      {"C:outside", "outside", "LHARC: 'C:outside' : leading 'C:' removed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::remove_all(box_ / "out");
    fs::create_directories(box_ / "out");
    fs::path archive = work_ / "absolute.lzh";
    WriteFile(archive, Level0Archive({{c.stored, "inside\n", {}, {}, {}}}));
    Result result = RunProgram({LharcPath(), "x", archive.string(), "out/"}, box_.path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, c.line);
    EXPECT_EQ(FilesBelow(box_ / "out").back(), c.made);
    EXPECT_EQ(ReadFile(fs::path(box_ / "out") / c.made), "inside\n");
    EXPECT_FALSE(fs::exists("/tmp/lharc-absolute-test"));
    EXPECT_EQ(ReadFile(box_ / "outside"), "keep\n");
  }
}

TEST_F(Hostile, ExistingLinksInTheTargetAreNeverWrittenThrough) {
  fs::create_directories(box_ / "elsewhere");
  fs::create_symlink(box_ / "elsewhere", box_ / "out/sneaky");
  fs::create_symlink(box_ / "outside", box_ / "out/target.txt");
  fs::path archive = work_ / "links.lzh";
  WriteFile(archive, Level0Archive({{"sneaky\\x.txt", "evil\n", {}, {}, {}},
                                    {"target.txt", "evil\n", {}, {}, {}}}));
  Result result =
      RunProgram({LharcPath(), "e", "/x", "/m", "/c", archive.string(), "out/"}, box_.path());
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_TRUE(Contains(result.err, "sneaky")) << result.err;
  EXPECT_TRUE(Contains(result.err, "target.txt")) << result.err;
  EXPECT_TRUE(FilesBelow(box_ / "elsewhere").empty());
  EXPECT_EQ(ReadFile(box_ / "outside"), "keep\n");
}

TEST_F(Hostile, CrcErrorLeavesNoFileAndSaysSo) {
  fs::path archive = work_ / "crc.lzh";
  WriteFile(archive, Level0Archive({{"crc.txt", "good bytes\n", {}, {}, 0x1234},
                                    {"fine.txt", "fine\n", {}, {}, {}}}));
  Result melt = RunProgram({LharcPath(), "e", archive.string(), "out/"}, box_.path());
  EXPECT_EQ(melt.status, 1);
  EXPECT_TRUE(Contains(melt.out, "Melting : crc.txt CRC err")) << melt.out;
  EXPECT_TRUE(Contains(melt.out, "Melting : fine.txt Melted")) << melt.out;
  EXPECT_EQ(FilesBelow(box_ / "out"), std::vector<std::string>{"fine.txt"});
  Result test = RunProgram({LharcPath(), "t", archive.string()}, box_.path());
  EXPECT_EQ(test.status, 1);
  EXPECT_TRUE(Contains(test.out, "Testing : crc.txt CRC err")) << test.out;
}

// A member whose packed data is all there but whose codes run past its end is damaged, and
// says so; only an archive that ends inside a member's data is a truncated one.
TEST_F(Hostile, PackedDataThatRunsOutIsDamageNotATruncatedArchive) {
  std::string original;
  for (int i = 0; i < 2000; ++i) original += "line " + std::to_string(i * 7919 % 1000) + "\n";
  WriteFile(work_ / "text.txt", original);
  ASSERT_EQ(RunProgram({LharcPath(), "a", "A", "text.txt"}, work_.path()).status, 0);
  // Level 2: the header's length in its first two bytes, the packed size at offset 7.
  const std::string made = ReadFile(work_ / "A.LZH");
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(made[i]));
  };
  const std::uint32_t header = byte(0) | byte(1) << 8;
  const std::uint32_t packed = byte(7) | byte(8) << 8 | byte(9) << 16 | byte(10) << 24;
  ASSERT_EQ(made.substr(2, 5), "-lh5-");
  const std::string cut = made.substr(header, packed - 16);
  const RawMember short_codes{
      "cut.txt", cut, {}, static_cast<std::uint32_t>(original.size()), CrcOf(original), "-lh5-"};
  RawMember cut_archive = short_codes;
  cut_archive.packedSize = packed;
  const struct Case {
    const char* what;
    std::string archive;
    int status;
    const char* err;
  } cases[] = {
      {"codes that run out", Level0Archive({short_codes, {"fine.txt", "fine\n", {}, {}, {}}}), 1,
       "LHARC: 'cut.txt' : damaged data in cut.txt: the codes run past the end of the packed "
       "data\n"},
      {"an archive that ends inside the data", Level0Archive({cut_archive}, false), 2,
       "truncated archive: the data of cut.txt is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(work_ / "X.LZH", c.archive);
    WriteSelfExtracting(work_ / "X.EXE", c.archive, false);
    for (const auto& argv : std::vector<std::vector<std::string>>{{LharcPath(), "t", "X.LZH"},
                                                                  {work_ / "X.EXE", "-t"}}) {
      const Result test = RunProgram(argv, work_.path());
      EXPECT_EQ(test.status, c.status) << test.out << test.err;
      EXPECT_TRUE(Contains(test.err, c.err)) << test.err;
      if (c.status == 1) {
        EXPECT_FALSE(Contains(test.err, "truncated")) << test.err;
        EXPECT_EQ(LastLine(test.out), "2 files tested, 1 failed: cut.txt (CRC err)");
      }
    }
  }
}

// What the hostile samples hold stays inside the target when it can (an absolute name made
// inside, as tar makes one, and links that point inside); the rest is refused, as is the
// truncated sample.
TEST_F(Hostile, SamplesStayInsideOrAreRefused) {
  const auto samples = WriteSamples(work_.path());
  for (const auto& sample : samples.hostile) {
    const std::string what = sample.archive.filename().string();
    if (sample.made) {
      SCOPED_TRACE(what);
      Result result = RunProgram({LharcPath(), "x", sample.archive.string(), "out/"}, box_.path());
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(FilesBelow(box_ / "out").back(), *sample.made) << result.err;
      EXPECT_EQ(outsideOut(), std::vector<std::string>{"outside"});
    } else {
      expectRefused(what, sample.archive);
    }
    fs::remove_all(box_ / "out");
    fs::create_directories(box_ / "out");
  }
  expectRefused("truncated", samples.truncated);
}

TEST(Samples, EveryWholeArchiveListsTestsAndExtracts) {
  TempFolder dir;
  const auto samples = WriteSamples(dir.path());
  for (const fs::path& archive : samples.whole) {
    SCOPED_TRACE(fs::relative(archive, dir.path()).string());
    TempFolder out;
    Result list = RunProgram({LharcPath(), "l", archive.string()}, out.path());
    EXPECT_EQ(list.status, 0) << list.err;
    Result test = RunProgram({LharcPath(), "t", archive.string()}, out.path());
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_FALSE(Contains(test.out, "CRC err"));
    Result melt = RunProgram({LharcPath(), "e", "/x", archive.string()}, out.path());
    EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
  }
  if (!samples.withoutJlha.empty()) GTEST_SKIP() << samples.withoutJlha;
}

// Archives written by LHARC, read back by other LZH programs, byte for byte.
TEST(Interoperability, LhasaAndSevenZipExtractWhatLharcWrites) {
  TempFolder tmp;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"one", "x"},
      {"text.txt", std::string(100000, 'a') + "tail"},
      {"random.bin", RandomBytes(70000, 11)},
      {"sub/lower case name.txt", "inner\n"},
  };
  std::vector<std::string> words{"a", "/x", "arc"};
  for (const auto& [name, bytes] : files) {
    WriteFile(tmp / ("src/" + name), bytes);
    words.push_back("src/" + name);
  }
  ASSERT_EQ(Lharc(words, tmp.path()).status, 0);
  struct Peer {
    const char* program;
    std::vector<std::string> args;  // the archive path follows, then nothing
  };
  const std::pair<std::string, std::vector<std::string>> peers[] = {
      {"/usr/bin/lhasa", {"/usr/bin/lhasa", "xw=" + (tmp / "lhasa")}},
      {"/usr/bin/7z", {"/usr/bin/7z", "x", "-y", "-o" + (tmp / "7z")}},
  };
  for (const auto& [program, args] : peers) {
    if (!fs::exists(program)) continue;
    std::vector<std::string> argv = args;
    argv.push_back((tmp / "arc.LZH"));
    Result result = RunProgram(argv, tmp.path());
    EXPECT_EQ(result.status, 0) << program << "\n" << result.out << result.err;
    fs::path root = tmp / (program == "/usr/bin/lhasa" ? "lhasa" : "7z");
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(ReadFile(root / "src" / name), bytes) << program << " " << name;
    }
  }
}

}  // namespace
}  // namespace lharc::test
