// Member-name decoding into strings, on the core shared with the self-extracting stub.
#include "lzh/member_names.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "dosfs/cp437_table.h"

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

const char* EncodingName(NameEncoding encoding) {
  switch (encoding) {
    case NameEncoding::ShiftJis:
      return "Shift-JIS";
    case NameEncoding::Latin1:
      return "ISO-8859-1";
    case NameEncoding::Cp437:
      return "code page 437";
    case NameEncoding::Auto:
    case NameEncoding::Utf8:
      break;
  }
  return "UTF-8";
}

std::optional<std::string> EncodeName(std::string_view utf8, NameEncoding encoding) {
  if (encoding == NameEncoding::Auto || encoding == NameEncoding::Utf8) return std::string(utf8);
  std::string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto cp = dosfs::DecodeUtf8(utf8, pos);
    if (!cp) return std::nullopt;
    if (*cp < 0x80) {
      out.push_back(static_cast<char>(*cp));
      continue;
    }
    if (encoding == NameEncoding::ShiftJis) {
      unsigned char bytes[2];
      const std::size_t length = names::ShiftJisOf(*cp, bytes);
      if (length == 0) return std::nullopt;
      out.append(reinterpret_cast<const char*>(bytes), length);
    } else if (encoding == NameEncoding::Latin1) {
      if (*cp > 0xFF) return std::nullopt;
      out.push_back(static_cast<char>(*cp));
    } else {
      const auto& table = dosfs::kCp437Unicode;
      const auto found = std::find(table.begin() + 0x80, table.end(), *cp);
      if (found == table.end()) return std::nullopt;
      out.push_back(static_cast<char>(found - table.begin()));
    }
  }
  return out;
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
