// Our -lh4- to -lh7- and -lk7- decoder against liblhasa's on the same members: the sample corpus,
// the archives jlha writes at -lh5-, -lh6- and -lh7-, our own at -lh5- and -lh0-; and hand-made and
// damaged streams, which give lzh::Error and never more than the member's size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "lzh/crc16.h"
#include "lzh/lh_decoder.h"
#include "lzh_test_support.h"
#include "support/lk7_stream.h"
#include "support/msb_bits.h"
#include "support/wait.h"

namespace lzh_test {
namespace {

struct Decoded {
  std::string bytes;
  lzh::DecodeResult result;
  std::string error;  // empty when the decoder finished
};

using DecodeCall = std::function<lzh::DecodeResult(const lzh::ByteSink&)>;

Decoded Run(std::uint64_t limit, const DecodeCall& call) {
  Decoded d;
  try {
    d.result = call([&](std::span<const std::byte> b) {
      d.bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
      if (d.bytes.size() > limit) throw std::logic_error("more bytes than the member holds");
    });
  } catch (const lzh::Error& e) {
    d.error = e.what();
  }
  return d;
}

Decoded Ours(lzh::LhDecoder& decoder, const lzh::MemberHeader& h,
             const lzh::PositionalSource& source) {
  return Run(h.originalSize,
             [&](const lzh::ByteSink& sink) { return decoder.decode(h, source, sink, {}); });
}

Decoded Theirs(const lzh::MemberHeader& h, const lzh::PositionalSource& source) {
  return Run(h.originalSize, [&](const lzh::ByteSink& sink) {
    return lzh::DecodeWithLiblhasa(h, source, sink, {});
  });
}

// Every member our decoder handles decodes to liblhasa's bytes with a good CRC; returns the
// methods seen.
std::set<std::string> ExpectSameAsLiblhasa(const fs::path& archive, Files* contents = nullptr) {
  std::set<std::string> methods;
  int fd = open(archive.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << archive;
  lzh::PositionalSource source = lzh::SourceOfFd(fd);
  lzh::ArchiveReader reader(source);
  lzh::LhDecoder decoder;  // one for the archive, as the reader keeps it
  try {
    while (auto h = reader.next()) {
      if (!lzh::LhDecoder::Handles(h->method)) continue;
      methods.insert(h->method);
      Decoded ours = Ours(decoder, *h, source);
      Decoded theirs = Theirs(*h, source);
      EXPECT_EQ(ours.error, "") << archive << ": " << h->path;
      EXPECT_EQ(ours.bytes.size(), h->originalSize) << archive << ": " << h->path;
      EXPECT_EQ(ours.result.crc, h->crc) << archive << ": " << h->path;
      EXPECT_TRUE(ours.bytes == theirs.bytes) << archive << ": " << h->path;
      if (contents) (*contents)[h->path] = ours.bytes;
    }
  } catch (const lzh::Error& e) {
    ADD_FAILURE() << archive << ": " << e.what();
  }
  close(fd);
  return methods;
}

TEST(OwnDecoder, SamplesDecodeAsLiblhasaDoes) {
  TempFolder dir;
  const auto samples = WriteSamples(dir.path());
  std::set<std::string> methods;
  for (const fs::path& archive : samples.whole) methods.merge(ExpectSameAsLiblhasa(archive));
  if (!samples.withoutJlha.empty()) {
    EXPECT_EQ(methods, (std::set<std::string>{"-lh0-", "-lh5-", "-lh6-", "-lh7-"}));
    GTEST_SKIP() << samples.withoutJlha;
  }
  EXPECT_EQ(methods, (std::set<std::string>{"-lh0-", "-lh4-", "-lh5-", "-lh6-", "-lh7-"}));
}

// The corpus with the 10 MB text, which crosses the decoder's output blocks many times, and
// the bytes of a real program.
Files LargeCorpus() {
  Files files = Corpus(true);
  files["program.bin"] = ReadFile("/proc/self/exe").substr(0, 3 << 20);
  return files;
}

TEST(OwnDecoder, OurArchivesDecodeAsLiblhasaDoes) {
  TempFolder dir;
  Files files = LargeCorpus();
  WriteArchive(dir / "ours.lzh", files);
  Files decoded;
  std::set<std::string> methods = ExpectSameAsLiblhasa(dir / "ours.lzh", &decoded);
  EXPECT_EQ(methods, (std::set<std::string>{"-lh0-", "-lh5-"}));
  EXPECT_TRUE(decoded == files);
}

TEST(OwnDecoder, JlhaArchivesAtEveryMethodDecodeAsLiblhasaDoes) {
  if (!HaveProgram("jlha")) GTEST_SKIP() << "jlha is not installed";
  TempFolder dir;
  Files files = LargeCorpus();
  WriteTree(dir / "in", files);
  for (const std::string level : {"5", "6", "7"}) {
    fs::path archive = dir / ("j" + level + ".lzh");
    std::vector<std::string> argv{"jlha", "-ao" + level, archive.string()};
    for (const auto& [name, bytes] : files) argv.push_back(name);
    ASSERT_EQ(RunProgram(argv, dir / "in").status, 0);
    Files decoded;
    std::set<std::string> methods = ExpectSameAsLiblhasa(archive, &decoded);
    EXPECT_TRUE(methods.count("-lh" + level + "-")) << level;
    EXPECT_TRUE(decoded == files) << level;
  }
}

using Bits = testing_support::MsbBits;

lzh::MemberHeader HeaderFor(const std::string& method, const std::string& packed,
                            std::uint64_t originalSize) {
  lzh::MemberHeader h;
  h.path = "member";
  h.method = method;
  h.originalSize = originalSize;
  h.packedSize = packed.size();
  h.dataOffset = 0;
  h.endOffset = packed.size();
  return h;
}

// One symbol codes, sent without lengths: the code-length code, then the literal code's only
// symbol, then the position code's only symbol (4 bits at -lh5-).
Bits SingleSymbolBlock(unsigned count, unsigned literal, unsigned position, Bits b = {},
                       unsigned position_bits = 4) {
  b.put(count, 16).put(0, 5).put(0, 5).put(0, 9).put(literal, 9);
  b.put(0, position_bits).put(position, position_bits);
  return b;
}

// -lh3-'s block of one-symbol codes: three lengths of 1 and the literal code's only symbol,
// then the distance code's (three lengths of 1 and its 7 bits), or its fixed lengths.
Bits Lh3SingleSymbolBlock(unsigned count, unsigned literal, std::optional<unsigned> position,
                          Bits b = {}) {
  b.put(count, 16);
  for (int i = 0; i < 3; ++i) b.put(1, 1).put(0, 4);
  b.put(literal, 9);
  if (!position) return b.put(0, 1);
  b.put(1, 1);
  for (int i = 0; i < 3; ++i) b.put(1, 4);
  return b.put(*position, 7);
}

// The same at -lk7-, whose position code's count takes 6 bits.
Bits LharkSingleSymbolBlock(unsigned count, unsigned literal, unsigned position, Bits b = {}) {
  return SingleSymbolBlock(count, literal, position, std::move(b), 6);
}

TEST(OwnDecoder, HandMadeStreams) {
  struct Case {
    const char* name;
    std::string packed;
    std::uint64_t size;
    const char* error;  // a part of the message, or nullptr when it decodes
    std::string method = "-lh5-";
    std::string bytes = "";  // what it decodes to, where no liblhasa can say
  };
  const Case cases[] = {
      {"one literal repeated", SingleSymbolBlock(5, 'a', 0).bytes(), 5, nullptr},
      {"a literal, then a match of 256 at distance 1",
       SingleSymbolBlock(1, 509, 0, SingleSymbolBlock(1, 'z', 0)).bytes(), 257, nullptr},
      {"a block of no symbols", SingleSymbolBlock(0, 'a', 0).bytes(), 5, "no symbols"},
      {"a match before the first byte", SingleSymbolBlock(4, 256, 0).bytes(), 3,
       "before the start"},
      {"a position symbol beyond the code", SingleSymbolBlock(1, 256, 14).bytes(), 3,
       "out of range"},
      {"a literal symbol beyond the code",
       Bits().put(1, 16).put(0, 5).put(0, 5).put(0, 9).put(510, 9).bytes(), 3, "out of range"},
      // Three code lengths of 1 bit: more codes than there are.
      {"an oversubscribed code", Bits().put(1, 16).put(3, 5).put(1, 3).put(1, 3).put(1, 3).bytes(),
       3, "oversubscribed"},
      // One length of 1 bit: half the codes have no symbol.
      {"an incomplete code", Bits().put(1, 16).put(1, 5).put(1, 3).bytes(), 3, "incomplete"},
      // One length of 0, then a literal code whose first length uses that empty code.
      {"a code that no symbol has", Bits().put(1, 16).put(1, 5).put(0, 3).put(1, 9).bytes(), 3,
       "no symbol"},
      {"a code length over 16", Bits().put(1, 16).put(1, 5).put(7, 3).put(0x3FF, 10).bytes(), 3,
       "over 16"},
      {"more lengths than symbols", Bits().put(1, 16).put(20, 5).bytes(), 3, "too many"},
      // All the packed data is there: damage, not a truncated archive.
      {"data that runs out", SingleSymbolBlock(300, 'a', 0).bytes(), 1000, "run past the end"},
      {"nothing at all", "", 10, "run past the end"},
      // -lk7-: its longest match, its symbols and slots beyond its codes.
      {"-lk7-: a literal, then a match of 514 at distance 1",
       LharkSingleSymbolBlock(1, 288, 0, LharkSingleSymbolBlock(1, 'z', 0)).bytes(), 515, nullptr,
       "-lk7-", std::string(515, 'z')},
      {"-lk7-: a literal symbol beyond its 289",
       Bits().put(1, 16).put(0, 5).put(0, 5).put(0, 9).put(289, 9).bytes(), 3, "out of range",
       "-lk7-"},
      {"-lk7-: more literal lengths than its 289",
       Bits().put(1, 16).put(0, 5).put(0, 5).put(290, 9).bytes(), 3, "too many", "-lk7-"},
      // -lh3-: one-symbol codes, fixed and sent distance codes, its longest match.
      {"-lh3-: one literal repeated", Lh3SingleSymbolBlock(5, 'a', 0).bytes(), 5, nullptr, "-lh3-",
       "aaaaa"},
      {"-lh3-: a literal, then a match of 256 at distance 1",
       Lh3SingleSymbolBlock(1, 285, 0, Lh3SingleSymbolBlock(1, 'z', std::nullopt))
           .put(224, 8)
           .put(0, 6)
           .bytes(),
       257, nullptr, "-lh3-", std::string(257, 'z')},
      {"-lh3-: a literal symbol beyond its 286", Lh3SingleSymbolBlock(1, 286, 0).bytes(), 1,
       "out of range", "-lh3-"},
      {"-lh3-: a literal code of one length",
       [] {
         Bits b;
         b.put(1, 16).put(1, 1).put(0, 4);
         for (int i = 1; i < 286; ++i) b.put(0, 1);
         return b.bytes();
       }(),
       1, "incomplete", "-lh3-"},
      {"-lh3-: a match before the first byte", Lh3SingleSymbolBlock(1, 256, 0).put(0, 6).bytes(), 3,
       "before the start", "-lh3-"},
      // -lh2-'s first code: its tree starts as a heap of the 286 symbols' leaves (node x's
      // children 2x + 1 on a 1 and 2x + 2 on a 0, symbol s at 570 - s), so the first symbol's
      // bits are those of 571 - s after the top one, each flipped.
      {"-lh2-: one literal", Bits().put(0b00000101, 8).bytes(), 1, nullptr, "-lh2-", "A"},
      {"-lh2-: a match before the first byte", Bits().put(0b11000100, 8).put(0, 6).bytes(), 3,
       "before the start", "-lh2-"},
      {"-lh2-: nothing at all", "", 10, "run past the end", "-lh2-"},
      {"-lh2-: one literal, then nothing for 4 MiB", Bits().put(0b00000101, 8).bytes(), 4 << 20,
       "run past the end", "-lh2-"},
      {"-lk7-: a position slot past the 64 KiB window",
       LharkSingleSymbolBlock(1, 256, 32, LharkSingleSymbolBlock(1, 'z', 0)).bytes(), 4,
       "no symbol", "-lk7-"},
  };
  lzh::LhDecoder decoder;
  for (const Case& c : cases) {
    lzh::MemberHeader h = HeaderFor(c.method, c.packed, c.size);
    Decoded d = Ours(decoder, h, MemorySource(c.packed));
    if (c.error == nullptr) {
      EXPECT_EQ(d.error, "") << c.name;
      EXPECT_EQ(d.bytes.size(), c.size) << c.name;
      if (!c.bytes.empty()) {
        EXPECT_EQ(d.bytes, c.bytes) << c.name;
      }
      // liblhasa decodes -lk7- from its 0.4 on, and no -lh2- or -lh3-.
      const Decoded theirs = Theirs(h, MemorySource(c.packed));
      if (c.method == "-lh5-" || theirs.error.empty()) {
        EXPECT_TRUE(d.bytes == theirs.bytes) << c.name;
      }
    } else {
      EXPECT_NE(d.error.find(c.error), std::string::npos) << c.name << ": " << d.error;
    }
  }
  // The archive ends before the packed data the header gives: that is a truncated archive.
  const std::string packed = SingleSymbolBlock(300, 'a', 0).bytes();
  lzh::MemberHeader h = HeaderFor("-lh5-", packed + std::string(64, '\0'), 1000);
  const std::string error = Ours(decoder, h, MemorySource(packed)).error;
  EXPECT_NE(error.find("truncated archive: the data of member is cut short"), std::string::npos)
      << error;
}

// -lh2- and -lh3- (LHarc 2's), which liblhasa does not decode and only jlha's library writes
// here: its archives of the corpus decode to its files.
TEST(OwnDecoder, JlhaLibraryArchivesAtLh2AndLh3DecodeToTheirFiles) {
  TempFolder dir;
  const Files files = LargeCorpus();
  WriteTree(dir / "in", files);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  const std::vector<std::string> methods = {"-lh2-", "-lh3-"};
  const auto pack =
      testing_support::JlhaLibraryPack(dir / "in", methods, dir.path(), ".lzh", names);
  if (pack.empty()) GTEST_SKIP() << "jlha's library or Java is not installed";
  ASSERT_EQ(RunProgram(pack, dir / "in").status, 0);
  for (const std::string& method : methods) {
    SCOPED_TRACE(method);
    const fs::path archive = dir / (method + ".lzh");
    bool crcGood = false;
    EXPECT_TRUE(ExtractArchive(archive, &crcGood) == files);
    EXPECT_TRUE(crcGood);
    EXPECT_NE(ReadFile(archive).find(method), std::string::npos);
  }
}

// -lk7- (the DOS tool LHARK's -lh7-), which no tool here writes: every length symbol and every
// position slot, in one block and in many, by hand (support/lk7_stream.h); where the linked
// liblhasa decodes -lk7- too, it agrees.
TEST(OwnDecoder, LharkStreamsOfEveryCodeDecodeAsCoded) {
  using testing_support::Lk7Stream;
  const auto tokens = testing_support::Lk7EveryCode();
  const std::string plain = Lk7Stream::Unpack(tokens);
  lzh::LhDecoder decoder;
  for (std::size_t per_block : {std::size_t{65535}, std::size_t{1000}}) {
    SCOPED_TRACE(per_block);
    const std::string packed = Lk7Stream::Pack(tokens, per_block);
    const lzh::MemberHeader h = HeaderFor("-lk7-", packed, plain.size());
    const Decoded ours = Ours(decoder, h, MemorySource(packed));
    EXPECT_EQ(ours.error, "");
    EXPECT_TRUE(ours.bytes == plain);
    EXPECT_EQ(ours.result.crc, lzh::Crc16(0, std::as_bytes(std::span(plain))));
    const Decoded theirs = Theirs(h, MemorySource(packed));
    if (theirs.error.empty()) {
      EXPECT_TRUE(theirs.bytes == plain);
    }
  }
}

// Canonical codes from their lengths (shorter codes first, then by symbol), as the format
// defines them.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths) {
  std::vector<std::uint32_t> codes(lengths.size());
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= 16; ++len, code <<= 1)
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] == len) codes[s] = code++;
  return codes;
}

