// Fuzz target: any bytes as a member's stored path, where its name header begins, OS id,
// forced encoding and UTF-16 name and folder for the shared name decoder. The path is valid
// UTF-8 whatever the bytes; a sink as small as the stub's buffers gets exactly its first bytes;
// without UTF-16 headers or a name header the path is the stored path alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "lzh/member_names.h"
#include "lzh/name_core.h"

namespace {

// At most kRoom bytes, noting whether more came.
class SmallSink final : public lzh::NameSink {
 public:
  static constexpr std::size_t kRoom = 48;
  void add(const char* bytes, std::size_t n) override {
    const std::size_t fits = std::min(n, kRoom - text.size());
    text.append(bytes, fits);
    cut = cut || fits < n;
  }
  std::string text;
  bool cut = false;
};

// The next piece of the input: a length byte, then up to that many bytes.
std::string_view Take(std::string_view& input) {
  if (input.empty()) return {};
  const std::size_t n =
      std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  const std::string_view piece = input.substr(1, n);
  input.remove_prefix(1 + n);
  return piece;
}

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto osId = static_cast<std::uint8_t>(input[0]);
  const auto encoding = static_cast<lzh::NameEncoding>(static_cast<unsigned char>(input[1]) % 5);
  const auto flags = static_cast<unsigned char>(input[2]);
  input.remove_prefix(3);
  const std::string_view raw = Take(input);
  const std::string unicodeName = lzh::Utf16LeToUtf8(Bytes(Take(input)));
  const std::string unicodeFolder = lzh::Utf16LeToUtf8(Bytes(Take(input)));
  lzh::names::MemberNames names{raw, osId, {}, {}};
  if (flags & 1) names.unicodeName = unicodeName;
  if (flags & 2) names.unicodeFolder = unicodeFolder;
  if (flags & 4) names.nameAt = std::min<std::size_t>(flags >> 3, raw.size());

  const std::string path = lzh::DecodeMemberPath(names, encoding);
  if (!lzh::IsValidUtf8(path) || !lzh::IsValidUtf8(unicodeName)) std::abort();
  SmallSink small;
  lzh::names::AddMemberPath(names, encoding, small);
  if (small.cut != (path.size() > SmallSink::kRoom)) std::abort();
  if (path.compare(0, small.text.size(), small.text) != 0) std::abort();
  if ((flags & 7) == 0 && path != lzh::DecodeStoredPath(raw, osId, encoding)) std::abort();
  return 0;
}
