// Member-name decoding. The Shift-JIS table is generated (scripts/gen-sjis-table.py) so that
// the statically linked self-extractor needs no converter at run time.
#include "lzh/member_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

#include "host/dosfs/cp437.h"

namespace lzh {
namespace {

#include "lzh/sjis_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kTrailFirst = 0x40;

// Row of each lead byte in kSjisRows, or -1.
constexpr std::array<int, 256> kLeadRow = [] {
  std::array<int, 256> rows{};
  rows.fill(-1);
  for (std::size_t i = 0; i < std::size(kSjisLeads); ++i) rows[kSjisLeads[i]] = static_cast<int>(i);
  return rows;
}();

bool IsLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The character of the Shift-JIS sequence at bytes[pos] and its length; nothing if invalid.
std::optional<std::pair<char32_t, std::size_t>> SjisAt(std::string_view bytes, std::size_t pos) {
  auto b = static_cast<unsigned char>(bytes[pos]);
  if (b < 0x80) return std::pair{static_cast<char32_t>(b), std::size_t{1}};
  if (b >= 0xA1 && b <= 0xDF) return std::pair{char32_t{0xFF61} + (b - 0xA1), std::size_t{1}};
  if (!IsLead(b) || pos + 1 >= bytes.size()) return std::nullopt;
  auto t = static_cast<unsigned char>(bytes[pos + 1]);
  int row = kLeadRow[b];
  if (row < 0 || t < kTrailFirst || t > 0xFC) return std::nullopt;
  char16_t c = kSjisRows[row][t - kTrailFirst];
  if (c == 0) return std::nullopt;
  return std::pair{static_cast<char32_t>(c), std::size_t{2}};
}

std::string Cp437Name(std::string_view bytes) {
  return dosfs::Cp437ToUtf8(bytes);
}

std::string Utf8Lenient(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (auto cp = dosfs::DecodeUtf8(bytes, pos)) {
      dosfs::AppendUtf8(*cp, out);
    } else {
      dosfs::AppendUtf8(kReplacement, out);
      ++pos;
    }
  }
  return out;
}

std::string SjisLenient(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (auto c = SjisAt(bytes, pos)) {
      dosfs::AppendUtf8(c->first, out);
      pos += c->second;
    } else {
      dosfs::AppendUtf8(kReplacement, out);
      ++pos;
    }
  }
  return out;
}

// One part of a stored path (between 0xFF separators) in the chosen encoding.
std::string DecodePart(std::string_view part, std::uint8_t osId, NameEncoding encoding) {
  switch (encoding) {
    case NameEncoding::Utf8:
      return Utf8Lenient(part);
    case NameEncoding::ShiftJis:
      return SjisLenient(part);
    case NameEncoding::Latin1:
      return Latin1ToUtf8(part);
    case NameEncoding::Cp437:
      return Cp437Name(part);
    case NameEncoding::Auto:
      break;
  }
  if (IsValidUtf8(part)) return std::string(part);
  if (osId == 'A') return Latin1ToUtf8(part);
  if (auto sjis = ShiftJisToUtf8(part)) return *sjis;
  if (osId == 0 || osId == 'M') return Cp437Name(part);
  return Latin1ToUtf8(part);
}

}  // namespace

std::optional<NameEncoding> NameEncodingNamed(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf8") return NameEncoding::Utf8;
  if (lower == "sjis") return NameEncoding::ShiftJis;
  if (lower == "latin1") return NameEncoding::Latin1;
  if (lower == "cp437") return NameEncoding::Cp437;
  return std::nullopt;
}

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();)
    if (!dosfs::DecodeUtf8(bytes, pos)) return false;
  return true;
}

std::optional<std::string> ShiftJisToUtf8(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto c = SjisAt(bytes, pos);
    if (!c) return std::nullopt;
    dosfs::AppendUtf8(c->first, out);
    pos += c->second;
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) dosfs::AppendUtf8(static_cast<unsigned char>(c), out);
  return out;
}

std::string Utf16LeToUtf8(std::span<const std::byte> bytes) {
  std::string out;
  auto unit = [&](std::size_t i) {
    return static_cast<char32_t>(std::to_integer<unsigned>(bytes[i]) |
                                 (std::to_integer<unsigned>(bytes[i + 1]) << 8));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        dosfs::AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
        i += 2;
        continue;
      }
    }
    dosfs::AppendUtf8(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u, out);
  }
  if (i < bytes.size()) dosfs::AppendUtf8(kReplacement, out);
  return out;
}

std::string DecodeStoredPath(std::string_view raw, std::uint8_t osId, NameEncoding encoding) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = raw.find('\xFF', start);
    std::string part = DecodePart(raw.substr(start, end - start), osId, encoding);
    // Every decoding keeps the single-byte '\\' as itself.
    std::replace(part.begin(), part.end(), '\\', '/');
    out += part;
    if (end == std::string_view::npos) break;
    out.push_back('/');
    start = end + 1;
  }
  return out;
}

}  // namespace lzh