// A block's count and codes. The code-length code gives a zero length 1 bit and the lengths 1
// to 16 five bits each (symbols 0 and 3 to 18); the position code's lengths are 3 bits, 7 and
// more a run of ones after 7.
void PutBlockCodes(Bits& b, unsigned count, const std::vector<unsigned>& literalLengths,
                   const std::vector<unsigned>& positionLengths, unsigned positionBits) {
  b.put(count, 16).put(19, 5).put(1, 3).put(0, 3).put(0, 3).put(0, 2);
  for (unsigned s = 3; s < 19; ++s) b.put(5, 3);
  b.put(static_cast<unsigned>(literalLengths.size()), 9);
  for (unsigned len : literalLengths) len == 0 ? b.put(0, 1) : b.put(15 + len, 5);
  b.put(static_cast<unsigned>(positionLengths.size()), positionBits);
  for (unsigned len : positionLengths) {
    b.put(std::min(len, 7u), 3);
    if (len < 7) continue;
    for (unsigned more = 7; more < len; ++more) b.put(1, 1);
    b.put(0, 1);
  }
}

struct CodedMember {
  std::string packed;
  std::string original;
  unsigned farthest = 0;  // matches as far back as the window reaches
};

struct Shape {
  const char* method;
  unsigned window, slots, positionBits;
};
const Shape& ShapeOf(const std::string& method) {
  static const Shape shapes[] = {{"-lh4-", 1u << 12, 14, 4},
                                 {"-lh5-", 1u << 13, 14, 4},
                                 {"-lh6-", 1u << 15, 16, 5},
                                 {"-lh7-", 1u << 16, 17, 5}};
  return *std::find_if(std::begin(shapes), std::end(shapes),
                       [&](const Shape& s) { return method == s.method; });
}

