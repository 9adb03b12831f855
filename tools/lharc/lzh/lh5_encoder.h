// The -lh5-, -lh6- and -lh7- encoder: LZ77 over an 8, 32 or 64 KB window, parsed for the fewest
// bits, coded in static Huffman blocks as the format defines them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "lzh/archive.h"
#include "lzh/work_pool.h"

namespace lzh {

class BitWriter;

// Large data is coded in segments, up to `threads` of them at once; the bytes written do not
// depend on the number of threads.
class Lh5Encoder {
 public:
  explicit Lh5Encoder(ByteSink out, PackMethod method = PackMethod::Lh5, unsigned threads = 1);
  // Codes segments on a pool shared with other work (which must outlive the encoder).
  Lh5Encoder(ByteSink out, PackMethod method, WorkPool& pool);
  ~Lh5Encoder();
  Lh5Encoder(const Lh5Encoder&) = delete;
  Lh5Encoder& operator=(const Lh5Encoder&) = delete;

  // Starts the next member, written to out, keeping the memory of the one before: the bytes are
  // those a new encoder would write.
  void reset(ByteSink out);
  void write(std::span<const std::byte> bytes);
  // Codes what is left and flushes the last bits; nothing may be written afterwards.
  void finish();
  std::uint64_t packedBytes() const;

 private:
  struct Coder;
  struct Segment;
  void startSegment(std::size_t length, bool endsMember);
  void collectOldest();
  void append(Segment& segment);
  void drain();

  PackMethod method_;
  std::size_t threads_;
  std::size_t window_;
  std::unique_ptr<ByteSink> out_;
  std::unique_ptr<BitWriter> bits_;
  std::unique_ptr<Coder> coder_;      // for segments coded on the caller's thread
  std::unique_ptr<Segment> current_;  // the window before it, then the data not yet coded
  std::deque<std::unique_ptr<Segment>> inFlight_;  // oldest first
  std::vector<std::unique_ptr<Segment>> spare_;
  std::unique_ptr<WorkPool> ownPool_;  // made for the first member of more than one segment
  WorkPool* pool_ = nullptr;           // ownPool_ or one shared
  std::vector<std::unique_ptr<Coder>> poolCoders_;  // one per pool thread
  bool finished_ = false;
};

}  // namespace lzh
