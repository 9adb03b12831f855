// The archiver's face of the decoder: its faults as Error, its output through the reader's
// callbacks.
#include "lzh/lh_decoder.h"

namespace lzh {
namespace {

// Lives for one decode call: it holds only references to that call's arguments.
class CallbackIo final : public lh::Io {
 public:
  CallbackIo(const MemberHeader& h, const PositionalSource& source, const ByteSink& sink,
             const Progress& progress)
      : h_(h), source_(source), sink_(sink), progress_(progress) {}
  // A count below n passes through unchanged; lh::Decode takes it as the end of the data and
  // returns Truncated.
  std::size_t read(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
    return source_(offset, std::span<std::byte>(reinterpret_cast<std::byte*>(to), n));
  }
  // Since this returns true each time, lh::Decode never ends with Stopped here.
  bool write(const std::uint8_t* bytes, std::size_t n, std::uint64_t done) override {
    sink_(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes), n));
    if (progress_) progress_(done, h_.originalSize);
    return true;
  }

 private:
  const MemberHeader& h_;
  const PositionalSource& source_;
  const ByteSink& sink_;
  const Progress& progress_;
};

}  // namespace

// Plain new leaves the megabyte of arrays unset; lh::Decode fills each table and output byte
// before reading it.
LhDecoder::LhDecoder() : buffers_(new lh::Buffers) {}
LhDecoder::~LhDecoder() = default;

bool LhDecoder::Handles(std::string_view method) {
  return lh::Handles(method);
}

DecodeResult LhDecoder::decode(const MemberHeader& h, const PositionalSource& source,
                               const ByteSink& sink, const Progress& progress) {
  CallbackIo io(h, source, sink, progress);
  // Filled by position, so the order must follow lh::Member's fields.
  const lh::Member member{h.method, h.dataOffset, h.endOffset, h.packedSize, h.originalSize};
  lh::Result result;
  const lh::Fault fault = lh::Decode(*buffers_, member, io, result);
  // Blocks decoded before the fault have already reached sink.
  if (fault == lh::Fault::Truncated) {
    throw Error("truncated archive: the data of " + h.path + " is cut short");
  }
  if (fault != lh::Fault::None) {
    throw Error("damaged data in " + h.path + ": " + lh::FaultText(fault));
  }
  // A stored member with packedSize 10 and originalSize 20 gives length 10 without a fault.
  return {result.length, result.crc};
}

}  // namespace lzh