// A symbol of the literal and length code and the length of its code.
struct Coded {
  unsigned symbol, length;
};

// A member of 150,000 symbols drawn at random from `code` (a complete code: literals, and at
// least one match length), coded by hand in blocks of 65,535; positions by a code of
// lengths 1, 2, ... with the last two the same, every slot and count of extra bits used. Over
// 64 KiB of packed data, several blocks.
CodedMember CodedAtRandom(const std::string& method, const std::vector<Coded>& code) {
  const Shape& shape = ShapeOf(method);
  std::vector<unsigned> symbols;
  std::vector<unsigned> literalLengths(510, 0);
  for (const Coded& c : code) {
    symbols.push_back(c.symbol);
    literalLengths[c.symbol] = c.length;
  }
  // Before anything is in reach, a match is this literal instead.
  const unsigned firstLiteral =
      std::find_if(code.begin(), code.end(), [](const Coded& c) { return c.symbol < 256; })->symbol;
  std::vector<unsigned> positionLengths(shape.slots);
  for (unsigned s = 0; s < shape.slots; ++s) positionLengths[s] = std::min(s + 1, shape.slots - 1);
  const std::vector<std::uint32_t> literalCodes = CanonicalCodes(literalLengths);
  const std::vector<std::uint32_t> positionCodes = CanonicalCodes(positionLengths);

  std::mt19937 engine(7);
  auto random = [&](std::size_t n) { return static_cast<unsigned>(engine() % n); };
  CodedMember m;
  Bits b;
  constexpr unsigned kSymbols = 150000, kBlock = 65535;
  for (unsigned i = 0; i < kSymbols; ++i) {
    if (i % kBlock == 0)
      PutBlockCodes(b, std::min(kBlock, kSymbols - i), literalLengths, positionLengths,
                    shape.positionBits);
    const std::size_t reach = std::min<std::size_t>(m.original.size(), shape.window);
    unsigned symbol = symbols[random(symbols.size())];
    if (symbol >= 256 && reach == 0) symbol = firstLiteral;
    b.put(literalCodes[symbol], literalLengths[symbol]);
    if (symbol < 256) {
      m.original += static_cast<char>(symbol);
      continue;
    }
    // A slot whose nearest distance is in reach (slot s > 1 spans 2^(s-1) + 1 to 2^s), and
    // often the farthest distance in it that is.
    unsigned slot;
    do slot = random(shape.slots);
    while ((slot > 1 ? (1u << (slot - 1)) + 1 : slot + 1) > reach);
    std::size_t distance = slot + 1;
    b.put(positionCodes[slot], positionLengths[slot]);
    if (slot > 1) {
      const std::size_t first = (std::size_t{1} << (slot - 1)) + 1;
      const std::size_t last = std::min<std::size_t>(std::size_t{1} << slot, reach);
      distance = random(4) == 0 ? last : first + random(last - first + 1);
      b.put(static_cast<unsigned>(distance - first), slot - 1);
    }
    if (distance == shape.window) ++m.farthest;
    for (unsigned n = symbol - 253; n > 0; --n)
      m.original += m.original[m.original.size() - distance];
  }
  m.packed = b.bytes();
  return m;
}

