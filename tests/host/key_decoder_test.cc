// The key decoder's table: every supported sequence, the key it gives, and what the
// keyboard's poll and wait make of it; then UTF-8, bad input, the lone Esc and paste.
#include "host/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "support/scripted_terminal.h"

namespace {

using host::KeyDecoder;
using ports::Key;

// Every key the bytes decode to, once the Esc wait has passed.
std::vector<Key> Decode(std::string_view bytes, KeyDecoder::Options options = {}) {
  KeyDecoder decoder(options);
  decoder.feed(bytes);
  decoder.timePassed();
  std::vector<Key> keys;
  while (auto key = decoder.takeKey()) keys.push_back(*key);
  return keys;
}

std::string Text(std::initializer_list<int> codes) {
  std::string text;
  for (int c : codes) text += static_cast<char>(c);
  return text;
}

constexpr int kNone = -1;  // the wait discards the key and goes on waiting

struct KeyCase {
  const char* name;
  std::string bytes;
  Key key;
  std::string poll;  // the key text of pollKey
  int wait;          // the one character of waitKey, or kNone
};

Key Ext(int scan) {
  return Key::Extended(static_cast<std::uint8_t>(scan));
}
Key Chr(int code) {
  return Key::Character(static_cast<std::uint8_t>(code));
}
KeyCase E(const char* name, std::string bytes, int scan) {
  return {name, std::move(bytes), Ext(scan), Text({0, scan}), 0};
}
KeyCase C(const char* name, std::string bytes, int code) {
  return {name, std::move(bytes), Chr(code), Text({code}), code};
}
KeyCase U(const char* name, std::string bytes) {
  return {name, std::move(bytes), Key::UnreportedKey(), "", kNone};
}

// Sequences: xterm's ctlseqs (PC-style keys, modifier 1 + Shift 1 / Alt 2 / Ctrl 4), tmux
// and VTE (same), the Linux console keymap; scan codes: the BIOS keyboard tables.
const std::vector<KeyCase>& Cases() {
  static const std::vector<KeyCase> cases = {
      C("letter", "a", 'a'),
      C("capital", "F", 'F'),
      C("Enter", "\r", 13),
      C("Backspace (DEL)", "\x7f", 8),
      C("Ctrl-H", "\x08", 8),
      C("Tab", "\t", 9),
      C("Ctrl-C", "\x03", 3),
      C("Ctrl-Z", "\x1a", 26),
      C("lone Esc", "\x1b", 27),
      C("UTF-8 e acute", "\xc3\xa9", 130),
      C("UTF-8 u umlaut", "\xc3\xbc", 129),
      C("UTF-8 box line", "\xe2\x94\x80", 196),
      C("UTF-8 no-break space", "\xc2\xa0", 255),
      E("Ctrl-2", std::string(1, '\0'), 3),
      E("Up", "\x1b[A", 72),
      E("Down", "\x1b[B", 80),
      E("Right", "\x1b[C", 77),
      E("Left", "\x1b[D", 75),
      E("Up SS3", "\x1bOA", 72),
      E("Down SS3", "\x1bOB", 80),
      E("Right SS3", "\x1bOC", 77),
      E("Left SS3", "\x1bOD", 75),
      E("Shift-Up", "\x1b[1;2A", 72),
      E("Home CSI H", "\x1b[H", 71),
      E("Home SS3 H", "\x1bOH", 71),
      E("Home CSI 1~", "\x1b[1~", 71),
      E("Home CSI 7~", "\x1b[7~", 71),
      E("End CSI F", "\x1b[F", 79),
      E("End SS3 F", "\x1bOF", 79),
      E("End CSI 4~", "\x1b[4~", 79),
      E("End CSI 8~", "\x1b[8~", 79),
      E("Ins", "\x1b[2~", 82),
      E("Del", "\x1b[3~", 83),
      E("PgUp", "\x1b[5~", 73),
      E("PgDn", "\x1b[6~", 81),
      E("F1", "\x1bOP", 59),
      E("F2", "\x1bOQ", 60),
      E("F3", "\x1bOR", 61),
      E("F4", "\x1bOS", 62),
      E("F1 CSI 11~", "\x1b[11~", 59),
      E("F4 CSI 14~", "\x1b[14~", 62),
      E("F1 Linux", "\x1b[[A", 59),
      E("F2 Linux", "\x1b[[B", 60),
      E("F3 Linux", "\x1b[[C", 61),
      E("F4 Linux", "\x1b[[D", 62),
      E("F5 Linux", "\x1b[[E", 63),
      E("F5", "\x1b[15~", 63),
      E("F6", "\x1b[17~", 64),
      E("F7", "\x1b[18~", 65),
      E("F8", "\x1b[19~", 66),
      E("F9", "\x1b[20~", 67),
      E("F10", "\x1b[21~", 68),
      E("F11", "\x1b[23~", 133),
      E("F12", "\x1b[24~", 134),
      E("Shift-F1", "\x1b[1;2P", 84),
      E("Shift-F4", "\x1b[1;2S", 87),
      E("Shift-F5", "\x1b[15;2~", 88),
      E("Shift-F10", "\x1b[21;2~", 93),
      E("Ctrl-F1", "\x1b[1;5P", 94),
      E("Ctrl-F5", "\x1b[15;5~", 98),
      E("Ctrl-F10", "\x1b[21;5~", 103),
      E("Alt-F1", "\x1b[1;3P", 104),
      E("Alt-F5", "\x1b[15;3~", 108),
      E("Alt-F10", "\x1b[21;3~", 113),
      E("Ctrl-Shift-F1 as Ctrl-F1", "\x1b[1;6P", 94),
      E("Ctrl-F1 old SS3 form", "\x1bO5P", 94),
      E("Shift-F11", "\x1b[23;2~", 135),
      E("Shift-F12", "\x1b[24;2~", 136),
      E("Ctrl-F11", "\x1b[23;5~", 137),
      E("Ctrl-F12", "\x1b[24;5~", 138),
      E("Alt-F11", "\x1b[23;3~", 139),
      E("Alt-F12", "\x1b[24;3~", 140),
      E("Shift-F3 Linux (F13)", "\x1b[25~", 86),
      E("Shift-F10 Linux (F20)", "\x1b[34~", 93),
      E("Ctrl-Left", "\x1b[1;5D", 115),
      E("Ctrl-Right", "\x1b[1;5C", 116),
      E("Ctrl-End", "\x1b[1;5F", 117),
      E("Ctrl-End CSI 4;5~", "\x1b[4;5~", 117),
      E("Ctrl-PgDn", "\x1b[6;5~", 118),
      E("Ctrl-Home", "\x1b[1;5H", 119),
      E("Ctrl-Home CSI 1;5~", "\x1b[1;5~", 119),
      E("Ctrl-PgUp", "\x1b[5;5~", 132),
      E("Shift-Tab", "\x1b[Z", 15),
      E("Alt-Q", "\x1bq", 16),
      E("Alt-P", "\x1bp", 25),
      E("Alt-A",
        "\x1b"
        "a",
        30),
      E("Alt-L", "\x1bl", 38),
      E("Alt-Z", "\x1bz", 44),
      E("Alt-M", "\x1bm", 50),
      E("Alt-Shift-A",
        "\x1b"
        "A",
        30),
      E("Alt-Shift-O", "\x1bO", 24),
      E("Alt-1",
        "\x1b"
        "1",
        120),
      E("Alt-9",
        "\x1b"
        "9",
        128),
      E("Alt-0",
        "\x1b"
        "0",
        129),
      E("Alt-minus", "\x1b-", 130),
      E("Alt-equals", "\x1b=", 131),
      E("Ctrl-F3 (no cursor query waiting)", "\x1b[1;5R", 96),
      U("Ctrl-Up", "\x1b[1;5A"),
      U("Alt-Left", "\x1b[1;3D"),
      U("Ctrl-Del", "\x1b[3;5~"),
      U("Alt-Home", "\x1b[1;3H"),
      U("keypad 5", "\x1b[E"),
      U("unknown number", "\x1b[99~"),
      U("unknown final", "\x1b[5z"),
      U("device attributes answer", "\x1b[?1;2c"),
      U("Linux console unknown", "\x1b[[Z"),
      U("Alt-bracket-like", "\x1b!"),
  };
  return cases;
}

TEST(KeyDecoderTable, EverySequenceGivesItsKey) {
  for (const KeyCase& c : Cases()) {
    EXPECT_EQ(Decode(c.bytes), std::vector<Key>{c.key}) << c.name;
  }
}

TEST(KeyDecoderTable, PollKeyGivesTheKeyText) {
  for (const KeyCase& c : Cases()) {
    testing_support::ScriptedTerminal terminal;
    for (const Key& key : Decode(c.bytes)) terminal.press(key);
    console::Console console(terminal);
    EXPECT_EQ(console.keyboard.pollKey(), c.poll) << c.name;
    EXPECT_EQ(console.keyboard.pollKey(), "") << c.name;
  }
}

TEST(KeyDecoderTable, WaitKeyGivesOneCharacter) {
  for (const KeyCase& c : Cases()) {
    testing_support::ScriptedTerminal terminal;
    for (const Key& key : Decode(c.bytes)) terminal.press(key);
    console::Console console(terminal);
    if (c.wait == kNone) {
      EXPECT_THROW(console.keyboard.waitKey(), ports::InputEnded) << c.name;
    } else {
      EXPECT_EQ(console.keyboard.waitKey(), Text({c.wait})) << c.name;
    }
  }
}

TEST(KeyDecoder, LineFeedIsEnterOnlyForScriptedInput) {
  EXPECT_EQ(Decode("\n"), std::vector<Key>{Chr(10)});
  EXPECT_EQ(Decode("\n", {.lineFeedIsEnter = true}), std::vector<Key>{Chr(13)});
}

TEST(KeyDecoder, LoneEscWaitsForTimeToPass) {
  KeyDecoder decoder;
  decoder.feed("\x1b");
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_TRUE(decoder.holdingBytes());
  decoder.timePassed();
  EXPECT_EQ(decoder.takeKey(), Chr(27));
  EXPECT_FALSE(decoder.holdingBytes());
}

TEST(KeyDecoder, EscBeforeAControlIsEscThenTheControl) {
  EXPECT_EQ(Decode("\x1b\r"), (std::vector<Key>{Chr(27), Chr(13)}));
  EXPECT_EQ(Decode("\x1b\x1b"), (std::vector<Key>{Chr(27), Chr(27)}));
  EXPECT_EQ(Decode("\x1b\x1b[A"), (std::vector<Key>{Chr(27), Ext(72)}));
  EXPECT_EQ(Decode("\x1b\xc3\xa9"), (std::vector<Key>{Chr(27), Chr(130)}));
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKey) {
  const std::string bytes = "\x1b[21;5~";
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyDecoder decoder;
    decoder.feed(bytes.substr(0, cut));
    EXPECT_FALSE(decoder.hasKey()) << cut;
    decoder.feed(bytes.substr(cut));
    EXPECT_EQ(decoder.takeKey(), Ext(103)) << cut;
    EXPECT_FALSE(decoder.holdingBytes());
  }
}

