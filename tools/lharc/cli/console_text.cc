// Names for the console (code page 437 for messages, UTF-8 for listings) without control
// characters, and the progress line.
#include "console_text.h"

#include <algorithm>

#include "dosfs/cp437.h"
#include "lzh/member_names.h"
#include "name_rules.h"

namespace lharc::cli {
namespace {

// Members shorter than this finish before a dot would mean anything.
constexpr std::uint64_t kBytesPerDotMin = 32 * 1024;
constexpr int kLineWidth = 79;
constexpr int kEndingWidth = 14;  // " Frozen(100%)" and a blank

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

ProgressLine::ProgressLine(std::FILE* out, std::string_view verb, std::string_view shown_name,
                           std::uint64_t total)
    : out_(out), total_(total) {
  std::string head = std::string(verb) + " : " + std::string(shown_name) + " ";
  std::fputs(head.c_str(), out_);
  int room = kLineWidth - kEndingWidth - static_cast<int>(head.size());
  std::uint64_t wanted = total / kBytesPerDotMin;
  maxDots_ = std::max(0, std::min(room, static_cast<int>(std::min<std::uint64_t>(wanted, 80))));
  // A member too small for dots is done in a moment: its line goes out whole, in one write.
  if (maxDots_ > 0) std::fflush(out_);
}

void ProgressLine::advance(std::uint64_t done) {
  if (maxDots_ == 0 || total_ == 0) return;
  int due =
      static_cast<int>(std::min(done, total_) * static_cast<std::uint64_t>(maxDots_) / total_);
  if (due <= dots_) return;
  for (; dots_ < due; ++dots_) std::fputc('.', out_);
  std::fflush(out_);
}

void ProgressLine::finish(std::string_view ending) {
  if (dots_ > 0) std::fputc(' ', out_);
  std::fputs(std::string(ending).c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace lharc::cli