// Codes of every length from 1 to 16 bits: literal, length and position codes longer than the
// decoder's first table level holds, distances with every count of extra bits, and at -lh7- a
// 16-bit code of slot 16 with its 15 extra bits, the longest distance there is.
CodedMember CodedWithEveryLength(const std::string& method) {
  // Seventeen symbols with the lengths 1, 2, ..., 15, 16, 16 (a complete code), literals and
  // lengths in turn.
  const std::vector<unsigned> symbols = {256, 'a', 257, 'b', 258, 'c', 259, 'd', 260,
                                         'e', 261, 'f', 262, 'g', 509, 'h', 'i'};
  std::vector<Coded> code;
  for (unsigned i = 0; i < symbols.size(); ++i) code.push_back({symbols[i], std::min(i + 1, 16u)});
  return CodedAtRandom(method, code);
}

TEST(OwnDecoder, CodesOfEveryLengthUpTo16BitsDecodeAsCoded) {
  lzh::LhDecoder decoder;
  for (const std::string method : {"-lh5-", "-lh6-", "-lh7-"}) {
    const CodedMember m = CodedWithEveryLength(method);
    ASSERT_GT(m.packed.size(), std::size_t{2} << 16) << method;
    EXPECT_GT(m.farthest, 0u) << method;
    const lzh::MemberHeader h = HeaderFor(method, m.packed, m.original.size());
    const Decoded ours = Ours(decoder, h, MemorySource(m.packed));
    EXPECT_EQ(ours.error, "") << method;
    EXPECT_TRUE(ours.bytes == m.original) << method;
    EXPECT_TRUE(Theirs(h, MemorySource(m.packed)).bytes == m.original) << method;
  }
}

