// Bits written most significant first, as the -lh5- family reads them, for hand-made packed
// data.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

class MsbBits {
 public:
  MsbBits& put(unsigned value, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back('\0');
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> used_ % 8));
      ++used_;
    }
    return *this;
  }
  // The bytes so far, the last one padded with zero bits.
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t used_ = 0;
};

}  // namespace testing_support
