// Member names as UTF-8 strings, decoded by the core the self-extracting stub shares
// (name_core.h), and how many terminal columns a name takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lzh/display_width.h"
#include "lzh/name_core.h"

namespace lzh {

// NameEncoding: in name_core.h.

// "utf8", "sjis", "latin1", "cp437" (any case); nothing for another word.
std::optional<NameEncoding> NameEncodingNamed(std::string_view word);

// The encoding's name in messages: "UTF-8", "Shift-JIS", "ISO-8859-1", "code page 437".
const char* EncodingName(NameEncoding encoding);

// The UTF-8 text `utf8` in `encoding` (Auto and Utf8: as it is); nothing when a character has
// no code there, so a name is never stored as something else.
std::optional<std::string> EncodeName(std::string_view utf8, NameEncoding encoding);

bool IsValidUtf8(std::string_view bytes);
// Shift-JIS as Windows extends it (code page 932); nothing when the bytes are not valid
// Shift-JIS. A single-byte '\\' stays '\\' (it is the folder separator of MS-DOS names).
std::optional<std::string> ShiftJisToUtf8(std::string_view bytes);
std::string Latin1ToUtf8(std::string_view bytes);
// UTF-16 little endian; unpaired surrogates and a trailing odd byte become U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::byte> bytes);

// A stored path (folders separated by '\\', '/' or 0xFF) as UTF-8 with '/' between folders,
// decoded as `encoding` says or, for Auto, as names::AutoEncoding chooses. Bytes a forced
// encoding cannot read become U+FFFD.
std::string DecodeStoredPath(std::string_view raw, std::uint8_t osId, NameEncoding encoding);
// Text that is no path (a file's comment) as UTF-8, decoded as a name is; '\\' and '/' stay.
std::string DecodeText(std::string_view raw, std::uint8_t osId, NameEncoding encoding);
// A member's path: the stored path with the UTF-16 name and folder in place (names::AddMemberPath).
std::string DecodeMemberPath(const names::MemberNames& names, NameEncoding encoding);

// DisplayWidth: in display_width.h.

}  // namespace lzh
