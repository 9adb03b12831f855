// Archives the library writes (-lh5-, -lh6-, -lh7-) extract bit for bit with our reader, lhasa,
// 7-Zip and jlha (the -lh5- corpus with unar too); archives jlha writes (header levels 0-2, methods
// lh0, lh5-lh7) extract bit for bit with our reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "lzh_test_support.h"

namespace lzh_test {
namespace {

class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempFolder;
    files_ = new Files(Corpus(true));
    WriteArchive(*dir_ / "ours.lzh", *files_);
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
  }
  static TempFolder* dir_;
  static Files* files_;
};

TempFolder* RoundTrip::dir_ = nullptr;
Files* RoundTrip::files_ = nullptr;

TEST_F(RoundTrip, OurReaderReadsWhatWeWrite) {
  bool crcGood = false;
  Files extracted = ExtractArchive(*dir_ / "ours.lzh", &crcGood);
  EXPECT_TRUE(crcGood);
  EXPECT_TRUE(extracted == *files_);
}

TEST_F(RoundTrip, MembersArePackedOrStored) {
  int fd = open((*dir_ / "ours.lzh").c_str(), O_RDONLY);
  lzh::ArchiveReader reader(fd);
  // Source: the corpus; random data cannot shrink, text must.
  while (auto h = reader.next()) {
    EXPECT_EQ(h->level, 2);
    EXPECT_EQ(h->osId, 'U');
    EXPECT_TRUE(h->unixMode.has_value());
    EXPECT_EQ(h->modified, 1700000000);
    if (h->path.ends_with(".bin") && h->path.find("random") != std::string::npos) {
      EXPECT_EQ(h->method, "-lh0-") << h->path;
      EXPECT_EQ(h->packedSize, h->originalSize);
    } else if (h->originalSize > 100) {
      EXPECT_EQ(h->method, "-lh5-") << h->path;
      EXPECT_LT(h->packedSize, h->originalSize);
    }
  }
  close(fd);
}

