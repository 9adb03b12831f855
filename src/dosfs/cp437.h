// Code page 437 and UTF-8: the one table shared by the screen, the names and the settings.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dosfs/cp437_table.h"

namespace dosfs {

// The Unicode character of code page 437 code `code`. Codes 1 to 31 and 127 give their display
// glyphs (U+263A for 1 ... U+2302 for 127); code 0 gives U+0000.
char32_t Cp437ToUnicode(unsigned char code);

// UTF-8 of the glyph a screen shows for `code`: as Cp437ToUnicode, except that 0 shows as a blank.
std::string_view Cp437Glyph(unsigned char code);

// The code page 437 code of `cp`: ASCII (controls included) as itself, the display glyphs of
// codes 1 to 31 and 127 as those codes, everything else through the table; nullopt when code page
// 437 lacks it.
std::optional<unsigned char> UnicodeToCp437(char32_t cp);

// Code page 437 text to UTF-8, code by code through Cp437ToUnicode (controls stay controls:
// codes 1 to 31 and 127 keep their ASCII meaning in text).
std::string Cp437ToUtf8(std::string_view cp437);

// UTF-8 text to code page 437; nullopt when it is not valid UTF-8 or holds a character code page
// 437 lacks.
std::optional<std::string> Utf8ToCp437(std::string_view utf8);

// DecodeUtf8, EncodeUtf8: in cp437_table.h.

// Appends the UTF-8 encoding of `cp` to `out`.
void AppendUtf8(char32_t cp, std::string& out);

// LocaleNamesUtf8, EnvironmentLocaleIsUtf8 and the menu's kScreenVariable: in cp437_table.h.

}  // namespace dosfs
