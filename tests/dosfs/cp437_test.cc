// Code page 437 and UTF-8.
#include "dosfs/cp437.h"

#include <gtest/gtest.h>

namespace dosfs {
namespace {

TEST(Cp437, KnownCodes) {
  struct Case {
    unsigned char code;
    char32_t unicode;
  };
  // From the Unicode consortium's CP437 table and the PC display glyphs.
  const Case cases[] = {{1, U'\u263A'},   {3, U'\u2665'},   {13, U'\u266A'},  {31, U'\u25BC'},
                        {'A', U'A'},      {127, U'\u2302'}, {128, U'\u00C7'}, {130, U'\u00E9'},
                        {176, U'\u2591'}, {196, U'\u2500'}, {201, U'\u2554'}, {219, U'\u2588'},
                        {220, U'\u2584'}, {223, U'\u2580'}, {225, U'\u00DF'}, {255, U'\u00A0'}};
  for (const auto& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << int(c.code);
    // A code with no way back would give 0, which is not among the cases, so it cannot pass
    // unnoticed.
    EXPECT_EQ(UnicodeToCp437(c.unicode).value_or(0), c.code) << int(c.code);
  }
  EXPECT_EQ(Cp437Glyph(0), " ");
  EXPECT_EQ(Cp437Glyph(196), "\xe2\x94\x80");
  EXPECT_EQ(Cp437Glyph(1), "\xe2\x98\xba");
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC'));
}

TEST(Cp437, EveryCodeRoundTrips) {
  for (int code = 0; code < 256; ++code) {
    // Built with a count, the text keeps code 0 as one character; as a C string it would be empty.
    const std::string text(1, static_cast<char>(code));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(text)).value_or("?"), text) << code;
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<unsigned char>(code))).value_or(0), code);
  }
}

TEST(Cp437, InvalidUtf8IsRefused) {
  // In order: a byte UTF-8 never uses, a cut-off sequence, an overlong form, a surrogate, a value
  // above U+10FFFF, and a continuation byte with no lead.
  const char* cases[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"};
  for (const char* text : cases) EXPECT_FALSE(Utf8ToCp437(text)) << text;
  // Two UTF-8 bytes become the single code 130, the pair listed in KnownCodes.
  EXPECT_EQ(Utf8ToCp437("caf\xc3\xa9").value_or(""), "caf\x82");
}

}  // namespace
}  // namespace dosfs
