// Code page 437 to Unicode and back, and UTF-8 encoding: the screen's characters as the
// terminal shows them, and typed characters as the program sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The Unicode character that shows code page 437 code `code`: the consortium's table for
// 128-255, the usual display glyphs for 1-31 and 127, and a blank for 0.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code page 437 code of a typed character: ASCII as itself, other characters only as
// codes 128-255 (the display glyphs of the control codes are never typed as controls).
std::optional<std::uint8_t> UnicodeToCp437(char32_t character);

// Appends the UTF-8 form of `character` (which must be a Unicode scalar value).
void AppendUtf8(std::string& out, char32_t character);

// The UTF-8 text showing the code page 437 bytes `text`.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace host
