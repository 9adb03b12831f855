// Code page 437 to Unicode and UTF-8 decoding and encoding, header-only so that the small
// self-extracting stub (built without the C++ library's compiled parts) shows and decodes names by
// the same table and rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace dosfs {

// The Unicode consortium's CP437 table with the PC display glyphs for codes 1 to 31 and 127.
inline constexpr std::array<char32_t, 256> kCp437Unicode{
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Decodes one UTF-8 sequence at text[pos] and moves pos past it; nullopt (pos unchanged) when
// the bytes there are not a valid, shortest-form sequence.
inline std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

// Writes the UTF-8 encoding of cp (at most 4 bytes) to out; returns its length.
inline std::size_t EncodeUtf8(char32_t cp, char* out) {
  const auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
  const std::uint32_t v = cp;
  if (v < 0x80) {
    out[0] = byte(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = byte(0xC0 | (v >> 6));
    out[1] = byte(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = byte(0xE0 | (v >> 12));
    out[1] = byte(0x80 | ((v >> 6) & 0x3F));
    out[2] = byte(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = byte(0xF0 | (v >> 18));
  out[1] = byte(0x80 | ((v >> 12) & 0x3F));
  out[2] = byte(0x80 | ((v >> 6) & 0x3F));
  out[3] = byte(0x80 | (v & 0x3F));
  return 4;
}

// Whether a locale name (as LC_ALL, LC_CTYPE or LANG give it) names UTF-8: as tmux decides,
// it holds "UTF-8" or "UTF8" in any case ("en_US.utf8").
inline bool LocaleNamesUtf8(std::string_view locale) {
  auto lower = [&](std::size_t i) {
    const char c = locale[i];
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t at = 0; at + 4 <= locale.size(); ++at) {
    if (lower(at) != 'u' || lower(at + 1) != 't' || lower(at + 2) != 'f') continue;
    if (locale[at + 3] == '8') return true;
    if (locale[at + 3] == '-' && at + 4 < locale.size() && locale[at + 4] == '8') return true;
  }
  return false;
}

// Whether the environment's locale is UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is
// set decides, as for setlocale.
inline bool EnvironmentLocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LocaleNamesUtf8(value);
  }
  return false;
}

// Set by the menu for the programs it runs on its 80x25 screen, which shows what code page
// 437 holds whatever the locale: "cp437".
inline constexpr const char* kScreenVariable = "CORVANDELIX_SCREEN";
inline constexpr const char* kCp437Screen = "cp437";

}  // namespace dosfs
