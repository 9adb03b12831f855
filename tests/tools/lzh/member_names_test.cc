// Member names to UTF-8: the Shift-JIS table at known code points, the choice of encoding by OS
// id and bytes, UTF-16 extended headers in hand-made headers, and display widths.
#include "lzh/member_names.h"

#include <gtest/gtest.h>

#include <vector>

#include "lzh_test_support.h"
#include "support/lzh_builders.h"

namespace lzh_test {
namespace {

struct SjisCase {
  const char* bytes;
  const char* utf8;  // nullptr: not valid Shift-JIS
};

const SjisCase kSjisCases[] = {
    {"\x82\xA0", "\u3042"},        // hiragana a
    {"\x88\x9F", "\u4E9C"},        // the first kanji of level 1
    {"\xEA\xA4", "\u7199"},        // the last kanji of level 2
    {"\x83\x5C", "\u30BD"},        // katakana so: its second byte is '\\'
    {"\x83\x7C", "\u30DD"},        // katakana po: its second byte is '|'
    {"\x81\x5F", "\uFF3C"},        // fullwidth reverse solidus
    {"\x81\x60", "\uFF5E"},        // the wave dash as Windows maps it
    {"\x81\x7C", "\uFF0D"},        // the minus sign likewise
    {"\x87\x40", "\u2460"},        // circled one (NEC row 13)
    {"\xED\x40", "\u7E8A"},        // NEC-selected IBM extension
    {"\xFA\x40", "\u2170"},        // IBM extension: small roman one
    {"\xFC\x4B", "\u9ED1"},        // the last IBM extension
    {"\xB1\xDF", "\uFF71\uFF9F"},  // halfwidth katakana
    {"A\\b~", "A\\b~"},            // ASCII stays ASCII, '\\' and '~' too
    {"\x82", nullptr},             // a lead byte without its trail
    {"\x82\x7F", nullptr},         // 0x7F is never a trail
    {"\x85\x40", nullptr},         // a row without characters
    {"\xF0\x40", nullptr},         // user-defined: private use, not taken
    {"\x80", nullptr},             // not a Shift-JIS byte
    {"\xA0", nullptr},             // nor this
    {"\xFD", nullptr},             // nor this
};

TEST(ShiftJis, KnownCodePoints) {
  for (const SjisCase& c : kSjisCases) {
    auto got = lzh::ShiftJisToUtf8(c.bytes);
    if (c.utf8 == nullptr) {
      EXPECT_FALSE(got) << c.bytes;
    } else {
      ASSERT_TRUE(got) << c.bytes;
      EXPECT_EQ(*got, c.utf8);
    }
  }
}

struct PathCase {
  const char* raw;
  std::uint8_t osId;
  lzh::NameEncoding encoding;
  const char* utf8;
};

using lzh::NameEncoding;

const PathCase kPathCases[] = {
    {"caf\xC3\xA9.txt", 'U', NameEncoding::Auto, "caf\u00E9.txt"},
    {"\x83\x5C\x83\x74\x83\x67\\\x95\xB6\x8F\x91.txt", 'M', NameEncoding::Auto,
     "\u30BD\u30D5\u30C8/\u6587\u66F8.txt"},
    {"\x83\x5C", 0, NameEncoding::Auto, "\u30BD"},
    {"\x83\x5C", 'W', NameEncoding::Auto, "\u30BD"},
    {"\x83\x5C", 'U', NameEncoding::Auto, "\u30BD"},  // Unix archives made in Japan
    {"\xE9t\xE9", 'A', NameEncoding::Auto, "\u00E9t\u00E9"},
    {"\x83\x5C", 'A', NameEncoding::Auto, "\u0083/"},   // Amiga names are never Shift-JIS
    {"CAF\x90", 'M', NameEncoding::Auto, "CAF\u00C9"},  // not Shift-JIS: code page 437
    {"CAF\x90", 0, NameEncoding::Auto, "CAF\u00C9"},
    {"\xE9t\xE9", 'U', NameEncoding::Auto, "\u00E9t\u00E9"},  // neither: ISO-8859-1
    {"dir\xFFsub\xFFname", 'U', NameEncoding::Auto, "dir/sub/name"},
    {"a\\b/c", 'M', NameEncoding::Auto, "a/b/c"},
    {"\x82\xA0", 'M', NameEncoding::Cp437, "\u00E9\u00E1"},
    {"\x82\xA0", 'U', NameEncoding::Latin1, "\u0082\u00A0"},
    {"CAF\x90", 'M', NameEncoding::ShiftJis, "CAF\uFFFD"},
    {"caf\xC3\xA9", 'M', NameEncoding::ShiftJis, "caf\uFF83\uFF69"},
    {"a\x83\x5C", 'M', NameEncoding::Utf8, "a\uFFFD/"},
};

TEST(StoredPath, DecodedByOsIdBytesOrTheForcedEncoding) {
  for (const PathCase& c : kPathCases)
    EXPECT_EQ(lzh::DecodeStoredPath(c.raw, c.osId, c.encoding), c.utf8)
        << c.raw << " os " << int{c.osId};
}

TEST(StoredPath, EncodingNames) {
  EXPECT_EQ(lzh::NameEncodingNamed("SJIS"), NameEncoding::ShiftJis);
  EXPECT_EQ(lzh::NameEncodingNamed("latin1"), NameEncoding::Latin1);
  EXPECT_EQ(lzh::NameEncodingNamed("Cp437"), NameEncoding::Cp437);
  EXPECT_EQ(lzh::NameEncodingNamed("utf8"), NameEncoding::Utf8);
  EXPECT_FALSE(lzh::NameEncodingNamed("euc"));
  EXPECT_FALSE(lzh::NameEncodingNamed(""));
}

std::string Utf16(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

struct Extension {
  std::uint8_t type;
  std::string data;
};

// A level 2 header of an empty stored member, with an OS id and extended headers, then the
// end mark.
std::string Level2Archive(std::uint8_t osId, const std::vector<Extension>& extensions) {
  std::vector<std::string> chain;
  for (const Extension& e : extensions) chain.push_back(static_cast<char>(e.type) + e.data);
  std::string archive = testing_support::Level2Member("", chain);
  archive[23] = static_cast<char>(osId);
  return archive + '\0';
}

// A level 0 header (no OS id) of an empty stored member, then the end mark.
std::string Level0Archive(const std::string& name) {
  testing_support::RawMember member;
  member.name = name;
  return testing_support::Level0Archive({member});
}

struct HeaderCase {
  const char* what;
  std::string archive;
  const char* path;  // expected, byte for byte
};

TEST(HeaderNames, HandMadeHeadersGiveTheseUtf8Names) {
  const HeaderCase cases[] = {
      {"Shift-JIS name and folder",
       Level2Archive('M', {{0x01, "\x95\xB6\x8F\x91.txt"}, {0x02, "\x83\x5C\x83\x74\x83\x67\xFF"}}),
       "\u30BD\u30D5\u30C8/\u6587\u66F8.txt"},
      {"UTF-8 from Unix", Level2Archive('U', {{0x01, "r\xC3\xA9sum\xC3\xA9.txt"}}),
       "r\u00E9sum\u00E9.txt"},
      {"ISO-8859-1 from the Amiga", Level2Archive('A', {{0x01, "\xE9t\xE9.txt"}}),
       "\u00E9t\u00E9.txt"},
      {"code page 437 from MS-DOS", Level2Archive('M', {{0x01, "CAF\x90.TXT"}}), "CAF\u00C9.TXT"},
      {"only a UTF-16 name", Level2Archive('W', {{0x01, ""}, {0x44, Utf16(u"\u65E5\u672C.txt")}}),
       "\u65E5\u672C.txt"},
      {"UTF-16 name and folder over the bytes",
       Level2Archive('W', {{0x01, "????.txt"},
                           {0x02, "a\xFF"},
                           {0x44, Utf16(u"\u65E5\u672C.txt")},
                           {0x45, Utf16(u"\u30D5\u30A9\\x\uFFFF")}}),
       "\u30D5\u30A9/x/\u65E5\u672C.txt"},
      {"a UTF-16 folder, the name in bytes",
       Level2Archive('M', {{0x01, "\x83\x5C.txt"}, {0x45, Utf16(u"dir")}}), "dir/\u30BD.txt"},
      {"a UTF-16 name, the folder in Shift-JIS with a trail byte 5C",
       Level2Archive('M', {{0x01, "x.txt"}, {0x02, "\x95\x5C\xFF"}, {0x44, Utf16(u"n")}}),
       "\u8868/n"},
      {"a UTF-16 folder without its trailing separators",
       Level2Archive('W', {{0x44, Utf16(u"n")}, {0x45, Utf16(u"a\uFFFF\\/")}}), "a/n"},
      {"a UTF-16 folder of separators alone",
       Level2Archive('W', {{0x01, "f\\n"}, {0x45, Utf16(u"\uFFFF")}}), "n"},
      {"a surrogate pair", Level2Archive('W', {{0x44, Utf16(u"\U0001F600")}}), "\U0001F600"},
      {"an unpaired surrogate",
       Level2Archive('W', {{0x44, Utf16(u"a") + std::string("\x00\xD8", 2)}}), "a\uFFFD"},
      {"level 0 Shift-JIS with '\\\\' trail bytes", Level0Archive("\x83\x5C\\\x83\x5C.TXT"),
       "\u30BD/\u30BD.TXT"},
      {"level 0 code page 437", Level0Archive("R\x82SUM\x82.TXT"), "R\u00E9SUM\u00E9.TXT"},
      // A name header's 0xFF is a byte of the name, as lhasa and 7-Zip read it; the folder's
      // and that of a level 0 path separate.
      {"a 0xFF in a name header",
       Level2Archive('U', {{0x01,
                            "a\xFF"
                            "b"},
                           {0x02, "d\xFF"}}),
       "d/a\u00FFb"},
      {"a 0xFF in a level 0 path",
       Level0Archive("D\xFF"
                     "A.TXT"),
       "D/A.TXT"},
      // The Amiga's "name\0comment" with nothing before the NUL: the folder alone, no separator
      // joining it to an empty name.
      {"a name that is all comment, beside a folder",
       Level2Archive('A', {{0x01, std::string("\0note", 5)}, {0x02, "dir"}}), "dir"},
  };
  for (const HeaderCase& c : cases) {
    lzh::ArchiveReader reader(MemorySource(c.archive));
    auto h = reader.next();
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(h->path, c.path) << c.what;
    EXPECT_FALSE(reader.next()) << c.what;
  }
}

TEST(HeaderNames, ALinkSplitsAfterDecoding) {
  // "po|t": the second byte of po is '|', which must not split the name.
  std::string mode = "\xFF\xA1";
  std::string archive = Level2Archive('U', {{0x01, "\x83\x7C|t"}, {0x50, mode}});
  lzh::ArchiveReader reader(MemorySource(archive));
  auto h = reader.next();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->path, "\u30DD");
  EXPECT_EQ(h->symlinkTarget, "t");
}

TEST(HeaderNames, AForcedEncodingAppliesToTheMembersRead) {
  std::string archive = Level2Archive('M', {{0x01, "\x82\xA0.txt"}});
  lzh::ArchiveReader reader(MemorySource(archive));
  reader.setNameEncoding(NameEncoding::Cp437);
  auto h = reader.next();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->path, "\u00E9\u00E1.txt");
  EXPECT_EQ(h->rawPath, "\x82\xA0.txt");
}

TEST(DisplayWidth, WideCharactersTakeTwoColumns) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},
      {"abc.txt", 7},
      {"\u65E5\u672C.txt", 8},
      {"\uFF71\uFF72", 2},  // halfwidth katakana
      {"\uFF21", 2},        // fullwidth A
      {"e\u0301", 1},       // a combining accent
      {"\U0001F600", 2},    // an emoji
      {"\u00E9t\u00E9", 3},
      {"\xFF", 1},  // an invalid byte still takes its place
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(lzh::DisplayWidth(text), width) << text;
}

}  // namespace
}  // namespace lzh_test
