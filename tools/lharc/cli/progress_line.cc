// The progress line of one member.
#include "progress_line.h"

#include <algorithm>

namespace lharc::cli {
namespace {

// Members shorter than this finish before a dot would mean anything.
constexpr std::uint64_t kBytesPerDotMin = 32 * 1024;
constexpr int kLineWidth = 79;
constexpr int kEndingWidth = 14;  // " Frozen(100%)" and a blank

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, std::string_view verb, std::string_view shown_name,
                           std::uint64_t total)
    : out_(out), total_(total) {
  if (out_ == nullptr) return;
  const int head = std::fprintf(out_, "%.*s : %.*s ", static_cast<int>(verb.size()), verb.data(),
                                static_cast<int>(shown_name.size()), shown_name.data());
  int room = kLineWidth - kEndingWidth - std::max(head, 0);
  std::uint64_t wanted = total / kBytesPerDotMin;
  maxDots_ = std::max(0, std::min(room, static_cast<int>(std::min<std::uint64_t>(wanted, 80))));
  // A member too small for dots is done in a moment: its line goes out whole, in one write.
  if (maxDots_ > 0) std::fflush(out_);
}

void ProgressLine::advance(std::uint64_t done) {
  if (out_ == nullptr || maxDots_ == 0 || total_ == 0) return;
  int due =
      static_cast<int>(std::min(done, total_) * static_cast<std::uint64_t>(maxDots_) / total_);
  if (due <= dots_) return;
  for (; dots_ < due; ++dots_) std::fputc('.', out_);
  std::fflush(out_);
}

void ProgressLine::finish(std::string_view ending) {
  if (out_ == nullptr) return;
  if (dots_ > 0) std::fputc(' ', out_);
  std::fprintf(out_, "%.*s\n", static_cast<int>(ending.size()), ending.data());
  std::fflush(out_);
}

}  // namespace lharc::cli
