// The archiver's face of the decoder: its faults as Error, its output through the reader's
// callbacks; a large member decoded on a thread of its own while the caller's thread checks and
// writes what it has decoded so far.
#include "lzh/lh_decoder.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "lzh/crc16.h"
#include "lzh/work_pool.h"

namespace lzh {
namespace {

// Reads the member's packed bytes from the reader's source.
class SourceIo : public lh::Io {
 public:
  explicit SourceIo(const PositionalSource& source) : source_(source) {}
  std::size_t read(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
    return source_(offset, std::span<std::byte>(reinterpret_cast<std::byte*>(to), n));
  }

 protected:
  ~SourceIo() = default;

 private:
  const PositionalSource& source_;
};

// Hands each decoded piece to the sink and the progress at once.
class CallbackIo final : public SourceIo {
 public:
  CallbackIo(const MemberHeader& h, const PositionalSource& source, const ByteSink& sink,
             const Progress& progress)
      : SourceIo(source), h_(h), sink_(sink), progress_(progress) {}
  bool write(const std::uint8_t* bytes, std::size_t n, std::uint64_t done) override {
    sink_(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes), n));
    if (progress_) progress_(done, h_.originalSize);
    return true;
  }

 private:
  const MemberHeader& h_;
  const ByteSink& sink_;
  const Progress& progress_;
};

lh::Member MemberOf(const MemberHeader& h) {
  return {h.method, h.dataOffset, h.endOffset, h.packedSize, h.originalSize};
}

void ThrowOnFault(lh::Fault fault, const MemberHeader& h) {
  if (fault == lh::Fault::Truncated) {
    throw Error("truncated archive: the data of " + h.path + " is cut short");
  }
  if (fault != lh::Fault::None) {
    throw Error("damaged data in " + h.path + ": " + lh::FaultText(fault));
  }
}

// Every piece handed to the sink as it is decoded, on the caller's thread.
DecodeResult DecodeHere(lh::Buffers& buffers, const MemberHeader& h, const PositionalSource& source,
                        const ByteSink& sink, const Progress& progress) {
  CallbackIo io(h, source, sink, progress);
  lh::Result result;
  ThrowOnFault(lh::Decode(buffers, MemberOf(h), io, result), h);
  return {result.length, result.crc};
}

}  // namespace

// The pieces the decoding thread has written and the caller's thread not yet, in order: a few
// slots, so that the decoder runs ahead of a slow write by no more than they hold.
struct LhDecoder::Ring {
  static constexpr std::size_t kSlots = 4;
  // The most one write of the decoder hands on: what its output buffer holds, since every
  // write is a piece of it (the first takes the history's room too, and a match may run past
  // the block's end).
  static constexpr std::size_t kSlotSize = sizeof(lh::Buffers::out);
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes =
        std::make_unique_for_overwrite<std::uint8_t[]>(kSlotSize);
    std::size_t size = 0;
    std::uint64_t done = 0;  // the bytes decoded up to the slot's end
  };
  std::array<Slot, kSlots> slots;

  std::mutex mutex;
  std::condition_variable filled, freed;
  // Guarded by mutex: slots[first] to slots[first + count - 1] (round the ring) are written
  // by the decoder and wait for the caller's thread; only the decoder adds, only that thread
  // takes away.
  std::size_t first = 0;
  std::size_t count = 0;
  bool stopped = false;   // the caller's thread takes no more: the decoder's writes fail
  bool finished = false;  // the decoder has returned
};