TEST(KeyDecoder, CutOffSequencesLeakNoCharacters) {
  for (const char* bytes :
       {"\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1b[15;2", "\x1b[[", "\x1bO5", "\x1b[?1;2"}) {
    EXPECT_EQ(Decode(bytes), std::vector<Key>{}) << bytes + 1;
  }
}

TEST(KeyDecoder, InterruptedSequenceIsDroppedAndTheNextDecoded) {
  EXPECT_EQ(Decode("\x1b[1;\x1b[B"), std::vector<Key>{Ext(80)});
  EXPECT_EQ(Decode("\x1b[1\rx"), (std::vector<Key>{Chr(13), Chr('x')}));
}

TEST(KeyDecoder, OverlongSequenceIsSkippedToItsEnd) {
  EXPECT_EQ(Decode("\x1b[" + std::string(200, '1') + "Ab"),
            (std::vector<Key>{Key::UnreportedKey(), Chr('b')}));
  KeyDecoder decoder;
  decoder.feed("\x1b[" + std::string(100, ';'));
  decoder.feed(std::string(100, '2'));
  decoder.feed("~z");
  EXPECT_EQ(decoder.takeKey(), Chr('z'));
  EXPECT_FALSE(decoder.hasKey());
}

TEST(KeyDecoder, InvalidUtf8IsDropped) {
  struct Bad {
    const char* name;
    std::string bytes;
  };
  const Bad cases[] = {
      {"stray continuation", "\x80x"},
      {"impossible lead", "\xffx"},
      {"overlong slash", "\xc0\xafx"},
      {"overlong three", "\xe0\x80\xafx"},
      {"surrogate", "\xed\xa0\x80x"},
      {"past U+10FFFF", "\xf4\x90\x80\x80x"},
      {"lead then ASCII", "\xc3x"},
      {"cut three-byte", "\xe2\x94x"},
      {"five-byte lead", "\xf8\x88\x80\x80\x80x"},
  };
  for (const Bad& c : cases) EXPECT_EQ(Decode(c.bytes), std::vector<Key>{Chr('x')}) << c.name;
  EXPECT_EQ(Decode("\xe2\x94"), std::vector<Key>{}) << "cut at the end";
}

