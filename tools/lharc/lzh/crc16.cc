// CRC-16 at memory speed. Where the CPU multiplies without carries (PCLMULQDQ, chosen at run
// time) 64 bytes are folded at a step; otherwise, and for what is left over, eight bytes at a
// step by tables: table k gives the effect of a byte followed by k zero bytes, so the eight
// bytes of a word are looked up independently and combined by exclusive or.
#include "lzh/crc16.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lzh {
namespace {

using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
    tables[0][i] = static_cast<std::uint16_t>(value);
  }
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i)
      tables[k][i] =
          static_cast<std::uint16_t>((tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFFu]);
  return tables;
}

constexpr Tables kTables = MakeTables();

std::uint32_t ByTables(std::uint32_t value, const std::byte* p, std::size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    word ^= value;
    value = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^
            kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^
            kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
            kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
  }
  for (; n > 0; --n, ++p)
    value = (value >> 8) ^ kTables[0][(value ^ static_cast<unsigned>(*p)) & 0xFFu];
  return value;
}

#if defined(__x86_64__)

// The table loop above is a reflected 32-bit CRC whose register never leaves its low 16 bits:
// its polynomial is the CRC-16's times x^16, x^32 + x^31 + x^18 + x^16. Folding works on that
// one, with the data in reflected order (a byte's bit 0 the highest power).
constexpr std::uint64_t kPolynomial = 0x180050000ull;

// x^n mod the polynomial, as a multiplier for PCLMULQDQ: reflected in 64 bits, one power low
// (the reflected product comes out one bit short of a reflected 128-bit value).
constexpr std::uint64_t FoldConstant(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n - 1; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= kPolynomial;
  }
  std::uint64_t reflected = 0;
  for (unsigned bit = 0; bit < 32; ++bit)
    if (r & (1ull << bit)) reflected |= 1ull << (63 - bit);
  return reflected;
}

// A 128-bit block's low half holds its 64 highest powers: moving the block 128·k bits further
// multiplies the low half by x^(128k+64) and the high half by x^(128k).
constexpr std::uint64_t kAhead4High = FoldConstant(4 * 128 + 64);
constexpr std::uint64_t kAhead4Low = FoldConstant(4 * 128);
constexpr std::uint64_t kAhead1High = FoldConstant(128 + 64);
constexpr std::uint64_t kAhead1Low = FoldConstant(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                       _mm_clmulepi64_si128(block, constants, 0x11));
}

// At least 64 bytes. The four running blocks each stand for the data 64 bytes on, folded into
// it; then into one block, which is data again: its 16 bytes and the rest go by tables.
__attribute__((target("pclmul,sse2"))) std::uint32_t ByFolding(std::uint32_t value,
                                                               const std::byte* p, std::size_t n) {
  const auto load = [](const std::byte* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const __m128i ahead4 =
      _mm_set_epi64x(static_cast<long long>(kAhead4Low), static_cast<long long>(kAhead4High));
  const __m128i ahead1 =
      _mm_set_epi64x(static_cast<long long>(kAhead1Low), static_cast<long long>(kAhead1High));
  // The register's value goes into the first bytes, as the tables take it.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    x0 = _mm_xor_si128(Fold(x0, ahead4), load(p));
    x1 = _mm_xor_si128(Fold(x1, ahead4), load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, ahead4), load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, ahead4), load(p + 48));
  }
  x1 = _mm_xor_si128(Fold(x0, ahead1), x1);
  x2 = _mm_xor_si128(Fold(x1, ahead1), x2);
  x3 = _mm_xor_si128(Fold(x2, ahead1), x3);
  for (; n >= 16; n -= 16, p += 16) x3 = _mm_xor_si128(Fold(x3, ahead1), load(p));
  alignas(16) std::byte last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
  return ByTables(ByTables(0, last, sizeof last), p, n);
}

// Below this the tables are as fast and folding's set-up is not paid back.
constexpr std::size_t kFoldFrom = 128;

#endif

}  // namespace

std::uint16_t Crc16(std::uint16_t crc, std::span<const std::byte> bytes) {
#if defined(__x86_64__)
  if (bytes.size() >= kFoldFrom && __builtin_cpu_supports("pclmul")) {
    return static_cast<std::uint16_t>(ByFolding(crc, bytes.data(), bytes.size()));
  }
#endif
  return static_cast<std::uint16_t>(ByTables(crc, bytes.data(), bytes.size()));
}

}  // namespace lzh
