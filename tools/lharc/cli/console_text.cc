// Names for the console (code page 437 for messages, UTF-8 for listings) without control
// characters.
#include "console_text.h"

#include <algorithm>

#include "dosfs/cp437.h"
#include "lzh/member_names.h"
#include "name_rules.h"

namespace lharc::cli {
namespace {

// `host_bytes` as UTF-8 with every invalid byte, and every character `shows` refuses, as '?'.
template <typename Shows>
std::string Filtered(std::string_view host_bytes, Shows shows) {
  std::string shown;
  std::size_t pos = 0;
  while (pos < host_bytes.size()) {
    auto cp = dosfs::DecodeUtf8(host_bytes, pos);
    if (!cp) {
      ++pos;
      shown += '?';
    } else if (shows(*cp)) {
      dosfs::AppendUtf8(*cp, shown);
    } else {
      shown += '?';
    }
  }
  return shown;
}

}  // namespace

std::string ShowName(std::string_view host_bytes) {
  // A terminal in a UTF-8 locale shows every character; the menu's screen (which says so in
  // the environment of what it runs) and any other console only what code page 437 holds.
  if (TerminalShowsEveryCharacter()) return ShowUtf8Name(host_bytes);
  // Out in UTF-8, as a Linux terminal (and the menu's screen) reads it. The display glyphs of
  // codes 1 to 31 map back to those codes: controls again.
  return Filtered(host_bytes, [](char32_t cp) {
    const auto code = dosfs::UnicodeToCp437(cp);
    return ShowsOnTerminal(cp) && code && *code >= 0x20 && *code != 0x7F;
  });
}

std::string ShowUtf8Name(std::string_view host_bytes) {
  return Filtered(host_bytes, ShowsOnTerminal);
}

std::string PadToColumns(const std::string& text, std::size_t columns) {
  std::size_t width = lzh::DisplayWidth(text);
  return width >= columns ? text : text + std::string(columns - width, ' ');
}

int RatioPercent(std::uint64_t original, std::uint64_t packed) {
  if (original == 0) return 100;
  return static_cast<int>((packed * 100 + original / 2) / original);
}

}  // namespace lharc::cli