TEST(KeyDecoder, CharacterCodePage437LacksIsDroppedWithABeep) {
  KeyDecoder decoder;
  decoder.feed(
      "\xe2\x82\xac"
      "a\xf0\x9f\x98\x80\xe2\x98\xba");  // euro sign, a, an emoji, the glyph of code 1
  EXPECT_EQ(decoder.takeKey(), Chr('a'));
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_EQ(decoder.takeBeeps(), 3);
  EXPECT_EQ(decoder.takeBeeps(), 0);
}

TEST(KeyDecoder, PasteArrivesAsTypedCharacters) {
  const std::vector<Key> keys = Decode("\x1b[200~ab\x1b[A\tc\r\nd\ne\xc3\xa9\x03\x1b[201~x\x1b[A");
  const std::vector<Key> expected = {Chr('a'), Chr('b'), Chr('['), Chr('A'), Chr(9),
                                     Chr('c'), Chr(13),  Chr('d'), Chr(13),  Chr('e'),
                                     Chr(130), Chr('x'), Ext(72)};
  EXPECT_EQ(keys, expected);
}

TEST(KeyDecoder, PasteEndSplitAcrossReads) {
  KeyDecoder decoder;
  decoder.feed("\x1b[200~ab\x1b[20");
  EXPECT_TRUE(decoder.inPaste());
  decoder.feed("1~x");
  EXPECT_FALSE(decoder.inPaste());
  std::vector<Key> keys;
  while (auto key = decoder.takeKey()) keys.push_back(*key);
  EXPECT_EQ(keys, (std::vector<Key>{Chr('a'), Chr('b'), Chr('x')}));
}

