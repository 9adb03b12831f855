// Member names decoded to UTF-8 without strings, exceptions or allocation, so that the archiver
// (member_names.h wraps this in strings) and the self-extracting stub (fixed buffers) name
// every member the same way: the encodings (UTF-8, Shift-JIS, ISO-8859-1, code page 437, the
// UTF-16LE of extended headers), which one a header's OS id and bytes point to, and the path
// the stored bytes and the UTF-16 name and folder make together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lzh {

// Auto decides by the OS id and the bytes; the others are forced by the user.
enum class NameEncoding { Auto, Utf8, ShiftJis, Latin1, Cp437 };

// Where decoded bytes go, a few at a time.
class NameSink {
 public:
  virtual void add(const char* bytes, std::size_t n) = 0;

 protected:
  ~NameSink() = default;
};

namespace names {

void AddUtf8(char32_t cp, NameSink& out);

bool IsUtf8(std::string_view bytes);
// The Shift-JIS character at bytes[pos] (code page 932) in cp: its length, 0 when invalid.
std::size_t ShiftJisAt(std::string_view bytes, std::size_t pos, char32_t& cp);
bool IsShiftJis(std::string_view bytes);
// The Shift-JIS code (code page 932) of cp into bytes: its length, 0 when it has none. Where
// the table gives a character two codes, the one outside the rows 0xED and 0xEE (IBM
// characters as NEC chose them) is taken, as Windows writes them.
std::size_t ShiftJisOf(char32_t cp, unsigned char bytes[2]);

// The encoding the OS id and bytes point to: valid UTF-8 as UTF-8; the Amiga ('A') as
// ISO-8859-1; otherwise Shift-JIS where the bytes are valid Shift-JIS (the usual encoding of
// archives made in Japan, on MS-DOS, Windows and Unix alike), else code page 437 for MS-DOS (OS
// ids 0 and 'M') and ISO-8859-1 for the rest.
NameEncoding AutoEncoding(std::string_view bytes, std::uint8_t osId);
// `bytes` in `encoding` (Auto: AutoEncoding's); what a forced encoding cannot read becomes
// U+FFFD. A single-byte '\\' stays '\\' in each.
void AddPart(std::string_view bytes, std::uint8_t osId, NameEncoding encoding, NameSink& out);

// UTF-16 little endian; unpaired surrogates and a trailing odd byte become U+FFFD.
void AddUtf16Le(std::span<const std::byte> bytes, NameSink& out);

// A stored path (folders separated by '\\', '/' or 0xFF) with '/' between folders; each part
// between 0xFF separators decoded on its own (encoding Auto: by AutoEncoding). From nameAt on,
// the name of its own extended header, 0xFF is a byte of the name.
void AddStoredPath(std::string_view raw, std::uint8_t osId, NameEncoding encoding, NameSink& out,
                   std::size_t nameAt = std::string_view::npos);

// A member's path: the stored path, with the UTF-8 of the UTF-16 name and folder headers in
// place of its last part and of its folders. The UTF-16 folder separates parts with U+FFFF
// or '\\'; its trailing separators are dropped.
struct MemberNames {
  std::string_view raw;
  std::uint8_t osId = 0;
  std::optional<std::string_view> unicodeName;
  std::optional<std::string_view> unicodeFolder;
  std::size_t nameAt = std::string_view::npos;  // AddStoredPath's
};
void AddMemberPath(const MemberNames& names, NameEncoding encoding, NameSink& out);

}  // namespace names
}  // namespace lzh
