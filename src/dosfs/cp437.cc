// Code page 437 <-> Unicode: the Unicode consortium's CP437 table with the PC display glyphs
// for codes 1 to 31 and 127.
#include "dosfs/cp437.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "dosfs/cp437_table.h"

namespace dosfs {
namespace {

constexpr const auto& kUnicode = kCp437Unicode;

// The glyphs as UTF-8, built once so a renderer gets a view per cell without encoding.
struct GlyphTable {
  std::array<std::string, 256> utf8;
  // (code point, code) for codes 128 to 255 and the glyphs of 1 to 31 and 127, sorted.
  std::array<std::pair<char32_t, unsigned char>, 160> reverse{};
  GlyphTable() {
    for (std::size_t code = 0; code < 256; ++code) {
      AppendUtf8(code == 0 ? U' ' : kUnicode[code], utf8[code]);
    }
    std::size_t n = 0;
    for (std::size_t code = 1; code < 256; ++code) {
      if (code < 32 || code >= 127) {
        reverse[n++] = {kUnicode[code], static_cast<unsigned char>(code)};
      }
    }
    std::sort(reverse.begin(), reverse.end());
  }
};

const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(unsigned char code) {
  return kUnicode[code];
}

std::string_view Cp437Glyph(unsigned char code) {
  return Glyphs().utf8[code];
}

std::optional<unsigned char> UnicodeToCp437(char32_t cp) {
  if (cp < 128) return static_cast<unsigned char>(cp);
  const auto& reverse = Glyphs().reverse;
  const auto it = std::lower_bound(reverse.begin(), reverse.end(),
                                   std::pair{cp, static_cast<unsigned char>(0)});
  if (it != reverse.end() && it->first == cp) return it->second;
  return std::nullopt;
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 128) {
      out.push_back(c);
    } else {
      out += Glyphs().utf8[code];
    }
  }
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = DecodeUtf8(utf8, pos);
    if (!cp) return std::nullopt;
    const auto code = UnicodeToCp437(*cp);
    if (!code) return std::nullopt;
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

void AppendUtf8(char32_t cp, std::string& out) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(cp, bytes));
}

}  // namespace dosfs
