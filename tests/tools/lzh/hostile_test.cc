// Damaged and hostile archives made from a good one: truncation, CRC mismatch, sizes claiming
// 4 GB, random bytes, garbage packed data. Each gives lzh::Error or a CRC failure, never a
// crash or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "lzh/crc16.h"
#include "lzh_test_support.h"

namespace lzh_test {
namespace {

enum class Outcome { Good, CrcFailure, Error };

// Reads every member of bytes and extracts it.
Outcome ReadAll(const std::string& bytes, Files* extracted = nullptr) {
  lzh::ArchiveReader reader(MemorySource(bytes));
  Outcome outcome = Outcome::Good;
  try {
    while (auto h = reader.next()) {
      std::string data;
      if (!reader.extractTo([&](std::span<const std::byte> b) {
            data.append(reinterpret_cast<const char*>(b.data()), b.size());
          }))
        outcome = Outcome::CrcFailure;
      if (extracted) (*extracted)[h->path] = data;
    }
  } catch (const lzh::Error&) {
    return Outcome::Error;
  }
  return outcome;
}

// Our writer's level 2 layout: the header CRC follows the 0x00 type byte at offset 26.
void FixHeaderCrc(std::string& archive, std::size_t headerAt) {
  std::size_t total =
      static_cast<std::size_t>(static_cast<unsigned char>(archive[headerAt]) |
                               (static_cast<unsigned char>(archive[headerAt + 1]) << 8));
  archive[headerAt + 27] = archive[headerAt + 28] = '\0';
  std::uint16_t crc =
      lzh::Crc16(0, std::as_bytes(std::span<const char>(archive.data() + headerAt, total)));
  archive[headerAt + 27] = static_cast<char>(crc & 0xFF);
  archive[headerAt + 28] = static_cast<char>(crc >> 8);
}

void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"a.txt", Text(30000, 1)}, {"b.bin", RandomBytes(3000, 2)}};
    WriteArchive(dir_ / "good.lzh", files_);
    good_ = ReadFile(dir_ / "good.lzh");
    // a.txt is packed and comes first; b.bin is stored after it.
    secondHeader_ = 0;
    lzh::ArchiveReader reader(MemorySource(good_));
    first_ = *reader.next();
    secondHeader_ = static_cast<std::size_t>(first_.endOffset);
  }
  TempFolder dir_;
  Files files_;
  std::string good_;
  lzh::MemberHeader first_;
  std::size_t secondHeader_ = 0;
};

TEST_F(Hostile, GoodArchiveReads) {
  Files extracted;
  EXPECT_EQ(ReadAll(good_, &extracted), Outcome::Good);
  EXPECT_EQ(extracted, files_);
  EXPECT_EQ(first_.method, "-lh5-");
}

TEST_F(Hostile, EveryTruncationFailsOrReadsAWholePrefix) {
  for (std::size_t cut = 0; cut < good_.size(); cut += (cut < 64 ? 1 : 37)) {
    Files extracted;
    Outcome outcome = ReadAll(good_.substr(0, cut), &extracted);
    if (outcome != Outcome::Good) continue;
    // Cut exactly between members: the members before the cut are whole.
    for (const auto& [name, bytes] : extracted) EXPECT_EQ(bytes, files_[name]) << cut;
    EXPECT_TRUE(cut == 0 || cut == secondHeader_ || cut == good_.size() - 1) << cut;
  }
}

struct Damage {
  const char* what;
  void (*apply)(std::string& archive, std::size_t second);
  Outcome expected;  // kError also accepts a CRC failure where noted below
};