// Blocks whose literal code gives three quarters of its space or more to one length, as data
// that packs little does: most literals take that length, and among them literals of other
// lengths (shorter ones, and 16-bit ones past the first table level) and matches, after none
// to three literals of the one length, at every method and at several lengths.
TEST(OwnDecoder, BlocksWhoseLiteralsMostlyTakeOneLengthDecodeAsCoded) {
  lzh::LhDecoder decoder;
  for (const std::string method : {"-lh4-", "-lh5-", "-lh7-"}) {
    for (unsigned common : {2u, 3u, 5u, 8u}) {
      // 3 of the 4 codes of 2 bits, else 7/8 of those of `common` bits; the rest of the space
      // (1/4 or 1/8) by the lengths after it up to 16, the last twice, matches and literals in
      // turn.
      const unsigned many = common == 2 ? 3 : 7u << (common - 3);
      const unsigned restFrom = common == 2 ? 3 : 4;
      std::vector<Coded> code;
      for (unsigned literal = 0; literal < many; ++literal) code.push_back({literal, common});
      std::vector<unsigned> rest;
      for (unsigned len = restFrom; len <= 16; ++len) rest.push_back(len);
      rest.push_back(16);
      for (unsigned k = 0; k < rest.size(); ++k) {
        // Of the last two, one literal and one match, the longest.
        const unsigned length = k + 2 >= rest.size() ? 509 : 256 + k / 2;
        code.push_back({k % 2 == 0 ? length : many + k / 2, rest[k]});
      }
      const CodedMember m = CodedAtRandom(method, code);
      const std::string where = method + " " + std::to_string(common) + " bits";
      const lzh::MemberHeader h = HeaderFor(method, m.packed, m.original.size());
      const Decoded ours = Ours(decoder, h, MemorySource(m.packed));
      EXPECT_EQ(ours.error, "") << where;
      EXPECT_TRUE(ours.bytes == m.original) << where;
      EXPECT_TRUE(Theirs(h, MemorySource(m.packed)).bytes == m.original) << where;
    }
  }
}

