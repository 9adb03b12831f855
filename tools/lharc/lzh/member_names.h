// Member names as UTF-8: the encodings archives use for names (UTF-8, Shift-JIS, ISO-8859-1,
// code page 437, UTF-16 in extended headers), which one a header's OS id and bytes point to,
// and how many terminal columns a name takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lzh/display_width.h"

namespace lzh {

// kAuto decides by the OS id and the bytes; the others are forced by the user.
enum class NameEncoding { Auto, Utf8, ShiftJis, Latin1, Cp437 };

// "utf8", "sjis", "latin1", "cp437" (any case); nothing for another word.
std::optional<NameEncoding> NameEncodingNamed(std::string_view word);

bool IsValidUtf8(std::string_view bytes);
// Shift-JIS as Windows extends it (code page 932); nothing when the bytes are not valid
// Shift-JIS. A single-byte '\\' stays '\\' (it is the folder separator of MS-DOS names).
std::optional<std::string> ShiftJisToUtf8(std::string_view bytes);
std::string Latin1ToUtf8(std::string_view bytes);
// UTF-16 little endian; unpaired surrogates and a trailing odd byte become U+FFFD.
std::string Utf16LeToUtf8(std::span<const std::byte> bytes);

// A stored path (folders separated by '\\', '/' or 0xFF) as UTF-8 with '/' between folders,
// decoded as `encoding` says or, for kAuto: valid UTF-8 as UTF-8; the Amiga ('A') as
// ISO-8859-1; otherwise Shift-JIS where the bytes are valid Shift-JIS (the usual encoding of
// archives made in Japan, on MS-DOS, Windows and Unix alike), else code page 437 for MS-DOS
// (OS ids 0 and 'M') and ISO-8859-1 for the rest. Bytes a forced encoding cannot read become
// U+FFFD.
std::string DecodeStoredPath(std::string_view raw, std::uint8_t osId, NameEncoding encoding);

// DisplayWidth: in display_width.h.

}  // namespace lzh
