// The progress line of one member and the totals of a run.
#include "progress_line.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace lharc::cli {
namespace {

// Members shorter than this finish before a dot would mean anything.
constexpr std::uint64_t kBytesPerDotMin = 32 * 1024;
constexpr int kLineWidth = 79;
constexpr int kEndingWidth = 14;  // " Frozen(100%)" and a blank
constexpr const char kDots[] =
    "................................................................"
    "................";
// The clock is read once per this much of a member; a member shorter than it is never timed.
constexpr std::uint64_t kClockStepBytes = 256 * 1024;
constexpr std::uint64_t kRedrawMs = 100;
constexpr std::uint64_t kDefaultDelayMs = 1000;
constexpr int kWidestPercent = 5;  // " 100%"
constexpr unsigned short kUnknownColumns = 80;

std::uint64_t NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// `parts` (at most 100) times the share `done` is of `total`, rounded down.
int Share(std::uint64_t done, std::uint64_t total, int parts) {
  done = std::min(done, total);
  // Sizes past 2^57 are halved together first, so the product cannot overflow.
  while (total > UINT64_MAX / 128) {
    total >>= 1;
    done >>= 1;
  }
  return static_cast<int>(done * static_cast<std::uint64_t>(parts) / total);
}

// The columns of the terminal `out` is; a terminal that does not say is taken as 80 wide.
int ColumnsOf(std::FILE* out) {
  struct winsize size {};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    size.ws_col = kUnknownColumns;
  }
  return size.ws_col;
}

}  // namespace

void Grouped(std::uint64_t value, char (&text)[32]) {
  char digits[24];
  const int n =
      std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) text[at++] = ',';
    text[at++] = digits[i];
  }
  text[at] = '\0';
}

std::uint64_t ProgressDelayMs() {
  const char* text = std::getenv("LHARC_PROGRESS_DELAY");
  if (text == nullptr || *text == '\0') return kDefaultDelayMs;
  std::uint64_t ms = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // Not a number, or past a day: the knob is mistyped, and the default stands.
    if (*c < '0' || *c > '9' || ms > 86400000u) return kDefaultDelayMs;
    ms = ms * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return ms;
}

bool ShowsPerson(std::FILE* out) {
  if (out == nullptr || ::isatty(STDERR_FILENO) != 1) return false;
  const int fd = ::fileno(out);
  return fd >= 0 && ::isatty(fd) == 1;
}

ProgressLine::ProgressLine(std::FILE* out, std::string_view verb, std::string_view shown_name,
                           std::uint64_t total, Pace pace)
    : out_(out), total_(total), asItGoes_(pace == Pace::AsItGoes) {
  if (out_ == nullptr) return;
  const int verb_size = static_cast<int>(verb.size());
  const int name_size = static_cast<int>(shown_name.size());
  int head = -1;
  // Only a member long enough to be timed keeps its head for a redraw, and only a head that
  // fits the buffer: a longer one would not fit a terminal's line either.
  if (asItGoes_ && total_ >= kClockStepBytes) {
    head = std::snprintf(head_, sizeof head_, "%.*s : %.*s ", verb_size, verb.data(), name_size,
                         shown_name.data());
    if (head > 0 && static_cast<std::size_t>(head) < sizeof head_) {
      std::fputs(head_, out_);
      headLength_ = head;
      live_ = Live::NotYet;
      nextCheck_ = kClockStepBytes;
      delayMs_ = ProgressDelayMs();
      startMs_ = NowMs();
    } else {
      head = -1;
    }
  }
  if (head < 0) {
    head = std::fprintf(out_, "%.*s : %.*s ", verb_size, verb.data(), name_size, shown_name.data());
  }
  int room = kLineWidth - kEndingWidth - std::max(head, 0);
  std::uint64_t wanted = total / kBytesPerDotMin;
  maxDots_ = std::max(0, std::min(room, static_cast<int>(std::min<std::uint64_t>(wanted, 80))));
  // A member too small for dots is done in a moment: its line goes out whole, in one write.
  if (maxDots_ > 0 && asItGoes_) std::fflush(out_);
}

