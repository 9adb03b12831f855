// Fuzz target: any bytes as one member header for the shared parser, as the stub runs it (no
// exceptions). The held bytes are an allocation of exactly the size asked for, so the
// sanitizers see any access past it; a parsed header's slices and offsets stay inside what was
// read, and a fault is one of the kinds with a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lzh/header_core.h"

namespace {

class MemoryIo final : public lzh::hdr::Io {
 public:
  MemoryIo(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool read(std::uint64_t offset, std::byte* to, std::size_t n, std::size_t& got) override {
    got = offset >= size_ ? 0 : std::min<std::size_t>(n, size_ - offset);
    if (got > 0) std::memcpy(to, data_ + offset, got);
    return true;
  }
  std::byte* hold(std::size_t n) override {
    if (n > lzh::hdr::kMaxHeld) std::abort();
    if (n > held_size_) {
      auto bigger = std::make_unique<std::byte[]>(n);
      if (held_size_ > 0) std::memcpy(bigger.get(), held_.get(), held_size_);
      held_ = std::move(bigger);
      held_size_ = n;
    }
    return held_.get();
  }
  std::size_t heldSize() const { return held_size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::unique_ptr<std::byte[]> held_;
  std::size_t held_size_ = 0;
};

bool Within(lzh::hdr::Slice s, std::size_t size) {
  return s.at <= size && s.size <= size - s.at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryIo io(data, size);
  lzh::hdr::Header h;
  const lzh::hdr::Fault fault = lzh::hdr::Parse(io, 0, h);
  if (std::strlen(lzh::hdr::FaultText(fault)) == 0) std::abort();
  if (fault != lzh::hdr::Fault::None) return 0;
  if (!lzh::hdr::PlausibleMethod(reinterpret_cast<const std::byte*>(h.method))) std::abort();
  if (h.level < 0 || h.level > 3 || h.headerOffset != 0) std::abort();
  // The whole header was read, and the data starts past it.
  if (h.dataOffset < 21 || h.dataOffset > size) std::abort();
  if (h.endOffset != h.dataOffset + h.packedSize) std::abort();
  if (h.packedSize > lzh::hdr::kMaxMemberBytes || h.originalSize > lzh::hdr::kMaxMemberBytes)
    std::abort();
  const std::size_t held = io.heldSize();
  for (const lzh::hdr::Slice s : {h.folder, h.name, h.unicodeName, h.unicodeFolder}) {
    if (!Within(s, held)) std::abort();
  }
  if (h.separated && (h.folder.size == 0 || h.name.size == 0)) std::abort();
  return 0;
}
