// Data shaped to drive the -lh5- encoder down each of its paths: code lengths that must be
// limited, blocks joined up to their symbol limit, long runs, data without matches between
// data with them, sizes around a chunk. Each archive must extract bit for bit in our reader,
// lhasa and 7-Zip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "lzh/lh5_encoder.h"
#include "lzh/lh5_parser.h"
#include "lzh_test_support.h"

namespace lzh_test {
namespace {

constexpr std::size_t kChunk = lzh::Lh5Parser::kChunk;  // the encoder parses this much at a time
constexpr std::size_t kSegment = 1 << 20;  // and codes this much on its own, on any thread

// Bytes 0-21 as often as the Fibonacci numbers say, shuffled: the optimal code of such
// frequencies is deeper than the 16 bits a code may have.
std::string Skewed(std::size_t size, unsigned seed) {
  std::string group;
  for (unsigned a = 1, b = 1, symbol = 0; symbol < 22; ++symbol, b = a + b, a = b - a)
    group.append(a, static_cast<char>(symbol));
  std::mt19937 generator(seed);
  std::string bytes;
  while (bytes.size() < size) {
    std::shuffle(group.begin(), group.end(), generator);
    bytes += group;
  }
  bytes.resize(size);
  return bytes;
}

// Random letters of a small alphabet: nearly all literals, so chunks are joined into blocks
// until the symbol count would overflow.
std::string FewLetters(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>('a' + generator() % 12);
  return bytes;
}

// Long runs, copies longer than the longest match, and copies near the window's edge.
std::string Runs(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes;
  while (bytes.size() < size) {
    switch (generator() % 4) {
      case 0:
        bytes.append(1 + generator() % 700, static_cast<char>(generator()));
        break;
      case 1:
        bytes += Text(100 + generator() % 400, static_cast<unsigned>(generator()));
        break;
      default: {
        std::size_t distance = std::min<std::size_t>(bytes.size(), 8100 + generator() % 100);
        std::size_t length = 3 + generator() % 600;
        std::size_t from = bytes.size() - distance;
        for (std::size_t k = 0; k < length && distance > 0; ++k) bytes += bytes[from + k];
        break;
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

// Fixed-size records: the same short distance again and again, with long matches.
std::string Records(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes;
  for (std::uint32_t id = 0; bytes.size() < size; ++id) {
    std::string record(48, '\0');
    for (int k = 0; k < 4; ++k)
      record[static_cast<std::size_t>(k)] = static_cast<char>(id >> (8 * k));
    record[8] = static_cast<char>(generator() % 5);
    record.replace(16, 6, "record");
    bytes += record;
  }
  bytes.resize(size);
  return bytes;
}

struct Shape {
  const char* name;
  std::string (*make)(std::size_t, unsigned);
  std::size_t size;
  bool compressible;
};

const Shape kShapes[] = {
    {"skewed.bin", Skewed, 300000, true},
    {"few_letters.txt", FewLetters, 6 * kChunk + 5, true},
    {"runs.bin", Runs, 400000, true},
    {"records.dat", Records, 200000, true},
    {"text_chunk_less_1.txt", Text, kChunk - 1, true},
    {"text_chunk.txt", Text, kChunk, true},
    {"text_chunk_more_1.txt", Text, kChunk + 1, true},
    {"text_two_chunks_more_1.txt", Text, 2 * kChunk + 1, true},
    {"two.bin", RandomBytes, 2, false},
    {"three.bin", RandomBytes, 3, false},
    {"four.bin", RandomBytes, 4, false},
};

Files ShapedFiles() {
  Files files;
  unsigned seed = 100;
  for (const Shape& shape : kShapes) files[shape.name] = shape.make(shape.size, ++seed);
  // Data without matches between data with them: the search thins out, then must recover.
  files["text_random_text.bin"] = Text(50000, 1) + RandomBytes(300000, 2) + Text(50000, 3) +
                                  RandomBytes(5000, 4) + Text(9000, 1);
  return files;
}

TEST(Encoder, ShapedDataExtractsBitForBitEverywhere) {
  TempFolder dir;
  Files files = ShapedFiles();
  fs::path archive = dir / "shapes.lzh";
  WriteArchive(archive, files);

  bool crcGood = false;
  EXPECT_TRUE(ExtractArchive(archive, &crcGood) == files);
  EXPECT_TRUE(crcGood);

  int fd = open(archive.c_str(), O_RDONLY);
  lzh::ArchiveReader reader(fd);
  while (auto h = reader.next()) {
    for (const Shape& shape : kShapes) {
      if (h->path != shape.name || !shape.compressible) continue;
      EXPECT_EQ(h->method, "-lh5-") << h->path;
      EXPECT_LT(h->packedSize, h->originalSize) << h->path;
    }
  }
  close(fd);

  const std::vector<std::vector<std::string>> peers = {
      {"lhasa", "-xw=" + (dir / "lhasa"), archive.string()},
      {"7z", "x", "-y", "-o" + (dir / "7z"), archive.string()},
  };
  for (const auto& argv : peers) {
    if (!HaveProgram(argv[0])) {
      ADD_FAILURE() << argv[0] << " is not installed";
      continue;
    }
    fs::path into = dir / argv[0];
    fs::create_directories(into);
    const auto run = RunProgram(argv, into);
    EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.out << run.err;
    Files extracted = ReadTree(into);
    EXPECT_EQ(extracted.size(), files.size()) << argv[0];
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(extracted.count(name) && extracted[name] == bytes) << argv[0] << ": " << name;
  }
}

// The same input packs to the same bytes however it is handed to the encoder.
TEST(Encoder, OutputDoesNotDependOnHowTheInputIsSplit) {
  std::string bytes = Runs(300000, 7) + Text(100000, 8);
  auto pack = [&](std::size_t piece) {
    std::string packed;
    lzh::Lh5Encoder encoder([&](std::span<const std::byte> out) {
      packed.append(reinterpret_cast<const char*>(out.data()), out.size());
    });
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      std::size_t n = std::min(piece, bytes.size() - at);
      encoder.write(std::as_bytes(std::span<const char>(bytes.data() + at, n)));
    }
    encoder.finish();
    EXPECT_EQ(encoder.packedBytes(), packed.size());
    return packed;
  };
  std::string whole = pack(bytes.size());
  for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}})
    EXPECT_TRUE(pack(piece) == whole) << "pieces of " << piece;
}

// One encoder reset for each member packs every member to the bytes a new encoder gives it,
// whatever came before: members smaller and larger than the buffer, after each other.
TEST(Encoder, AResetEncoderPacksAsANewOne) {
  const std::string members[] = {Runs(300000, 9),    Text(700, 10),  Text(20000, 11),
                                 RandomBytes(3, 12), Text(700, 10),  Runs(600000, 13),
                                 Records(5000, 14),  Runs(300000, 9)};
  for (lzh::PackMethod method : {lzh::PackMethod::Lh5, lzh::PackMethod::Lh7}) {
    std::string packed;
    auto sink = [&packed](std::span<const std::byte> out) {
      packed.append(reinterpret_cast<const char*>(out.data()), out.size());
    };
    lzh::Lh5Encoder reused(sink, method);
    for (std::size_t k = 0; k < std::size(members); ++k) {
      const std::string& bytes = members[k];
      std::string fresh;
      {
        lzh::Lh5Encoder encoder(
            [&fresh](std::span<const std::byte> out) {
              fresh.append(reinterpret_cast<const char*>(out.data()), out.size());
            },
            method);
        encoder.write(std::as_bytes(std::span<const char>(bytes)));
        encoder.finish();
      }
      packed.clear();
      if (k > 0) reused.reset(sink);
      reused.write(std::as_bytes(std::span<const char>(bytes)));
      reused.finish();
      EXPECT_TRUE(packed == fresh) << "member " << k;
      EXPECT_EQ(reused.packedBytes(), packed.size()) << "member " << k;
    }
  }
}

// What lhasa, 7-Zip, jlha and unar each extract from archive into their own folder under dir
// (tag names the folders); a peer not installed is a failure.
struct PeerExtraction {
  std::string peer;
  Files extracted;
  std::string output;
};
std::vector<PeerExtraction> ExtractWithPeers(const fs::path& archive, const fs::path& dir,
                                             const std::string& tag) {
  const std::vector<std::vector<std::string>> peers = {
      {"lhasa", "-xw=out_lhasa_" + tag, archive.string()},
      {"7z", "x", "-y", "-oout_7z_" + tag, archive.string()},
      {"jlha", "xw=out_jlha_" + tag, archive.string()},
      UnarExtract(archive.string(), "out_unar_" + tag),
  };
  std::vector<PeerExtraction> extractions;
  for (const auto& argv : peers) {
    if (!HaveProgram(argv[0])) {
      ADD_FAILURE() << argv[0] << " is not installed";
      continue;
    }
    PeerExtraction e{argv[0], {}, {}};
    const auto run = RunProgram(argv, dir);  // jlha exits 0 whatever happens: the bytes decide
    e.output = run.out + run.err;
    e.extracted = ReadTree(dir / ("out_" + argv[0] + "_" + tag));
    extractions.push_back(std::move(e));
  }
  return extractions;
}

// Members of several segments, packed on 1, 2 and 8 threads at each method: the same archive
// bytes each time, and lhasa, 7-Zip and jlha read them bit for bit.
TEST(Encoder, SegmentsOnAnyNumberOfThreadsGiveTheSameBytesAndPeersReadThem) {
  TempFolder dir;
  Files files;
  files["three_segments.bin"] =
      Runs(kSegment, 21) + Text(kSegment / 2, 22) + Records(kSegment / 2, 23) + Text(4321, 24);
  files["one_segment.txt"] = Text(kSegment, 25);
  files["segment_and_a_byte.txt"] = Text(kSegment + 1, 26);
  files["small.txt"] = Text(5000, 27);
  const std::pair<lzh::PackMethod, std::string> methods[] = {
      {lzh::PackMethod::Lh5, "lh5"}, {lzh::PackMethod::Lh6, "lh6"}, {lzh::PackMethod::Lh7, "lh7"}};
  for (const auto& [method, tag] : methods) {
    fs::path archive = dir / (tag + ".lzh");
    WriteArchive(archive, files, method, 1);
    const std::string one = ReadFile(archive);
    for (unsigned threads : {2u, 8u}) {
      fs::path other = dir / (tag + "_" + std::to_string(threads) + ".lzh");
      WriteArchive(other, files, method, threads);
      EXPECT_TRUE(ReadFile(other) == one) << tag << " on " << threads << " threads";
    }
    bool crcGood = false;
    EXPECT_TRUE(ExtractArchive(archive, &crcGood) == files) << tag;
    EXPECT_TRUE(crcGood) << tag;
    for (auto& [peer, extracted, output] : ExtractWithPeers(archive, dir.path(), tag)) {
      EXPECT_EQ(extracted.size(), files.size()) << tag << " " << peer << output;
      for (const auto& [name, bytes] : files)
        EXPECT_TRUE(extracted.count(name) && extracted[name] == bytes)
            << tag << " " << peer << ": " << name;
    }
  }
}

// Members whose last match or literal jlha used to lose: data that ends on a byte boundary
// right after a match whose position takes no bits, a segment followed by one more byte, a
// segment followed by a run. Each peer reads each of them whole.
TEST(Encoder, PeersReadTheLastSymbolOfEveryMember) {
  TempFolder dir;
  Files files;
  files["zeros_1000.bin"] = std::string(1000, '\0');
  files["zeros_995.bin"] = std::string(995, '\0');
  files["segment_and_a_byte.txt"] = Text(kSegment + 1, 31);
  files["segment_and_a_run.txt"] = Text(kSegment, 32) + std::string(65536 + 14, '\0');
  for (const auto method : {lzh::PackMethod::Lh5, lzh::PackMethod::Lh7}) {
    const std::string tag = method == lzh::PackMethod::Lh5 ? "lh5" : "lh7";
    const fs::path archive = dir / (tag + ".lzh");
    WriteArchive(archive, files, method, 4);
    for (auto& [peer, extracted, output] : ExtractWithPeers(archive, dir.path(), tag)) {
      for (const auto& [name, bytes] : files)
        EXPECT_TRUE(extracted.count(name) && extracted[name] == bytes)
            << tag << " " << peer << ": " << name << output;
    }
  }
}

// A member given up while its segments are being coded on other threads leaves nothing
// behind: the next member packs as it would with a new encoder.
TEST(Encoder, AMemberGivenUpHalfWayLeavesNothingBehind) {
  const std::string abandoned = Runs(5 * kSegment + 7, 41);
  const std::string next = Text(2 * kSegment + 3, 42);
  auto pack = [](lzh::Lh5Encoder& encoder, const std::string& bytes) {
    encoder.write(std::as_bytes(std::span<const char>(bytes)));
    encoder.finish();
  };
  std::string fresh, reused;
  lzh::Lh5Encoder one(
      [&](std::span<const std::byte> out) {
        fresh.append(reinterpret_cast<const char*>(out.data()), out.size());
      },
      lzh::PackMethod::Lh6, 4);
  pack(one, next);
  auto sink = [&](std::span<const std::byte> out) {
    reused.append(reinterpret_cast<const char*>(out.data()), out.size());
  };
  lzh::Lh5Encoder encoder(sink, lzh::PackMethod::Lh6, 4);
  encoder.write(std::as_bytes(std::span<const char>(abandoned)));
  encoder.reset(sink);
  reused.clear();
  pack(encoder, next);
  EXPECT_TRUE(reused == fresh);
}

// A segment's matches reach back into the segment before: random bytes repeated right after a
// segment boundary pack to almost nothing.
TEST(Encoder, ASegmentMatchesTheWindowBeforeIt) {
  const std::string repeated = RandomBytes(6000, 31);
  const std::string bytes = RandomBytes(kSegment - repeated.size(), 32) + repeated + repeated;
  std::string packed;
  lzh::Lh5Encoder encoder(
      [&](std::span<const std::byte> out) {
        packed.append(reinterpret_cast<const char*>(out.data()), out.size());
      },
      lzh::PackMethod::Lh5, 2);
  encoder.write(std::as_bytes(std::span<const char>(bytes)));
  encoder.finish();
  // Random data does not shrink: all the saving is the repeat after the boundary.
  EXPECT_LT(packed.size(), bytes.size() - repeated.size() + 1000);
}

// Zero at every other byte, random bytes between, ending in a zero: nearly all literals, the
// zero's code 1 bit long and the longest 10 bits or more, so that no way of sending the last
// block's tables leaves the 9 unused bits unar would need after the last zero.
std::string EveryOtherZero(std::size_t size, unsigned seed) {
  std::string bytes = RandomBytes(size | 1, seed);
  for (std::size_t i = 0; i < bytes.size(); i += 2) bytes[i] = '\0';
  return bytes;
}

// Members whose last code ends anywhere in its byte after codes of every length: text, binary
// data with and without repeats, and members whose last literal is the commonest.
Files EndingsCorpus() {
  Files files;
  for (unsigned k = 0; k < 300; ++k) {
    const std::size_t size = 40 + (k * 7919) % 30000;
    const std::string name = std::to_string(1000 + k);
    switch (k % 5) {
      case 0:
      case 1:
      case 2:
        files[name + ".txt"] = Text(size, k);
        break;
      case 3:
        files[name + ".bin"] = Runs(size, k);
        break;
      default:
        files[name + ".dat"] = k % 10 == 4 ? Records(size, k) : EveryOtherZero(size, k);
    }
  }
  return files;
}

// unar 1.10 looks at up to 10 bits when it starts a code and failed ("Attempted to read more
// data than was available") on about one member in twenty whose last codes end too close to
// the end of its last byte; every member is now written to leave it those bits.
TEST(Unar, ExtractsEveryMemberWhereverItsLastCodeEnds) {
  if (!HaveProgram("unar")) GTEST_SKIP() << "unar is not installed";
  TempFolder dir;
  const Files files = EndingsCorpus();
  const std::pair<lzh::PackMethod, std::string> methods[] = {
      {lzh::PackMethod::Lh5, "lh5"}, {lzh::PackMethod::Lh6, "lh6"}, {lzh::PackMethod::Lh7, "lh7"}};
  for (const auto& [method, tag] : methods) {
    const fs::path archive = dir / (tag + ".lzh");
    WriteArchive(archive, files, method);
    const fs::path into = dir / ("out_" + tag);
    fs::create_directories(into);
    const auto run = RunProgram(UnarExtract(archive.string(), into.string()), dir.path());
    EXPECT_EQ(run.status, 0) << tag << ": " << run.out << run.err;
    Files extracted = ReadTree(into);
    std::size_t wrong = 0;
    for (const auto& [name, bytes] : files) {
      if (extracted.count(name) && extracted[name] == bytes) continue;
      if (++wrong <= 5) ADD_FAILURE() << tag << ": unar lost " << name;
    }
    EXPECT_EQ(wrong, 0u) << tag << " members of " << files.size();
  }
}

// The same members, and one whose last symbol, after a segment, is written as a block of its
// own, read whole in our reader and every peer: the zero lengths added to the last block's
// tables and the block of one symbol change nothing they decode.
TEST(Encoder, PeersReadEveryMemberWhereverItsLastCodeEnds) {
  TempFolder dir;
  Files files = EndingsCorpus();
  files["zero_after_a_segment.dat"] = Text(kSegment, 80) + EveryOtherZero(70001, 81);
  for (const auto method : {lzh::PackMethod::Lh5, lzh::PackMethod::Lh7}) {
    const std::string tag = method == lzh::PackMethod::Lh5 ? "lh5" : "lh7";
    const fs::path archive = dir / (tag + ".lzh");
    WriteArchive(archive, files, method, 2);
    bool crcGood = false;
    EXPECT_TRUE(ExtractArchive(archive, &crcGood) == files) << tag;
    EXPECT_TRUE(crcGood) << tag;
    for (auto& [peer, extracted, output] : ExtractWithPeers(archive, dir.path(), tag)) {
      std::size_t wrong = 0;
      for (const auto& [name, bytes] : files) {
        if (extracted.count(name) && extracted[name] == bytes) continue;
        if (++wrong <= 5) ADD_FAILURE() << tag << " " << peer << " lost " << name << output;
      }
      EXPECT_EQ(wrong, 0u) << tag << " " << peer << " members of " << files.size();
    }
  }
}

}  // namespace
}  // namespace lzh_test
