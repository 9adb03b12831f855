// The sample corpus (support/lzh_samples.h): archives of jlha's library and our own at every
// method and header level list and extract with every CRC good; the hostile and damaged ones
// are reported as they are (raw names, link targets) or fail with lzh::Error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "lzh_test_support.h"

namespace lzh_test {
namespace {

TEST(Samples, EveryMemberExtractsWithGoodCrc) {
  TempFolder dir;
  const auto samples = WriteSamples(dir.path());
  std::set<std::string> methods;
  std::set<int> levels;
  std::set<std::uint64_t> sizes;
  for (const fs::path& archive : samples.whole) {
    SCOPED_TRACE(archive.filename().string());
    int fd = open(archive.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    lzh::ArchiveReader reader(fd);
    int members = 0;
    try {
      while (auto h = reader.next()) {
        ++members;
        methods.insert(h->method);
        levels.insert(h->level);
        sizes.insert(h->originalSize);
        std::uint64_t length = 0;
        bool good = reader.extractTo([&](std::span<const std::byte> b) { length += b.size(); });
        EXPECT_TRUE(good) << h->path;
        EXPECT_EQ(length, h->originalSize) << h->path;
      }
    } catch (const lzh::Error& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_GT(members, 0);
    close(fd);
  }
  EXPECT_EQ(levels, (std::set<int>{0, 1, 2}));
  for (const auto& [name, bytes] : testing_support::LzhSampleFiles())
    EXPECT_TRUE(sizes.count(bytes.size())) << name;
  for (const char* m : {"-lh0-", "-lh5-", "-lh6-", "-lh7-", "-lz4-", "-lhd-"})
    EXPECT_TRUE(methods.count(m)) << m;
  if (!samples.withoutJlha.empty()) GTEST_SKIP() << samples.withoutJlha;
  for (const char* m : {"-lh1-", "-lh4-", "-lzs-", "-lz5-"}) EXPECT_TRUE(methods.count(m)) << m;
}

// What the reader reports of each hostile sample's first member, so that its caller can refuse
// it.
TEST(Samples, HostileMembersAreReportedRaw) {
  TempFolder dir;
  for (const auto& s : WriteSamples(dir.path()).hostile) {
    SCOPED_TRACE(s.archive.filename().string());
    int fd = open(s.archive.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    lzh::ArchiveReader reader(fd);
    auto h = reader.next();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->path, s.path);
    EXPECT_EQ(h->symlinkTarget, s.target);
    EXPECT_FALSE(s.target && h->isDirectory);
    while (reader.next()) reader.extractTo([](std::span<const std::byte>) {});
    close(fd);
  }
}

TEST(Samples, TruncatedArchiveFails) {
  TempFolder dir;
  int fd = open(WriteSamples(dir.path()).truncated.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lzh::ArchiveReader reader(fd);
  EXPECT_THROW(
      {
        while (reader.next()) reader.extractTo([](std::span<const std::byte>) {});
      },
      lzh::Error);
  close(fd);
}

}  // namespace
}  // namespace lzh_test
