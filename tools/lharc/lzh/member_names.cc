// Member-name decoding into strings, on the core shared with the self-extracting stub.
#include "lzh/member_names.h"

#include <cctype>
#include <utility>

namespace lzh {
namespace {

class StringSink final : public NameSink {
 public:
  void add(const char* bytes, std::size_t n) override { text.append(bytes, n); }
  std::string text;
};

}  // namespace

std::optional<NameEncoding> NameEncodingNamed(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf8") return NameEncoding::Utf8;
  if (lower == "sjis") return NameEncoding::ShiftJis;
  if (lower == "latin1") return NameEncoding::Latin1;
  if (lower == "cp437") return NameEncoding::Cp437;
  return std::nullopt;
}

bool IsValidUtf8(std::string_view bytes) {
  return names::IsUtf8(bytes);
}

std::optional<std::string> ShiftJisToUtf8(std::string_view bytes) {
  if (!names::IsShiftJis(bytes)) return std::nullopt;
  StringSink out;
  names::AddPart(bytes, 0, NameEncoding::ShiftJis, out);
  return std::move(out.text);
}

std::string Latin1ToUtf8(std::string_view bytes) {
  StringSink out;
  names::AddPart(bytes, 0, NameEncoding::Latin1, out);
  return std::move(out.text);
}

std::string Utf16LeToUtf8(std::span<const std::byte> bytes) {
  StringSink out;
  names::AddUtf16Le(bytes, out);
  return std::move(out.text);
}

std::string DecodeStoredPath(std::string_view raw, std::uint8_t osId, NameEncoding encoding) {
  StringSink out;
  names::AddStoredPath(raw, osId, encoding, out);
  return std::move(out.text);
}

std::string DecodeText(std::string_view raw, std::uint8_t osId, NameEncoding encoding) {
  StringSink out;
  names::AddPart(raw, osId, encoding, out);
  return std::move(out.text);
}

std::string DecodeMemberPath(const names::MemberNames& names, NameEncoding encoding) {
  StringSink out;
  names::AddMemberPath(names, encoding, out);
  return std::move(out.text);
}

}  // namespace lzh