namespace {

// The decoding thread's end of the ring: each piece copied into the next free slot.
class RingIo final : public SourceIo {
 public:
  using Ring = LhDecoder::Ring;
  RingIo(Ring& ring, const PositionalSource& source) : SourceIo(source), ring_(ring) {}
  bool write(const std::uint8_t* bytes, std::size_t n, std::uint64_t done) override {
    std::unique_lock lock(ring_.mutex);
    ring_.freed.wait(lock, [&] { return ring_.stopped || ring_.count < Ring::kSlots; });
    if (ring_.stopped) return false;
    // Only this thread adds, so the slot stays free while it is filled unlocked.
    Ring::Slot& slot = ring_.slots[(ring_.first + ring_.count) % Ring::kSlots];
    lock.unlock();
    std::memcpy(slot.bytes.get(), bytes, n);
    slot.size = n;
    slot.done = done;
    lock.lock();
    ++ring_.count;
    lock.unlock();
    ring_.filled.notify_one();
    return true;
  }

 private:
  Ring& ring_;
};

}  // namespace

LhDecoder::LhDecoder(Overlap overlap) : overlap_(overlap), buffers_(new lh::Buffers) {}
LhDecoder::~LhDecoder() = default;

bool LhDecoder::Handles(std::string_view method) {
  return lh::Handles(method);
}

DecodeResult LhDecoder::decode(const MemberHeader& h, const PositionalSource& source,
                               const ByteSink& sink, const Progress& progress) {
  if (overlap_ == Overlap::LargeMembers && h.originalSize >= kOverlapFrom)
    return overlapped(h, source, sink, progress);
  return DecodeHere(*buffers_, h, source, sink, progress);
}

// The decoder runs on a thread of its own into the ring; this thread takes each piece in turn,
// runs its CRC, the sink and the progress, as the plain path does after each write. A fault or
// a throw of the source ends the decoder, and is reported once every piece before it has gone
// to the sink, as the plain path wrote them before it met the damage; a throw of the sink or
// the progress stops the decoder at its next write, and nothing more is taken.
DecodeResult LhDecoder::overlapped(const MemberHeader& h, const PositionalSource& source,
                                   const ByteSink& sink, const Progress& progress) {
  if (!ring_) ring_ = std::make_unique<Ring>();
  Ring& ring = *ring_;
  ring.first = ring.count = 0;
  ring.stopped = ring.finished = false;
  RingIo io(ring, source);
  lh::Result result;
  lh::Fault fault = lh::Fault::None;
  std::exception_ptr thrown;
  std::uint16_t crc = 0;
  {
    std::jthread decoder;
    try {
      // The decoder's thread takes no signal: the handlers and the code that blocks signals
      // around what a handler must not see run on the caller's thread, as without the overlap.
      const SignalsBlockedForNewThreads blocked;
      decoder = std::jthread([&] {
        try {
          fault = lh::Decode(*buffers_, MemberOf(h), io, result, lh::Crc::LeftToIo);
        } catch (...) {
          thrown = std::current_exception();
        }
        {
          std::lock_guard lock(ring.mutex);
          ring.finished = true;
        }
        ring.filled.notify_one();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the same work on this one.
      return DecodeHere(*buffers_, h, source, sink, progress);
    }
    // Destroyed before the decoder is joined, on every way out: a decoder waiting for a slot
    // that will not be freed returns.
    struct Release {
      Ring& ring;
      ~Release() {
        {
          std::lock_guard lock(ring.mutex);
          ring.stopped = true;
        }
        ring.freed.notify_one();
      }
    } release{ring};
    for (;;) {
      const Ring::Slot* slot = nullptr;
      {
        std::unique_lock lock(ring.mutex);
        ring.filled.wait(lock, [&] { return ring.count > 0 || ring.finished; });
        if (ring.count == 0) break;
        slot = &ring.slots[ring.first];
      }
      const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(slot->bytes.get()),
                                             slot->size);
      crc = Crc16(crc, bytes);
      sink(bytes);
      if (progress) progress(slot->done, h.originalSize);
      {
        std::lock_guard lock(ring.mutex);
        ring.first = (ring.first + 1) % Ring::kSlots;
        --ring.count;
      }
      ring.freed.notify_one();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  ThrowOnFault(fault, h);
  return {result.length, crc};
}

}  // namespace lzh