// The reader asks its source for little: members small enough share one read (header and
// data), and walking the headers of large members reads about a page per member, whatever
// their size.
TEST(ReadAhead, SmallMembersShareAReadAndLargeOnesCostAPage) {
  struct Case {
    const char* name;
    std::size_t members;
    std::size_t size;
    bool extract;
    std::size_t maxReads;
    std::uint64_t maxBytes;
  };
  const Case cases[] = {
      {"200 small, extracted", 200, 300, true, 4, 1 << 19},
      {"8 of 1 MB, headers only", 8, 1 << 20, false, 2 * 8 + 2, 8 * 3 * 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files;
    for (std::size_t i = 0; i < c.members; ++i) {
      files["m" + std::to_string(1000 + i) + ".bin"] =
          RandomBytes(c.size, static_cast<unsigned>(i));
    }
    TempFolder dir;
    WriteArchive(dir / "a.lzh", files);
    int fd = open((dir / "a.lzh").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    lzh::PositionalSource file = lzh::SourceOfFd(fd);
    std::size_t reads = 0;
    std::uint64_t bytes = 0;
    lzh::ArchiveReader reader([&](std::uint64_t offset, std::span<std::byte> out) {
      ++reads;
      std::size_t got = file(offset, out);
      bytes += got;
      return got;
    });
    Files read;
    while (auto h = reader.next()) {
      std::string& data = read[h->path];
      if (!c.extract) continue;
      EXPECT_TRUE(reader.extractTo([&](std::span<const std::byte> chunk) {
        data.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      }));
      EXPECT_TRUE(data == files[h->path]) << h->path;
    }
    close(fd);
    EXPECT_EQ(read.size(), files.size());
    EXPECT_LE(reads, c.maxReads);
    EXPECT_LE(bytes, c.maxBytes);
  }
}

struct Peer {
  const char* program;
  std::vector<std::string> (*extract)(const std::string& archive, const std::string& into);
};

const Peer kPeers[] = {
    {"lhasa",
     [](const std::string& a, const std::string& into) {
       return std::vector<std::string>{"lhasa", "-xw=" + into, a};
     }},
    {"7z",
     [](const std::string& a, const std::string& into) {
       return std::vector<std::string>{"7z", "x", "-y", "-o" + into, a};
     }},
    {"unar", [](const std::string& a, const std::string& into) { return UnarExtract(a, into); }},
};

TEST_F(RoundTrip, PeersExtractWhatWeWrite) {
  for (const Peer& peer : kPeers) {
    if (!HaveProgram(peer.program)) {
      ADD_FAILURE() << peer.program << " is not installed";
      continue;
    }
    fs::path into = *dir_ / (std::string("out_") + peer.program);
    fs::create_directories(into);
    const auto run = RunProgram(peer.extract((*dir_ / "ours.lzh"), into.string()), into);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    Files extracted = ReadTree(into);
    EXPECT_EQ(extracted.size(), files_->size()) << peer.program;
    for (const auto& [name, bytes] : *files_)
      EXPECT_TRUE(extracted.count(name) && extracted[name] == bytes)
          << peer.program << ": " << name;
  }
}

// The larger windows: each method's archive of the corpus, plus data that repeats from farther
// back than the smaller windows reach, read by us and by every peer.
struct WindowCase {
  lzh::PackMethod method;
  const char* name;
  std::size_t repeatAt;  // a distance only this window reaches
};

const WindowCase kWindowCases[] = {
    {lzh::PackMethod::Lh6, "-lh6-", 30000},
    {lzh::PackMethod::Lh7, "-lh7-", 60000},
};

TEST(LargerWindows, PeersExtractWhatWeWrite) {
  for (const WindowCase& c : kWindowCases) {
    TempFolder dir;
    Files files = Corpus(false);
    std::string block = RandomBytes(c.repeatAt, 3);
    files["far_repeat.bin"] = block + block;
    fs::path archive = dir / "ours.lzh";
    WriteArchive(archive, files, c.method);

    lzh::ArchiveReader reader(open(archive.c_str(), O_RDONLY));
    while (auto h = reader.next()) {
      if (h->originalSize > 100 && h->path.find("random") == std::string::npos) {
        EXPECT_EQ(h->method, c.name) << h->path;
      }
      // Only a match reaching back the whole block makes it shrink to about half.
      if (h->path == "far_repeat.bin") {
        EXPECT_LT(h->packedSize, c.repeatAt + c.repeatAt / 10);
      }
    }
    bool crcGood = false;
    EXPECT_TRUE(ExtractArchive(archive, &crcGood) == files) << c.name;
    EXPECT_TRUE(crcGood) << c.name;

    const std::vector<std::vector<std::string>> peers = {
        {"lhasa", "-xw=out_lhasa", archive.string()},
        {"7z", "x", "-y", "-oout_7z", archive.string()},
        {"jlha", "xw=out_jlha", archive.string()},
    };
    for (const auto& argv : peers) {
      const auto run = RunProgram(argv, dir.path());  // jlha exits 0 whatever: the bytes decide
      const std::string output = run.out + run.err;
      Files extracted = ReadTree(dir / ("out_" + argv[0]));
      EXPECT_EQ(extracted.size(), files.size()) << c.name << " " << argv[0] << output;
      for (const auto& [name, bytes] : files)
        EXPECT_TRUE(extracted.count(name) && extracted[name] == bytes)
            << c.name << " " << argv[0] << ": " << name;
    }
  }
}

TEST(Directories, DirectoryMembersReadInPeers) {
  TempFolder dir;
  fs::path archive = dir / "dirs.lzh";
  int fd = open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  lzh::ArchiveWriter writer(fd);
  lzh::NewMember folder{"top/empty", 1700000000, 0755};
  writer.addDirectory(folder);
  writer.finish();
  close(fd);

  lzh::ArchiveReader reader(open(archive.c_str(), O_RDONLY));
  auto h = reader.next();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->isDirectory);
  EXPECT_EQ(h->path, "top/empty");
  EXPECT_EQ(h->method, "-lhd-");
  EXPECT_FALSE(reader.next());

  fs::path into = dir / "out";
  fs::create_directories(into);
  EXPECT_EQ(RunProgram({"lhasa", "-xw=" + into.string(), archive.string()}, into).status, 0);
  EXPECT_TRUE(fs::is_directory(into / "top/empty"));
  EXPECT_EQ(RunProgram({"7z", "t", archive.string()}, into).status, 0);
}

// jlha's options: 0/1/2 the header level, z stored, o6/o7 the method (lh5 by default).
struct JlhaCase {
  const char* options;
  const char* method;
  int level;
};

const JlhaCase kJlhaCases[] = {
    {"a0z", "-lh0-", 0},  {"a1z", "-lh0-", 1},  {"a2z", "-lh0-", 2},  {"a0", "-lh5-", 0},
    {"a1", "-lh5-", 1},   {"a2", "-lh5-", 2},   {"a0o6", "-lh6-", 0}, {"a1o6", "-lh6-", 1},
    {"a2o6", "-lh6-", 2}, {"a0o7", "-lh7-", 0}, {"a1o7", "-lh7-", 1}, {"a2o7", "-lh7-", 2},
};

TEST(Jlha, OurReaderExtractsJlhaArchives) {
  if (!HaveProgram("jlha")) GTEST_FAIL() << "jlha is not installed";
  TempFolder dir;
  fs::path source = dir / "src";
  Files files = Corpus(false);
  WriteTree(source, files);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);

  for (const JlhaCase& c : kJlhaCases) {
    fs::path archive = dir / (std::string(c.options) + ".lzh");
    std::vector<std::string> argv = {"jlha", c.options, archive.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    RunProgram(argv, source);  // jlha exits 0 whatever happens: the bytes decide
    bool crcGood = false;
    Files extracted = ExtractArchive(archive, &crcGood);
    EXPECT_TRUE(crcGood) << c.options;
    EXPECT_TRUE(extracted == files) << c.options;

    lzh::ArchiveReader reader(open(archive.c_str(), O_RDONLY));
    bool sawMethod = false;
    while (auto h = reader.next()) {
      EXPECT_EQ(h->level, c.level) << c.options << " " << h->path;
      sawMethod = sawMethod || h->method == c.method;
    }
    EXPECT_TRUE(sawMethod) << c.options;
  }
}

// Members copied through keep their bytes, and the new archive still reads in the peers.
TEST(CopyThrough, CopiedMembersAreByteForByte) {
  TempFolder dir;
  fs::path source = dir / "src";
  Files files = Corpus(false);
  WriteTree(source, files);
  fs::path original = dir / "jlha.lzh";
  std::vector<std::string> argv = {"jlha", "a1", original.string()};
  for (const auto& [name, bytes] : files) argv.push_back(name);
  RunProgram(argv, source);

  fs::path copy = dir / "copy.lzh";
  int in = open(original.c_str(), O_RDONLY);
  int out = open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  lzh::ArchiveReader reader(in);
  lzh::ArchiveWriter writer(out);
  std::string originalBytes = ReadFile(original);
  std::uint64_t end = 0;
  while (auto h = reader.next()) {
    writer.copyRaw(reader);
    end = h->endOffset;
  }
  lzh::NewMember extra{"extra.txt", 1700000000, 0600};
  writer.addMember(extra, [](std::uint64_t, std::span<std::byte>) { return std::size_t{0}; });
  writer.finish();
  close(in);
  close(out);

  std::string copied = ReadFile(copy);
  EXPECT_EQ(copied.substr(0, end), originalBytes.substr(0, end));
  bool crcGood = false;
  Files extracted = ExtractArchive(copy, &crcGood);
  EXPECT_TRUE(crcGood);
  files["extra.txt"] = "";
  EXPECT_TRUE(extracted == files);
  EXPECT_EQ(RunProgram({"7z", "t", copy.string()}, dir.path()).status, 0);
  EXPECT_EQ(RunProgram({"lhasa", "t", copy.string()}, dir.path()).status, 0);
}

}  // namespace
}  // namespace lzh_test
