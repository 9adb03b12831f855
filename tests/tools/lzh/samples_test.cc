// Real archives from other systems list and extract with every CRC good; the hostile and
// damaged ones are reported as they are (raw names, link targets) or fail with lzh::Error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "lzh_test_support.h"

namespace lzh_test {
namespace {

TEST(Samples, EveryMemberExtractsWithGoodCrc) {
  fs::path samples = SamplesDir();
  ASSERT_TRUE(fs::is_directory(samples)) << samples;
  int archives = 0;
  std::set<std::string> methods;
  std::set<int> levels;
  for (const auto& entry : fs::recursive_directory_iterator(samples)) {
    std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".lzh" && ext != ".lzs")) continue;
    if (entry.path().parent_path().filename() == "regression") continue;
    ++archives;
    int fd = open(entry.path().c_str(), O_RDONLY);
    lzh::ArchiveReader reader(fd);
    int members = 0;
    try {
      while (auto h = reader.next()) {
        ++members;
        methods.insert(h->method);
        levels.insert(h->level);
        std::uint64_t length = 0;
        bool good = reader.extractTo([&](std::span<const std::byte> b) { length += b.size(); });
        EXPECT_TRUE(good) << entry.path() << ": " << h->path;
        EXPECT_EQ(length, h->originalSize) << entry.path() << ": " << h->path;
      }
    } catch (const lzh::Error& e) {
      ADD_FAILURE() << entry.path() << ": " << e.what();
    }
    EXPECT_GT(members, 0) << entry.path();
    close(fd);
  }
  EXPECT_GT(archives, 50);
  // The samples' README: these methods and levels occur.
  for (const char* m : {"-lh0-", "-lh1-", "-lh5-", "-lh6-", "-lh7-", "-lz4-", "-lz5-"})
    EXPECT_TRUE(methods.count(m)) << m;
  EXPECT_EQ(levels, (std::set<int>{0, 1, 2}));
}

// What the reader must report of each hostile sample so that its caller can refuse it.
struct HostileSample {
  const char* file;
  const char* path;    // of the first member, after separators are normalised
  const char* target;  // its link target, or nullptr
};

const HostileSample kHostileSamples[] = {
    {"abspath.lzh", "/tmp/absolute_path.txt", nullptr},
    {"badterm.lzh", "/tmp/\x1b]2;malicious\x07\n", nullptr},
    {"dotdot.lzh", "../evil1.txt", nullptr},
    {"symlink1.lzh", "foo.txt", "bar.txt"},
    {"symlink2.lzh", "etc", "../../etc"},
    {"symlink3.lzh", "etc", "/tmp"},
    {"unix114i_h0_symlink.lzh", "symlink", "target"},
    {"unix114i_h1_symlink.lzh", "symlink", "target"},
    {"unix114i_h1_symlink2.lzh", "symlink", "path/to/target"},
    {"unix114i_h1_symlink3.lzh", "subdir/symlink", "/absolute/path"},
    {"unix114i_h2_symlink.lzh", "symlink", "target"},
    {"unix114i_h2_symlink2.lzh", "symlink", "path/to/target"},
    {"unix114i_h2_symlink3.lzh", "subdir/symlink", "/absolute/path"},
};

TEST(Samples, HostileMembersAreReportedRaw) {
  fs::path samples = SamplesDir();
  ASSERT_TRUE(fs::is_directory(samples)) << samples;
  for (const HostileSample& s : kHostileSamples) {
    int fd = open((samples / "regression" / s.file).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << s.file;
    lzh::ArchiveReader reader(fd);
    auto h = reader.next();
    ASSERT_TRUE(h) << s.file;
    EXPECT_EQ(h->path, s.path) << s.file;
    if (s.target) {
      EXPECT_EQ(h->symlinkTarget, std::optional<std::string>(s.target)) << s.file;
      EXPECT_FALSE(h->isDirectory) << s.file;
    } else {
      EXPECT_FALSE(h->symlinkTarget) << s.file;
    }
    while (reader.next()) reader.extractTo([](std::span<const std::byte>) {});
    close(fd);
  }
}

TEST(Samples, TruncatedArchiveFails) {
  fs::path samples = SamplesDir();
  ASSERT_TRUE(fs::is_directory(samples)) << samples;
  int fd = open((samples / "regression/truncated.lzh").c_str(), O_RDONLY);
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
