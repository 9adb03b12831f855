// The -lh5-, -lh6- and -lh7- encoder: hash-chain match finding over the 8, 32 or 64 KB window,
// a parse of each chunk for the fewest bits at estimated prices, chunks joined into blocks while
// that is cheaper. The three methods differ only in the window and so in the position codes.
// A member is coded in segments; a segment's coder keeps its window in a buffer and wires the
// parser (and the match finder it holds), the block splitter and the block writer over it.
#include "lzh/lh5_encoder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "lzh/bit_writer.h"
#include "lzh/lh5_block_splitter.h"
#include "lzh/lh5_block_writer.h"
#include "lzh/lh5_parser.h"
#include "lzh/match_finder.h"

namespace lzh {
namespace {

constexpr std::size_t kLookahead = kMaxMatch + 1;
// Room for two of the largest windows, a chunk and its lookahead, so that a slide always frees
// a whole window.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;
static_assert(kBufferSize >=
              2 * (std::size_t{1} << kMaxWindowBits) + Lh5Parser::kChunk + kLookahead);
// A member is coded in segments of this many bytes, each on its own (its match finder primed
// with the window before it, its blocks ending with it), so that segments can be coded on
// several cores at once and joined bit for bit. The boundaries depend on the data only, so the
// bytes do not depend on the number of threads. Measured on 20 MB of man pages and of shared
// libraries: a boundary costs under 200 bytes (prices guessed again, a block cut), at most
// 0.07% of the packed size.
constexpr std::size_t kSegment = std::size_t{1} << 20;
// The last segment is at least this long, else it goes with the one before. Its blocks end with
// the member, and jlha loses some very short last blocks (one byte, one run) that follow another
// segment: it reads a 1 MB and 1 byte member of text to its first 1 MB about one time in ten.
constexpr std::size_t kLastSegmentAtLeast = std::size_t{1} << 16;

int WindowBits(PackMethod method) {
  return method == PackMethod::Lh7 ? 16 : method == PackMethod::Lh6 ? 15 : 13;
}

}  // namespace

// Codes one segment at a time: the window before it only into the match finder, then its data
// a chunk at a time through the parser into the block splitter, whose blocks the block writer
// writes.
struct Lh5Encoder::Coder {
  explicit Coder(int windowBits)
      : window(std::size_t{1} << windowBits),
        parser(windowBits),
        writer(PositionCodes(windowBits)),
        splitter(PositionCodes(windowBits), writer) {}

  const std::size_t window;
  Lh5Parser parser;
  MatchFinder& finder = parser.finder();
  BlockWriter writer;
  BlockSplitter splitter;
  // Not cleared: every byte is written before it is read, so a small member touches only the
  // pages it uses.
  std::unique_ptr<std::uint8_t[]> buffer =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize + kMatchPadding);
  std::size_t pos = 0;
  std::size_t end = 0;
  std::size_t primed = 0;  // positions before this are the window before the segment

  void slide() {
    std::size_t shift = (pos - window) / window * window;
    if (shift == 0) return;
    std::memmove(buffer.get(), buffer.get() + shift, end - shift);
    pos -= shift;
    end -= shift;
    primed -= std::min(primed, shift);
    finder.rebase(shift);
  }

  // Codes whole chunks while a chunk and the lookahead after it are buffered, or everything.
  // The window before the segment is only added to the match finder, with all its positions.
  void process(bool final) {
    while (end > pos) {
      std::size_t available = end - pos;
      if (pos < primed) {
        if (!final && end < primed + kLookahead) break;
        for (; pos < primed; ++pos) finder.insert(buffer.get(), pos, end);
        continue;
      }
      if (!final && available < Lh5Parser::kChunk + kLookahead) break;
      std::size_t n = std::min(Lh5Parser::kChunk, available);
      splitter.add(parser.parse(buffer.get(), pos, end, n));
      pos += n;
    }
  }

  // Codes data on its own, its matches reaching back into before (the window before it), into
  // the writer's bit string; the member's last block, when data ends the member, into last.
  void code(std::span<const std::byte> before, std::span<const std::byte> data, Block* last) {
    reset();
    primed = before.size();
    feed(before);
    feed(data);
    // The last positions' searches look at the byte after the data: the same zero whatever the
    // buffer held before.
    std::memset(buffer.get() + end, 0, kMatchPadding);
    process(true);
    if (last)
      splitter.takeLast(*last);
    else
      splitter.flush();
    writer.finish();
  }

  void feed(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      if (end == kBufferSize) slide();
      std::size_t n = std::min(bytes.size(), kBufferSize - end);
      std::memcpy(buffer.get() + end, bytes.data(), n);
      end += n;
      bytes = bytes.subspan(n);
      process(false);
    }
  }

  // Back to the state of a new coder but for memory that nothing reads before writing it.
  void reset() {
    finder.forget(buffer.get(), end);
    writer.reset();
    parser.reset();
    splitter.reset();
    pos = end = primed = 0;
  }
};