void ProgressLine::advance(std::uint64_t done) {
  if (out_ == nullptr || total_ == 0) return;
  // At its end a member is about to say so: no redraw for that.
  if (live_ != Live::Never && done >= nextCheck_ && done < total_) check(done);
  if (live_ == Live::Shown) {
    done_ = std::max(done_, done);
    return;
  }
  if (maxDots_ == 0) return;
  int due = Share(done, total_, maxDots_);
  if (due <= dots_) return;
  std::fwrite(kDots, 1, static_cast<std::size_t>(due - dots_), out_);
  dots_ = due;
  if (asItGoes_) std::fflush(out_);
}

void ProgressLine::check(std::uint64_t done) {
  nextCheck_ = done + kClockStepBytes;
  const std::uint64_t now = NowMs();
  if (live_ == Live::NotYet) {
    if (now - startMs_ < delayMs_) return;
    // A line wider than the terminal wraps, and a carriage return would go back to its last row
    // only: such a line keeps its dots alone.
    if (!ShowsPerson(out_) || headLength_ + maxDots_ + kWidestPercent >= ColumnsOf(out_)) {
      live_ = Live::Never;
      return;
    }
    live_ = Live::Shown;
  } else if (now - drawnMs_ < kRedrawMs) {
    return;
  }
  drawnMs_ = now;
  draw(done);
}

void ProgressLine::draw(std::uint64_t done) {
  done_ = std::max(done_, done);
  const int percent = Share(done_, total_, 100);
  dots_ = std::max(dots_, Share(done_, total_, maxDots_));
  if (percent == shownPercent_) return;
  std::fputc('\r', out_);
  std::fwrite(head_, 1, static_cast<std::size_t>(headLength_), out_);
  std::fwrite(kDots, 1, static_cast<std::size_t>(dots_), out_);
  const int tail = std::fprintf(out_, &" %d%%"[dots_ > 0 ? 0 : 1], percent);
  shownWidth_ = headLength_ + dots_ + std::max(tail, 0);
  shownPercent_ = percent;
  std::fflush(out_);
}

void ProgressLine::finish(std::string_view ending) {
  if (out_ == nullptr) return;
  int pad = 0;
  if (live_ == Live::Shown) {
    // The line drawn again whole, as a pipe would have it, and blanks over what is left of the
    // last redraw.
    dots_ = std::max(dots_, Share(done_, total_, maxDots_));
    std::fputc('\r', out_);
    std::fwrite(head_, 1, static_cast<std::size_t>(headLength_), out_);
    std::fwrite(kDots, 1, static_cast<std::size_t>(dots_), out_);
    pad =
        shownWidth_ - (headLength_ + dots_ + (dots_ > 0 ? 1 : 0) + static_cast<int>(ending.size()));
  }
  if (dots_ > 0) std::fputc(' ', out_);
  std::fprintf(out_, "%.*s%*s\n", static_cast<int>(ending.size()), ending.data(), std::max(pad, 0),
               "");
  std::fflush(out_);
}

RunTotals::RunTotals() : startMs_(NowMs()) {}

void RunTotals::add(std::uint64_t original, std::uint64_t packed) {
  ++members_;
  original_ += original;
  packed_ += packed;
}

std::size_t RunTotals::format(std::FILE* out, char* text, std::size_t size) const {
  if (size == 0) return 0;
  text[0] = '\0';
  const std::uint64_t elapsed = NowMs() - startMs_;
  if (members_ < 2 || elapsed < ProgressDelayMs() || !ShowsPerson(out)) return 0;
  char original[32], packed[32];
  Grouped(original_, original);
  Grouped(packed_, packed);
  const int n = std::snprintf(text, size, "; %s bytes (%s packed) in %llu.%llu s", original, packed,
                              static_cast<unsigned long long>(elapsed / 1000),
                              static_cast<unsigned long long>(elapsed % 1000 / 100));
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
}

}  // namespace lharc::cli
