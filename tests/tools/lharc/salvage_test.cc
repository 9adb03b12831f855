// Damaged and cut archives, made by hand: l, v, t, x and p go on at the next valid member header,
// report each damaged member and each stretch they pass over where it occurs, give up every
// intact member and end with status 1; a cut at the end is still a truncated archive (status 2)
// after l has listed what is there and t and x have done what the data holds.
#include <gtest/gtest.h>

#include <optional>

#include "test_support.h"

namespace lharc::test {
namespace {

// Three members of 1,200 bytes stored at level 0: each 29 bytes of header, then its data, so
// b.txt's header begins at 1,229 and c.txt's at 2,458.
const std::string kA(1200, 'a'), kB(1200, 'b'), kC(1200, 'c');
const RawMember kMemberA{"a.txt", kA, {}, {}, {}}, kMemberB{"b.txt", kB, {}, {}, {}},
    kMemberC{"c.txt", kC, {}, {}, {}};

std::string Alone(const RawMember& member) {
  return Level0Archive({member}, false);
}

// The member with its checksum (byte 1) wrong, and perhaps another of its bytes changed too.
std::string WithBadChecksum(const RawMember& member, std::optional<std::size_t> also = {}) {
  std::string bytes = Alone(member);
  bytes[1] = static_cast<char>(bytes[1] ^ 0x55);
  if (also) bytes[*also] = static_cast<char>(bytes[*also] ^ 0x01);
  return bytes;
}
constexpr std::size_t kPackedSizeByte = 7, kFirstDataByte = 29;

struct Case {
  const char* what;
  std::string archive;
  int status;           // of every command
  std::string members;  // what x made, and p printed, in order: a, b, c as kept
  std::string listed;   // what l and v list
  std::string xOutput;  // x's output and errors in the order written
  std::string listErr;  // l's error stream
};

class Salvage : public ::testing::Test {
 protected:
  static std::vector<Case> Cases() {
    const std::string a = Alone(kMemberA), b = Alone(kMemberB), c = Alone(kMemberC);
    RawMember cutB = kMemberB;
    cutB.data = kB.substr(0, 900);
    cutB.packedSize = 1200;
    cutB.originalSize = 1200;
    cutB.crc = CrcOf(kB);
    const std::string junk(700, 'j');
    // 70,018 bytes of the first bytes of level 2 headers without a CRC, each claiming the
    // largest header: every one a header in form, none of them fitting the archive, past the
    // scan's chunks of 64 KiB.
    std::string headerLike;
    for (int i = 0; i < 2693; ++i) {
      headerLike += std::string("\xff\xff-lh5-", 7) + std::string(8, '\x10') +
                    std::string(4, '\0') + "\x20\x02" + std::string("\0\0U\x05\0", 5);
    }
    return {
        // Its sizes no longer fit: its data would end a byte into c.txt's header.
        {"a damaged header in the middle",
         a + WithBadChecksum(kMemberB, kPackedSizeByte) + c + '\0', 1, "ac", "ac",
         "Melting : a.txt Melted\n"
         "LHARC: byte 1,229: damaged header: checksum mismatch\n"
         "LHARC: bytes 1,229-2,457 skipped: no member header\n"
         "Melting : c.txt Melted\n"
         "2 files melted, 0 skipped, 1 failed: bytes 1,229-2,457 (no member header)\n",
         "LHARC: byte 1,229: damaged header: checksum mismatch\n"
         "LHARC: bytes 1,229-2,457 skipped: no member header\n"},
        // A header that only fails its own check, its fields fitting the archive exactly, is
        // read as it stands; its data's CRC still tells whether its member is whole.
        {"a header failing its checksum, its fields fitting",
         a + WithBadChecksum(kMemberB) + c + '\0', 1, "abc", "abc",
         "Melting : a.txt Melted\n"
         "LHARC: byte 1,229: damaged header: checksum mismatch; its member is read as it stands\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "3 files melted, 0 skipped, 0 failed\n",
         "LHARC: byte 1,229: damaged header: checksum mismatch; its member is read as it stands\n"},
        {"a header failing its checksum, its data damaged too",
         a + WithBadChecksum(kMemberB, kFirstDataByte) + c + '\0', 1, "ac", "abc",
         "Melting : a.txt Melted\n"
         "LHARC: byte 1,229: damaged header: checksum mismatch; its member is read as it stands\n"
         "Melting : b.txt CRC err\n"
         "Melting : c.txt Melted\n"
         "2 files melted, 0 skipped, 1 failed: b.txt (CRC err)\n",
         "LHARC: byte 1,229: damaged header: checksum mismatch; its member is read as it stands\n"},
        {"a damaged first header", WithBadChecksum(kMemberA, kPackedSizeByte) + b + c + '\0', 1,
         "bc", "bc",
         "LHARC: byte 0: damaged header: checksum mismatch\n"
         "LHARC: bytes 0-1,228 skipped: no member header\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "2 files melted, 0 skipped, 1 failed: bytes 0-1,228 (no member header)\n",
         "LHARC: byte 0: damaged header: checksum mismatch\n"
         "LHARC: bytes 0-1,228 skipped: no member header\n"},
        {"a first header failing its checksum, its fields fitting",
         WithBadChecksum(kMemberA) + b + c + '\0', 1, "abc", "abc",
         "LHARC: byte 0: damaged header: checksum mismatch; its member is read as it stands\n"
         "Melting : a.txt Melted\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "3 files melted, 0 skipped, 0 failed\n",
         "LHARC: byte 0: damaged header: checksum mismatch; its member is read as it stands\n"},
        {"a level 2 header with a wrong header CRC, its fields fitting",
         a +
             Level2Member(kB, {std::string("\0\x01\x02", 3),
                               "\x01"
                               "b.txt"}) +
             c + '\0',
         1, "abc", "abc",
         "Melting : a.txt Melted\n"
         "LHARC: byte 1,229: damaged header: header CRC mismatch; its member is read as it stands\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "3 files melted, 0 skipped, 0 failed\n",
         "LHARC: byte 1,229: damaged header: header CRC mismatch; its member is read as it "
         "stands\n"},
        {"garbage between members", a + junk + b + c + '\0', 1, "abc", "abc",
         "Melting : a.txt Melted\n"
         "LHARC: bytes 1,229-1,928 skipped: no member header\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "3 files melted, 0 skipped, 1 failed: bytes 1,229-1,928 (no member header)\n",
         "LHARC: bytes 1,229-1,928 skipped: no member header\n"},
        {"header-like junk between members", a + headerLike + b + c + '\0', 1, "abc", "abc",
         "Melting : a.txt Melted\n"
         "LHARC: bytes 1,229-71,246 skipped: no member header\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "3 files melted, 0 skipped, 1 failed: bytes 1,229-71,246 (no member header)\n",
         "LHARC: bytes 1,229-71,246 skipped: no member header\n"},
        {"garbage after the last member", a + b + c + junk, 1, "abc", "abc",
         "Melting : a.txt Melted\n"
         "Melting : b.txt Melted\n"
         "Melting : c.txt Melted\n"
         "LHARC: bytes 3,687-4,386 skipped: no member header\n"
         "3 files melted, 0 skipped, 1 failed: bytes 3,687-4,386 (no member header)\n",
         "LHARC: bytes 3,687-4,386 skipped: no member header\n"},
        // 300 bytes of b.txt's data are gone: c.txt's header begins where b.txt's header says
        // its data goes on.
        {"data cut in the middle member", a + Alone(cutB) + c + '\0', 1, "ac", "abc",
         "Melting : a.txt Melted\n"
         "Melting : b.txt CRC err\n"
         "Melting : c.txt Melted\n"
         "2 files melted, 0 skipped, 1 failed: b.txt (CRC err)\n",
         "LHARC: 'b.txt' : its data is cut short at byte 2,158 by the next member header\n"},
        {"a truncated last member", a + b + c.substr(0, 529), 2, "ab", "abc",
         "Melting : a.txt Melted\n"
         "Melting : b.txt Melted\n"
         "LHARC: damaged or not an LZH archive : truncated archive: the data of c.txt is cut "
         "short\n",
         "LHARC: 'X.LZH' : truncated archive: the data of c.txt is cut short\n"},
        {"a header cut at the end", a + b + c.substr(0, 15), 2, "ab", "ab",
         "Melting : a.txt Melted\n"
         "Melting : b.txt Melted\n"
         "LHARC: damaged or not an LZH archive : truncated archive: a member header is cut "
         "short\n",
         "LHARC: 'X.LZH' : truncated archive: a member header is cut short\n"},
    };
  }