// The decoder reads the packed data 64 KiB at a time: an archive that ends just before, at or
// just after the end of such a read is cut short, wherever the codes stand at that point.
TEST(OwnDecoder, ArchiveEndingAroundTheEndOfAReadIsCutShort) {
  const CodedMember m = CodedWithEveryLength("-lh7-");
  const lzh::MemberHeader h = HeaderFor("-lh7-", m.packed, m.original.size());
  lzh::LhDecoder decoder;
  for (std::size_t edge : {std::size_t{1} << 16, std::size_t{2} << 16}) {
    for (std::size_t cut = edge - 70; cut <= edge + 70; cut += 5) {
      const Decoded d = Ours(decoder, h, MemorySource(m.packed.substr(0, cut)));
      EXPECT_NE(d.error.find("is cut short"), std::string::npos) << cut << ": " << d.error;
      EXPECT_TRUE(d.bytes == m.original.substr(0, d.bytes.size())) << cut;
    }
  }
}

// The packed bytes and header of the first member of an archive in memory.
std::pair<lzh::MemberHeader, std::string> FirstMember(const std::string& archive) {
  lzh::ArchiveReader reader(MemorySource(archive));
  lzh::MemberHeader h = *reader.next();
  std::string packed = archive.substr(h.dataOffset, h.packedSize);
  h.dataOffset = 0;
  h.endOffset = packed.size();
  return {h, packed};
}

TEST(OwnDecoder, MatchesBeyondTheWindowOfLh4) {
  // Every match of the second half is 5,000 bytes back: inside -lh5-'s window, not -lh4-'s.
  TempFolder dir;
  std::string half = RandomBytes(5000, 21);
  WriteArchive(dir / "a.lzh", {{"x", half + half}});
  auto [h, packed] = FirstMember(ReadFile(dir / "a.lzh"));
  ASSERT_EQ(h.method, "-lh5-");
  lzh::LhDecoder decoder;
  EXPECT_EQ(Ours(decoder, h, MemorySource(packed)).bytes, half + half);
  h.method = "-lh4-";
  EXPECT_NE(Ours(decoder, h, MemorySource(packed)).error.find("beyond the window"),
            std::string::npos);
}

// Damage to a real member: every cut of its data fails; a flipped bit fails, or decodes to
// exactly what liblhasa decodes whenever both produce the whole member.
TEST(OwnDecoder, DamagedMembersFailOrAgreeWithLiblhasa) {
  TempFolder dir;
  WriteArchive(dir / "a.lzh", {{"x", Text(30000, 5) + RandomBytes(3000, 6)}});
  auto [h, packed] = FirstMember(ReadFile(dir / "a.lzh"));
  lzh::LhDecoder decoder;
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                          packed.size() / 2, packed.size() - 2, packed.size() - 1}) {
    std::string shorter = packed.substr(0, cut);
    lzh::MemberHeader hs = h;
    hs.packedSize = hs.endOffset = cut;
    EXPECT_NE(Ours(decoder, hs, MemorySource(shorter)).error, "") << cut;
  }
  int agreed = 0;
  for (std::size_t bit = 0; bit < packed.size() * 8; bit += 29) {
    std::string flipped = packed;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << bit % 8));
    Decoded ours = Ours(decoder, h, MemorySource(flipped));
    Decoded theirs = Theirs(h, MemorySource(flipped));
    if (ours.error.empty() && ours.bytes.size() == h.originalSize && theirs.error.empty() &&
        theirs.bytes.size() == h.originalSize) {
      EXPECT_TRUE(ours.bytes == theirs.bytes) << bit;
      ++agreed;
    }
    if (ours.error.empty() && ours.result.crc == h.crc) {
      EXPECT_EQ(ours.bytes.size(), h.originalSize) << bit;
    }
  }
  EXPECT_GT(agreed, 0);
}

// What a large member holds: text, packed by our writer at -lh5- or -lh7-; random bytes,
// stored as -lh0-; zeros, coded by hand at -lh5- as one literal and then matches of 256 bytes,
// so that a match runs past the end of each piece the decoder hands on (our writer's matches
// happen to stop there).
enum class Content { Text, Random, Zeros };

// A member of 5 MiB, over the size from which its decoding overlaps with its writing, made
// once each.
struct LargeMember {
  lzh::MemberHeader h;
  std::string packed;
  std::string original;
};
const LargeMember& Large(lzh::PackMethod method, Content content = Content::Text) {
  static std::map<std::pair<lzh::PackMethod, Content>, LargeMember> made;
  auto [at, added] = made.try_emplace({method, content});
  if (added) {
    constexpr std::size_t kSize = std::size_t{5} << 20;
    static_assert(kSize >= lzh::LhDecoder::kOverlapFrom);
    LargeMember& m = at->second;
    if (content == Content::Zeros) {
      m.original.assign(kSize, '\0');
      std::vector<unsigned> literalLengths(510, 0);
      literalLengths[0] = literalLengths[509] = 1;  // the codes 0 and 1
      const unsigned matches = kSize / 256;         // and one byte more than the member holds
      Bits b;
      PutBlockCodes(b, 1 + matches, literalLengths, {1, 1}, 4);
      b.put(0, 1);
      for (unsigned i = 0; i < matches; ++i) b.put(1, 1).put(0, 1);  // 256 bytes, distance 1
      m.packed = b.bytes();
      m.h = HeaderFor("-lh5-", m.packed, kSize);
      m.h.crc = lzh::Crc16(0, std::as_bytes(std::span(m.original.data(), m.original.size())));
      return m;
    }
    m.original = content == Content::Text ? Text(kSize, 3) : RandomBytes(kSize, 3);
    TempFolder dir;
    WriteArchive(dir / "a.lzh", {{"x", m.original}}, method);
    std::tie(m.h, m.packed) = FirstMember(ReadFile(dir / "a.lzh"));
    EXPECT_EQ(m.h.method == "-lh0-", content == Content::Random);
  }
  return at->second;
}