const Damage kDamages[] = {
    {"packed data byte flipped",
     [](std::string& a, std::size_t) { a[200] = static_cast<char>(a[200] ^ 0x55); },
     Outcome::CrcFailure},
    {"stored data byte flipped",
     [](std::string& a, std::size_t) {
       a[a.size() - 10] = static_cast<char>(a[a.size() - 10] ^ 1);
     },
     Outcome::CrcFailure},
    {"header byte flipped, CRC not fixed",
     [](std::string& a, std::size_t) { a[40] = static_cast<char>(a[40] ^ 1); }, Outcome::Error},
    {"original size claims 4 GB",
     [](std::string& a, std::size_t) {
       PutU32(a, 11, 0xFFFFFFFF);
       FixHeaderCrc(a, 0);
     },
     Outcome::CrcFailure},
    {"packed size claims 4 GB",
     [](std::string& a, std::size_t) {
       PutU32(a, 7, 0xFFFFFFFF);
       FixHeaderCrc(a, 0);
     },
     Outcome::Error},
    {"stored member claims 4 GB",
     [](std::string& a, std::size_t second) {
       PutU32(a, second + 7, 0xFFFFFFF0);
       PutU32(a, second + 11, 0xFFFFFFF0);
       FixHeaderCrc(a, second);
     },
     Outcome::Error},
    {"packed data replaced by garbage",
     [](std::string& a, std::size_t second) {
       std::string garbage = RandomBytes(second, 99);
       std::size_t start = static_cast<std::size_t>(static_cast<unsigned char>(a[0]) |
                                                    (static_cast<unsigned char>(a[1]) << 8));
       a.replace(start, second - start, garbage.substr(0, second - start));
     },
     Outcome::CrcFailure},
    {"unknown header level",
     [](std::string& a, std::size_t) {
       a[20] = 7;
       FixHeaderCrc(a, 0);
     },
     Outcome::Error},
};

TEST_F(Hostile, DamageIsReported) {
  for (const Damage& d : kDamages) {
    std::string damaged = good_;
    d.apply(damaged, secondHeader_);
    Outcome outcome = ReadAll(damaged);
    if (d.expected == Outcome::CrcFailure)
      EXPECT_NE(outcome, Outcome::Good) << d.what;
    else
      EXPECT_EQ(outcome, d.expected) << d.what;
  }
}

TEST(HostileBytes, RandomBytesAreNotAnArchive) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::string bytes = RandomBytes(seed * 7, seed);
    if (bytes[0] == '\0') continue;  // an empty archive
    EXPECT_EQ(ReadAll(bytes), Outcome::Error) << seed;
  }
}

// Random packed data behind a valid header of every method the decoders know.
TEST(HostileBytes, GarbageForEveryMethodFailsCleanly) {
  for (const char* method : {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-"}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      std::string data = RandomBytes(64 * seed, seed);
      // A level 0 header: size, checksum, method, packed, original, time, attribute, level,
      // name, CRC.
      std::string h(2, '\0');
      h += method;
      std::string fields(14, '\0');
      PutU32(fields, 0, static_cast<std::uint32_t>(data.size()));
      PutU32(fields, 4, 1u << 20);
      PutU32(fields, 8, 0x21);
      h += fields;
      h += std::string("\x01x\x00\x00", 4);
      h[0] = static_cast<char>(h.size() - 2);
      unsigned sum = 0;
      for (std::size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
      h[1] = static_cast<char>(sum & 0xFF);
      EXPECT_NE(ReadAll(h + data + std::string(1, '\0')), Outcome::Good) << method << seed;
    }
  }
}

TEST(HostileBytes, FindsTheArchiveBehindAStub) {
  TempFolder dir;
  WriteArchive(dir / "a.lzh", {{"x.txt", Text(5000, 3)}});
  // A stub that holds method-like bytes which are no header.
  std::string stub = RandomBytes(10000, 4) + "xx-lh5-garbage" + RandomBytes(3000, 5);
  std::string sfx = stub + ReadFile(dir / "a.lzh");
  lzh::ArchiveReader reader(MemorySource(sfx));
  EXPECT_EQ(reader.findFirstHeader(0), std::optional<std::uint64_t>(stub.size()));
  auto h = reader.next();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->path, "x.txt");
  EXPECT_TRUE(reader.extractTo([](std::span<const std::byte>) {}));
  EXPECT_FALSE(reader.findFirstHeader(stub.size() + 1 + 100000));
}

}  // namespace
}  // namespace lzh_test