  static std::string Data(char member) { return member == 'a' ? kA : member == 'b' ? kB : kC; }

  TempFolder t_;
};

TEST_F(Salvage, EveryIntactMemberComesOutAndEachStretchPassedOverIsReported) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(t_ / "out");
    WriteFile(t_ / "X.LZH", c.archive);
    testing_support::Program x{{LharcPath(), "x", "X.LZH", "out/"}, t_.path()};
    x.errorsWithOutput = true;
    const Result melted = RunProgram(x);
    EXPECT_EQ(melted.status, c.status);
    EXPECT_EQ(melted.out, c.xOutput);
    Tree expected;
    std::string printed;
    for (const char member : c.members) {
      expected[std::string(1, member) + ".txt"] = Data(member);
      printed += Data(member);
    }
    EXPECT_EQ(ReadTree(t_ / "out"), expected);

    const Result test = Lharc({"t", "X.LZH"}, t_.path());
    EXPECT_EQ(test.status, c.status) << test.out << test.err;
    // Behind a stub, offsets are still counted from the archive's start.
    WriteSelfExtracting(t_ / "X.EXE", c.archive, false);
    const Result behind = Lharc({"t", "X.EXE"}, t_.path());
    EXPECT_EQ(behind.status, test.status);
    EXPECT_EQ(behind.out, test.out);
    EXPECT_EQ(behind.err, test.err);
    const Result print = Lharc({"p", "X.LZH"}, t_.path());
    EXPECT_EQ(print.status, c.status) << print.err;
    // A damaged member's bytes are printed as they are decoded: around them, every intact one.
    std::size_t from = 0;
    for (const char member : c.members) {
      from = print.out.find(Data(member), from);
      ASSERT_NE(from, std::string::npos) << member;
    }
    if (!Contains(c.xOutput, "CRC err")) {
      EXPECT_EQ(print.out, printed);
    }
    // t and p report what x reports, in the same words.
    for (const Result* run : {&test, &print}) {
      for (std::size_t at = 0; at < c.xOutput.size();) {
        const std::size_t end = c.xOutput.find('\n', at) + 1;
        const std::string line = c.xOutput.substr(at, end - at);
        if (line.rfind("LHARC: byte", 0) == 0) {
          EXPECT_TRUE(Contains(run->err, line)) << run->err;
        }
        at = end;
      }
    }
  }
}