// Everything a decoder did to its callbacks, and how it ended.
struct Traced {
  std::string bytes;
  std::vector<std::uint64_t> progress;  // the done count of each call
  std::size_t sinkCalls = 0;
  bool otherThread = false;  // a callback ran on a thread other than the caller's
  std::uint64_t length = 0;  // what decode returned
  std::uint16_t crc = 0;
  std::string error;  // what was thrown, if anything
  bool operator==(const Traced&) const = default;
};

// The source and sink of a run: the source may read short or throw from an offset on, and
// tell where its reads end; the sink may throw at its nth call, and wait in its first.
struct Plan {
  std::uint64_t cutAt = ~std::uint64_t{0};    // the source has nothing from here on
  std::uint64_t throwAt = ~std::uint64_t{0};  // a read reaching here throws
  std::size_t sinkThrowsAt = 0;               // 1 for the first call; 0 never
  std::function<void()> firstSink;
  std::function<void(std::uint64_t end)> onRead;  // told where each read ended
};

Traced Trace(lzh::Overlap overlap, const LargeMember& m, const Plan& plan) {
  const lzh::PositionalSource memory = MemorySource(m.packed);
  const lzh::PositionalSource source = [&](std::uint64_t offset, std::span<std::byte> to) {
    if (offset + to.size() > plan.throwAt) throw lzh::Error("the disk failed", EIO);
    if (offset >= plan.cutAt) return std::size_t{0};
    const std::size_t got =
        memory(offset, to.first(std::min<std::uint64_t>(to.size(), plan.cutAt - offset)));
    if (plan.onRead) plan.onRead(offset + got);
    return got;
  };
  const std::thread::id caller = std::this_thread::get_id();
  Traced t;
  const lzh::ByteSink sink = [&](std::span<const std::byte> bytes) {
    t.otherThread |= std::this_thread::get_id() != caller;
    if (++t.sinkCalls == 1 && plan.firstSink) plan.firstSink();
    if (t.sinkCalls == plan.sinkThrowsAt) throw lzh::Error("Disk full", ENOSPC);
    t.bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const lzh::Progress progress = [&](std::uint64_t done, std::uint64_t) {
    t.otherThread |= std::this_thread::get_id() != caller;
    t.progress.push_back(done);
  };
  lzh::LhDecoder decoder(overlap);
  try {
    const lzh::DecodeResult r = decoder.decode(m.h, source, sink, progress);
    t.length = r.length;
    t.crc = r.crc;
  } catch (const lzh::Error& e) {
    t.error = e.what();
  }
  return t;
}

// While the sink is still busy with the first piece, the decoder goes on: the source is read
// past half the packed data (without the overlap, no further than the first piece's).
TEST(OverlappedDecoding, TheDecoderGoesOnWhileTheSinkWritesTheFirstPiece) {
  for (const lzh::PackMethod method : {lzh::PackMethod::Lh5, lzh::PackMethod::Lh7}) {
    const LargeMember& m = Large(method);
    SCOPED_TRACE(m.h.method);
    std::atomic<std::uint64_t> readTo{0};
    Plan plan;
    // Only the decoder reads.
    plan.onRead = [&](std::uint64_t end) { readTo = std::max<std::uint64_t>(readTo, end); };
    bool ranAhead = false;
    plan.firstSink = [&] {
      ranAhead = testing_support::WaitUntil([&] { return readTo >= m.packed.size() / 2; });
    };
    const Traced t = Trace(lzh::Overlap::LargeMembers, m, plan);
    EXPECT_TRUE(ranAhead);
    EXPECT_EQ(t.error, "");
    EXPECT_TRUE(t.bytes == m.original);
    EXPECT_EQ(t.crc, m.h.crc);
  }
}

// The thread a signal's handler last ran on.
std::atomic<pid_t> g_handledOn{0};
extern "C" void NoteHandlerThread(int) {
  g_handledOn = static_cast<pid_t>(::gettid());
}

// A signal sent to the process while the decoder runs ahead is handled on the caller's thread,
// never on the decoder's: here the caller blocks it while the decoder runs, so that the
// decoder's thread is the only one that could take it, and it stays pending until the caller
// lets it in.
TEST(OverlappedDecoding, TheDecoderTakesNoSignal) {
  const LargeMember& m = Large(lzh::PackMethod::Lh5);
  struct sigaction note {
  }, old{};
  note.sa_handler = NoteHandlerThread;
  sigemptyset(&note.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &note, &old), 0);
  g_handledOn = 0;
  std::atomic<std::uint64_t> readTo{0};
  Plan plan;
  plan.onRead = [&](std::uint64_t end) { readTo = std::max<std::uint64_t>(readTo, end); };
  pid_t whileDecoding = -1;
  plan.firstSink = [&] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    ::kill(::getpid(), SIGUSR1);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return readTo >= m.packed.size() / 2; }));
    whileDecoding = g_handledOn;
    ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  };
  const Traced t = Trace(lzh::Overlap::LargeMembers, m, plan);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(whileDecoding, 0);
  EXPECT_EQ(g_handledOn, static_cast<pid_t>(::gettid()));
  EXPECT_TRUE(t.bytes == m.original);
}