TEST(KeyDecoder, CursorReportIsTakenOnlyWhileExpected) {
  KeyDecoder decoder;
  decoder.expectCursorReport(true);
  decoder.feed("q\x1b[12;40Rw");
  EXPECT_EQ(decoder.takeCursorReport(), (ports::CursorPosition{12, 40}));
  EXPECT_EQ(decoder.takeKey(), Chr('q'));
  EXPECT_EQ(decoder.takeKey(), Chr('w'));
  EXPECT_FALSE(decoder.hasKey());
  decoder.feed("\x1b[1;5R");
  EXPECT_EQ(decoder.takeKey(), Ext(96));
  EXPECT_EQ(decoder.takeCursorReport(), std::nullopt);
}

TEST(KeyDecoder, BurstOfHundredsOfKeysInRaggedReads) {
  std::string bytes;
  std::vector<Key> expected;
  for (int i = 0; i < 400; ++i) {
    bytes += "a\x1b[A\xc3\xa9\x1b[15;5~\x7f";
    for (const Key& key : {Chr('a'), Ext(72), Chr(130), Ext(98), Chr(8)}) expected.push_back(key);
  }
  KeyDecoder decoder;
  std::size_t pos = 0;
  for (std::size_t step = 1; pos < bytes.size(); step = step % 7 + 1) {
    decoder.feed(std::string_view(bytes).substr(pos, step));
    pos += step;
  }
  std::vector<Key> keys;
  while (auto key = decoder.takeKey()) keys.push_back(*key);
  EXPECT_EQ(keys, expected);
  EXPECT_FALSE(decoder.holdingBytes());
}

TEST(KeyDecoder, UndeliveredInputGoesBackAsBytes) {
  KeyDecoder decoder;
  decoder.feed("ab\x7f\xc3\xa9\x1b[A\r\x1b[1;");
  EXPECT_EQ(decoder.takeUndelivered(), "ab\x7f\xc3\xa9\r\x1b[1;");
  EXPECT_FALSE(decoder.hasKey());
  EXPECT_FALSE(decoder.holdingBytes());
}

TEST(KeyDecoder, PushedBreakKeepsItsPlace) {
  KeyDecoder decoder;
  decoder.feed("a");
  decoder.pushKey(Key::BreakKey());
  decoder.feed("b");
  EXPECT_EQ(decoder.takeKey(), Chr('a'));
  EXPECT_EQ(decoder.takeKey(), Key::BreakKey());
  EXPECT_EQ(decoder.takeKey(), Chr('b'));
}

}  // namespace
