// Level 2 headers for names of every length up to 600 bytes, with and without the 64-bit sizes
// of a member over 4 GiB, never have a total size that is a multiple of 256 (readers would take
// its 0 low byte for the end of the archive), are not padded, and all read in 7-Zip and lhasa
// (and bsdtar, which reads the 64-bit sizes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "lzh_test_support.h"

namespace lzh_test {
namespace {

std::string NameOfLength(std::size_t length) {
  // Past 150 bytes the name gets a folder part, so both extended headers vary.
  if (length <= 150) return std::string(length, 'n');
  return std::string(length - 151, 'd') + "/" + std::string(150, 'n');
}

struct SizeCase {
  const char* name;
  std::uint64_t expected;  // the size the writer is told to expect
  bool wide;               // so the header carries 0x42
};

TEST(HeaderSize, NeverAMultipleOf256) {
  const SizeCase cases[] = {
      {"32-bit sizes", 0, false},
      {"64-bit sizes", std::uint64_t{5} << 30, true},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    Files files;
    for (std::size_t length = 1; length <= 600; ++length)
      files[NameOfLength(length)] = std::to_string(length);
    fs::path archive = dir / "names.lzh";
    WriteArchive(archive, files, lzh::PackMethod::Lh5, 1, c.expected);

    std::string bytes = ReadFile(archive);
    int fd = open(archive.c_str(), O_RDONLY);
    lzh::ArchiveReader reader(fd);
    int members = 0, withOwners = 0, withSizes = 0;
    while (auto h = reader.next()) {
      ++members;
      std::size_t at = static_cast<std::size_t>(h->headerOffset);
      std::size_t total = static_cast<std::size_t>(
          static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
      EXPECT_EQ(total, h->dataOffset - h->headerOffset) << h->path.size();
      EXPECT_NE(total % 256, 0u) << h->path.size();
      // The extended headers end exactly at the header's end: no padding byte.
      EXPECT_EQ(bytes[at + total - 2], '\0');
      EXPECT_EQ(bytes[at + total - 1], '\0');
      const std::string header = bytes.substr(at, total);
      if (total % 256 == 7) ++withOwners;
      // 0x42: 19 bytes, the packed and the original size in 64 bits each.
      if (header.find(std::string("\x13\x00\x42", 3)) != std::string::npos) ++withSizes;
      EXPECT_EQ(h->originalSize, std::to_string(h->path.size()).size()) << h->path;
    }
    close(fd);
    EXPECT_EQ(members, 600);
    EXPECT_GE(withOwners, 2);  // lengths whose plain header would have been 256 and 512 bytes
    EXPECT_EQ(withSizes, c.wide ? 600 : 0);

    const auto listed = RunProgram({"7z", "l", archive.string()}, dir.path());
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_TRUE(std::regex_search(listed.out, std::regex(R"(\b600 files)"))) << listed.out;
    for (const std::string peer : {"7z", "lhasa"}) {
      const auto tested = RunProgram({peer, "t", archive.string()}, dir.path());
      EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    }
    const auto bsdtar = RunProgram({"bsdtar", "-tf", archive.string()}, dir.path());
    EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
    EXPECT_EQ(std::count(bsdtar.out.begin(), bsdtar.out.end(), '\n'), 600) << bsdtar.out;
  }
}

}  // namespace
}  // namespace lzh_test