// Overlapped or not, a large member gives its callbacks the same calls, on the caller's thread,
// and ends the same way: whole, or cut short or damaged after the same bytes, or stopped by a
// failing read or write with nothing written after it.
TEST(OverlappedDecoding, CallsAndEndsAreThoseOfOneThread) {
  enum class Damage { None, Cut, ReadFails, Flip, ThirdWriteFails };
  const struct Case {
    const char* name;
    Damage damage;
    const char* error;  // a part of the message; nullptr: whole and sound; "": either
  } cases[] = {
      {"whole", Damage::None, nullptr},
      {"cut short", Damage::Cut, "is cut short"},
      {"a read fails", Damage::ReadFails, "the disk failed"},
      {"a byte flipped", Damage::Flip, ""},
      {"the third write fails", Damage::ThirdWriteFails, "Disk full"},
  };
  for (auto [method, content] : {std::pair{lzh::PackMethod::Lh5, Content::Text},
                                 std::pair{lzh::PackMethod::Lh7, Content::Text},
                                 std::pair{lzh::PackMethod::Lh5, Content::Zeros},
                                 std::pair{lzh::PackMethod::Lh5, Content::Random}}) {
    for (const Case& c : cases) {
      LargeMember m = Large(method, content);
      SCOPED_TRACE(m.h.method + ": " + c.name);
      const std::uint64_t at = m.packed.size() * 3 / 5;
      Plan plan;
      if (c.damage == Damage::Cut) plan.cutAt = at;
      if (c.damage == Damage::ReadFails) plan.throwAt = at;
      if (c.damage == Damage::Flip) m.packed[at] = static_cast<char>(m.packed[at] ^ 0x10);
      if (c.damage == Damage::ThirdWriteFails) plan.sinkThrowsAt = 3;
      const Traced one = Trace(lzh::Overlap::Never, m, plan);
      const Traced two = Trace(lzh::Overlap::LargeMembers, m, plan);
      EXPECT_TRUE(one == two) << one.error << " / " << two.error << ", " << one.bytes.size()
                              << " / " << two.bytes.size() << " bytes";
      EXPECT_FALSE(two.otherThread);
      if (c.error == nullptr) {
        EXPECT_EQ(two.error, "");
        EXPECT_TRUE(two.bytes == m.original);
        EXPECT_EQ(two.crc, m.h.crc);
        EXPECT_EQ(two.progress.back(), m.h.originalSize);
      } else if (*c.error != '\0') {
        EXPECT_NE(two.error.find(c.error), std::string::npos) << two.error;
        EXPECT_LT(two.bytes.size(), m.original.size());
      }
      if (plan.sinkThrowsAt != 0) {
        EXPECT_EQ(two.sinkCalls, plan.sinkThrowsAt);
      }
    }
  }
}

TEST(Crc16, EightBytesAtAStepAsOneAtATime) {
  std::string bytes = RandomBytes(1000, 3);
  auto span = [&](std::size_t from, std::size_t n) {
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()) + from, n);
  };
  // The CRC of a byte at a time, by its definition.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 1000u}) {
    unsigned expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
      expected ^= static_cast<unsigned char>(bytes[i]);
      for (int bit = 0; bit < 8; ++bit)
        expected = (expected & 1) ? (expected >> 1) ^ 0xA001 : expected >> 1;
    }
    EXPECT_EQ(lzh::Crc16(0, span(0, n)), expected) << n;
    // In two pieces, split anywhere.
    EXPECT_EQ(lzh::Crc16(lzh::Crc16(0, span(0, n / 3)), span(n / 3, n - n / 3)), expected) << n;
  }
  const std::string check = "123456789";
  EXPECT_EQ(lzh::Crc16(0, std::as_bytes(std::span(check.data(), check.size()))), 0xBB3D);
}

// Whichever way the CPU allows (folding or tables), on every length across the folding's
// steps and every alignment, from any value before: the CRC of a byte at a time.
TEST(Crc16, EveryLengthAndAlignmentAsOneAtATime) {
  const std::string bytes = RandomBytes(1200, 11);
  const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
  const auto bytewise = [&](unsigned crc, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i) {
      crc ^= static_cast<unsigned char>(bytes[i]);
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
  };
  int mismatches = 0;
  for (std::size_t from = 0; from < 16; ++from) {
    for (std::size_t n = 0; from + n <= bytes.size(); ++n) {
      const auto before = static_cast<std::uint16_t>(0x1D0F * (n + 1) + from);
      const unsigned expected = bytewise(before, from, n);
      if (lzh::Crc16(before, std::span(data + from, n)) != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "length " << n << " from offset " << from;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace lzh_test