// A segment to code: the window before it, then its data; then its bit string and, when it
// ends the member, the member's last block, still to write.
struct Lh5Encoder::Segment {
  std::vector<std::byte> bytes;
  std::size_t before = 0;
  std::vector<std::byte> packed;
  int tailBits = 0;
  Block last;
  bool endsMember = false;  // set each time it is handed to a coder
  std::exception_ptr failure;
  WorkPool::Task task;

  void codeWith(Coder& coder) {
    try {
      auto all = std::span<const std::byte>(bytes);
      last.clear();
      coder.code(all.first(before), all.subspan(before), endsMember ? &last : nullptr);
      packed.swap(coder.writer.packed());
      tailBits = coder.writer.tailBits();
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

Lh5Encoder::Lh5Encoder(ByteSink out, PackMethod method, unsigned threads)
    : method_(method),
      threads_(std::max(1u, threads)),
      window_(std::size_t{1} << WindowBits(method)),
      out_(std::make_unique<ByteSink>(std::move(out))),
      bits_(std::make_unique<BitWriter>(*out_)),
      coder_(std::make_unique<Coder>(WindowBits(method))),
      current_(std::make_unique<Segment>()) {}

Lh5Encoder::Lh5Encoder(ByteSink out, PackMethod method, WorkPool& pool)
    : Lh5Encoder(std::move(out), method, static_cast<unsigned>(pool.threads())) {
  pool_ = &pool;
}

Lh5Encoder::~Lh5Encoder() {
  drain();
}

void Lh5Encoder::reset(ByteSink out) {
  drain();
  *out_ = std::move(out);
  bits_->reset();
  current_->bytes.clear();
  current_->before = 0;
  finished_ = false;
}

void Lh5Encoder::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    Segment& segment = *current_;
    std::size_t room = segment.before + kSegment + kLastSegmentAtLeast - segment.bytes.size();
    std::size_t n = std::min(bytes.size(), room);
    segment.bytes.insert(segment.bytes.end(), bytes.begin(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (n == room) startSegment(kSegment, false);
  }
}

void Lh5Encoder::finish() {
  if (finished_) return;
  finished_ = true;
  if (current_->bytes.size() > current_->before) {
    if (inFlight_.empty()) {
      current_->endsMember = true;
      current_->codeWith(*coder_);
      append(*current_);
    } else {
      startSegment(current_->bytes.size() - current_->before, true);
    }
  }
  while (!inFlight_.empty()) collectOldest();
  bits_->finish();
}

std::uint64_t Lh5Encoder::packedBytes() const {
  return bits_->written();
}

// Hands the first length bytes of the segment to a thread (or codes them here with one thread)
// and begins the next with the window they reach back into and the bytes after them.
void Lh5Encoder::startSegment(std::size_t length, bool endsMember) {
  current_->endsMember = endsMember;
  std::unique_ptr<Segment> next;
  if (spare_.empty()) {
    next = std::make_unique<Segment>();
  } else {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  auto& full = current_->bytes;
  const auto cut = full.begin() + static_cast<std::ptrdiff_t>(current_->before + length);
  std::size_t keep = std::min(window_, current_->before + length);
  next->bytes.assign(cut - static_cast<std::ptrdiff_t>(keep), full.end());
  next->before = keep;
  full.erase(cut, full.end());
  if (threads_ == 1) {
    current_->codeWith(*coder_);
    append(*current_);
    spare_.push_back(std::move(current_));
  } else {
    if (!pool_) {
      ownPool_ = std::make_unique<WorkPool>(threads_);
      pool_ = ownPool_.get();
    }
    if (poolCoders_.size() != pool_->threads()) poolCoders_.resize(pool_->threads());
    // Enough segments ahead to keep every thread busy while the oldest is joined.
    if (inFlight_.size() >= 2 * threads_) collectOldest();
    Segment* segment = current_.get();
    // Each thread's coder is touched by that thread only.
    segment->task.run = [this, segment](std::size_t thread) {
      auto& coder = poolCoders_[thread];
      if (!coder) coder = std::make_unique<Coder>(WindowBits(method_));
      segment->codeWith(*coder);
    };
    pool_->submit(segment->task);
    inFlight_.push_back(std::move(current_));
  }
  current_ = std::move(next);
}

void Lh5Encoder::collectOldest() {
  std::unique_ptr<Segment> oldest = std::move(inFlight_.front());
  inFlight_.pop_front();
  pool_->wait(oldest->task);
  spare_.push_back(std::move(oldest));
  append(*spare_.back());
}

void Lh5Encoder::append(Segment& segment) {
  if (segment.failure) std::rethrow_exception(std::exchange(segment.failure, nullptr));
  bits_->append(segment.packed, segment.tailBits);
  if (segment.endsMember) WriteLastBlock(*bits_, segment.last, PositionCodes(WindowBits(method_)));
}

// Waits for the segments still being coded, as when a member is given up half-way.
void Lh5Encoder::drain() {
  for (auto& segment : inFlight_) {
    pool_->wait(segment->task);
    segment->failure = nullptr;
    spare_.push_back(std::move(segment));
  }
  inFlight_.clear();
}

}  // namespace lzh