// l and v list every member whose header is whole, the stretches passed over between them, the
// totals of what they listed, then the cut of a truncated archive.
TEST_F(Salvage, TheListingShowsEveryMemberWithAWholeHeader) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    WriteFile(t_ / "X.LZH", c.archive);
    for (const char* word : {"l", "v"}) {
      const Result list = Lharc({word, "X.LZH"}, t_.path());
      EXPECT_EQ(list.status, c.status) << word;
      EXPECT_EQ(list.err, c.listErr) << word;
      std::string listed;
      for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        if (Contains(list.out, name)) listed += name[0];
      }
      EXPECT_EQ(listed, c.listed) << word << "\n" << list.out;
      EXPECT_TRUE(Contains(list.out, std::to_string(listed.size()) + " files")) << list.out;
    }
  }
}

// Passing over damage is for reading: a command that would write the archive anew, or make a
// self-extracting file of it, would keep only what the walk found. They refuse it, unchanged.
TEST_F(Salvage, TheWritingCommandsStillRefuseDamage) {
  WriteFile(t_ / "new.txt", "new\n");
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    WriteFile(t_ / "X.LZH", c.archive);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"a", "X.LZH", "new.txt"}, {"d", "X.LZH", "a.txt"}}) {
      const Result run = Lharc(words, t_.path());
      EXPECT_EQ(run.status, 2) << words[0] << "\n" << run.out << run.err;
      EXPECT_TRUE(Contains(run.err, "not an LZH archive, or damaged")) << run.err;
      EXPECT_EQ(ReadFile(t_ / "X.LZH"), c.archive) << words[0];
    }
    const Result sfx = Lharc({"s", "X.LZH"}, t_.path());
    EXPECT_NE(sfx.status, 0) << sfx.out << sfx.err;
    EXPECT_FALSE(fs::exists(t_ / "X.EXE"));
  }
}

}  // namespace
}  // namespace lharc::test
