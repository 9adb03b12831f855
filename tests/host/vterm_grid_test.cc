// The child's terminal emulation on our grid: characters, colours, wrapping, scrolling and the
// pending wrap, fed the bytes a child would print.
#include "host/vterm_grid.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/scripted_terminal.h"

namespace host {
namespace {

using testing_support::RowText;

ports::ScreenImage FilledImage() {
  ports::ScreenImage image;
  for (int row = 1; row <= ports::kScreenRows; ++row) {
    for (int column = 1; column <= ports::kScreenColumns; ++column) {
      image.at(row, column) = ports::Cell{' ', 0x07};
    }
  }
  return image;
}

TEST(VtermGrid, StartsAtTheImageCursorAndLeavesTheGridAlone) {
  ports::ScreenImage image = FilledImage();
  image.at(3, 1) = ports::Cell{'X', 0x1E};
  image.cursorRow = 3;
  image.cursorColumn = 5;
  VtermGrid grid(image, nullptr);
  EXPECT_EQ(image.at(3, 1), (ports::Cell{'X', 0x1E}));
  EXPECT_EQ(grid.cursorRow(), 3);
  EXPECT_EQ(grid.cursorColumn(), 5);
  grid.feed("ab\r\ncd");
  EXPECT_EQ(RowText(image, 3), "X   ab");
  EXPECT_EQ(RowText(image, 4), "cd");
  EXPECT_EQ(grid.cursorRow(), 4);
  EXPECT_EQ(grid.cursorColumn(), 3);
}

TEST(VtermGrid, PendingWrapIsColumn81AndWrapsWithTheNextCharacter) {
  ports::ScreenImage image = FilledImage();
  image.cursorRow = 2;
  image.cursorColumn = 1;
  VtermGrid grid(image, nullptr);
  grid.feed(std::string(80, 'a'));
  EXPECT_EQ(grid.cursorRow(), 2);
  EXPECT_EQ(grid.cursorColumn(), 81);
  grid.feed("b");
  EXPECT_EQ(RowText(image, 3), "b");
  EXPECT_EQ(grid.cursorColumn(), 2);
  grid.feed(std::string(79, 'c'));
  EXPECT_EQ(grid.cursorColumn(), 81);
  grid.feed("\r");
  EXPECT_EQ(grid.cursorColumn(), 1);
}

TEST(VtermGrid, StartingOnAPendingWrapContinuesOnTheNextRow) {
  ports::ScreenImage image = FilledImage();
  image.at(5, 80) = ports::Cell{'Z', 0x07};
  image.cursorRow = 5;
  image.cursorColumn = 81;
  VtermGrid grid(image, nullptr);
  EXPECT_EQ(grid.cursorColumn(), 81);
  EXPECT_EQ(image.at(5, 80).character, 'Z');
  grid.feed("q");
  EXPECT_EQ(RowText(image, 6), "q");
  EXPECT_EQ(image.at(5, 80).character, 'Z');
}

TEST(VtermGrid, ALineFeedOnRow25ScrollsTheWholeScreen) {
  ports::ScreenImage image = FilledImage();
  image.cursorRow = 1;
  image.cursorColumn = 1;
  VtermGrid grid(image, nullptr);
  for (int line = 1; line <= 30; ++line) grid.feed("line " + std::to_string(line) + "\r\n");
  EXPECT_EQ(RowText(image, 1), "line 7");
  EXPECT_EQ(RowText(image, 24), "line 30");
  EXPECT_EQ(RowText(image, 25), "");
  EXPECT_EQ(grid.cursorRow(), 25);
  EXPECT_EQ(grid.cursorColumn(), 1);
}

TEST(VtermGrid, ColoursBecomePcAttributes) {
  struct Case {
    const char* sgr;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {"", 0x07},                    // defaults
      {"\x1b[31m", 0x04},            // ANSI red is PC 4
      {"\x1b[34;43m", 0x61},         // blue on yellow: PC 1 on PC 6
      {"\x1b[1;32m", 0x0A},          // bold green is bright green
      {"\x1b[94m", 0x09},            // bright blue
      {"\x1b[5;37;44m", 0x97},       // blink, white on blue
      {"\x1b[7m", 0x70},             // reverse of the defaults
      {"\x1b[38;5;196m", 0x04},      // 256-colour red (255,0,0): nearest is red (170,0,0)
      {"\x1b[38;5;9m", 0x0C},        // the 256-colour bright red
      {"\x1b[38;5;231m", 0x0F},      // cube white
      {"\x1b[38;2;0;0;160m", 0x01},  // RGB dark blue
      {"\x1b[31m\x1b[0m", 0x07},     // reset
      {"\x1b[31m\x1b[39m", 0x07},    // default foreground again
  };
  for (const Case& test : cases) {
    ports::ScreenImage image = FilledImage();
    VtermGrid grid(image, nullptr);
    grid.feed(std::string(test.sgr) + "x");
    EXPECT_EQ(int{image.at(1, 1).attribute}, int{test.attribute})
        << testing::PrintToString(std::string(test.sgr));
  }
}

TEST(VtermGrid, CharactersBecomeCodePage437) {
  ports::ScreenImage image = FilledImage();
  VtermGrid grid(image, nullptr);
  grid.feed("\xc3\xa9\xe2\x96\x91\xe2\x98\xba\xe4\xb8\xad!");  // é ░ ☺ 中 !
  EXPECT_EQ(int{image.at(1, 1).character}, 0x82);
  EXPECT_EQ(int{image.at(1, 2).character}, 0xB0);
  EXPECT_EQ(int{image.at(1, 3).character}, 0x01);
  EXPECT_EQ(image.at(1, 4).character, '?');  // wide and unknown: two cells
  EXPECT_EQ(image.at(1, 6).character, '!');
}

TEST(VtermGrid, AUtf8SequenceSplitAcrossReadsArrivesWhole) {
  ports::ScreenImage image = FilledImage();
  VtermGrid grid(image, nullptr);
  grid.feed("a\xc3");
  grid.feed(
      "\xa9"
      "b\xe2\x96");
  grid.feed("\x91");
  EXPECT_EQ(RowText(image, 1),
            "a\x82"
            "b\xb0");
}

TEST(VtermGrid, InvalidUtf8AndUnknownSequencesKeepTheGridSane) {
  ports::ScreenImage image = FilledImage();
  VtermGrid grid(image, nullptr);
  grid.feed(
      "\xff\xfe\x80z\x1b[99;99;99q\x1bP junk \x1b\\\x1b]0;title\x07"
      "ok\xc3");
  grid.finish();
  EXPECT_NE(RowText(image, 1).find("ok"), std::string::npos);
  EXPECT_EQ(grid.cursorRow(), 1);

  // C1 controls in UTF-8 are not glyphs (libvterm stepped the cursor back for each).
  ports::ScreenImage c1 = FilledImage();
  VtermGrid c1_grid(c1, nullptr);
  c1_grid.feed("ab\xC2\x82\xC2");
  c1_grid.feed(
      "\x9B"
      "c\x1b[1mx\xC2\x86y");
  c1_grid.finish();
  EXPECT_EQ(RowText(c1, 1), "abcxy");
}

TEST(VtermGrid, TheAlternateScreenCannotEraseTheGrid) {
  ports::ScreenImage image = FilledImage();
  image.at(10, 1) = ports::Cell{'K', 0x07};
  VtermGrid grid(image, nullptr);
  grid.feed("\x1b[?1049hhi\x1b[?1049l\x1b[?25l");
  EXPECT_EQ(image.at(10, 1).character, 'K');
  EXPECT_FALSE(grid.cursorVisible());
}

TEST(VtermGrid, QueriesAreAnswered) {
  ports::ScreenImage image = FilledImage();
  image.cursorRow = 4;
  image.cursorColumn = 7;
  std::string replies;
  VtermGrid grid(image, [&](std::string_view bytes) { replies.append(bytes); });
  grid.feed("\x1b[6n");
  EXPECT_EQ(replies, "\x1b[4;7R");
}

TEST(VtermGrid, ScrollRegionsAndErasesWork) {
  ports::ScreenImage image = FilledImage();
  VtermGrid grid(image, nullptr);
  grid.feed("1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\n\x1b[r\x1b[4;1H\x1b[K");
  EXPECT_EQ(RowText(image, 1), "1");
  EXPECT_EQ(RowText(image, 2), "3");
  EXPECT_EQ(RowText(image, 3), "");
  EXPECT_EQ(RowText(image, 4), "");
}

// Plain text (and colours) is put into the grid without libvterm until the first other byte; the
// result must be what libvterm makes of the same bytes (fed after a harmless escape sequence that
// sends everything through it), also across the hand-over.
TEST(VtermGrid, PlainTextAgreesWithTheEmulation) {
  std::mt19937 random(20261221);
  const std::string pieces[] = {"word ",
                                "x",
                                std::string(79, 'l'),
                                std::string(80, 'L'),
                                std::string(81, 'o'),
                                "\r\n",
                                "\n",
                                "\r",
                                "\b",
                                "\b\b\b",
                                "\a"};
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    // Nothing more; colours the fast path goes on through; or an erase and a cursor move that
    // hand over to the emulation after the fast path has scrolled in the same read.
    const std::string tails[] = {"", "\x1b[1;31mred\r\nmore" + text,
                                 "\x1b[44mblue\n" + text + "\x1b[K\x1b[2Aup" + text};
    const std::string& tail = tails[static_cast<std::size_t>(round) % std::size(tails)];
    const int start_row = 1 + static_cast<int>(random() % ports::kScreenRows);
    const int start_column = 1 + static_cast<int>(random() % (ports::kScreenColumns + 1));

    ports::ScreenImage fast = FilledImage();
    fast.at(1, 1) = ports::Cell{'#', 0x1E};
    fast.cursorRow = start_row;
    fast.cursorColumn = start_column;
    ports::ScreenImage slow = fast;
    VtermGrid fast_grid(fast, nullptr);
    VtermGrid slow_grid(slow, nullptr);
    // Cut in three at random places, through colour sequences too.
    const std::string all = text + tail;
    const std::size_t cut1 = random() % (all.size() + 1);
    const std::size_t cut2 = cut1 + random() % (all.size() - cut1 + 1);
    fast_grid.feed(all.substr(0, cut1));
    fast_grid.feed(all.substr(cut1, cut2 - cut1));
    fast_grid.feed(all.substr(cut2));
    slow_grid.feed("\x1b[5n" + text + tail);

    ASSERT_EQ(fast.cells, slow.cells) << "round " << round;
    ASSERT_EQ(fast_grid.cursorRow(), slow_grid.cursorRow())
        << "round " << round << " " << start_row << "," << start_column << " "
        << testing::PrintToString(text);
    ASSERT_EQ(fast_grid.cursorColumn(), slow_grid.cursorColumn())
        << "round " << round << " " << start_row << "," << start_column << " "
        << testing::PrintToString(text);
  }
}

// Each byte that does not begin a well-formed sequence is one U+FFFD ("?"), wherever the
// child's output was cut between reads (libvterm alone shows it differently by the cut).
TEST(VtermGrid, MalformedUtf8ShowsTheSameHoweverItIsCut) {
  for (const std::string text : {"\xF1\xF1", "\xB1\x9E",
                                 "a\xE2\x82"
                                 "b",
                                 "x\xC3", "\xCE\x98\xFF)"}) {
    ports::ScreenImage whole = FilledImage();
    VtermGrid whole_grid(whole, nullptr);
    whole_grid.feed("\x1b[5n" + text);
    whole_grid.finish();
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ports::ScreenImage image = FilledImage();
      VtermGrid grid(image, nullptr);
      grid.feed(text.substr(0, cut));
      grid.feed(text.substr(cut));
      grid.finish();
      EXPECT_EQ(image.cells, whole.cells) << testing::PrintToString(text) << " cut " << cut;
      EXPECT_EQ(grid.cursorColumn(), whole_grid.cursorColumn()) << testing::PrintToString(text);
    }
  }
  ports::ScreenImage image = FilledImage();
  VtermGrid grid(image, nullptr);
  grid.feed("\xF1\xF1");
  grid.finish();
  EXPECT_EQ(RowText(image, 1).substr(0, 2), "??");
}

// A combining character read after plain text joins the glyph the fast path put, as it does
// when libvterm put it: straight after it, after line feeds that scroll (libvterm still has
// its cursor just after the glyph), cut between reads in the middle, and in a later read.
TEST(VtermGrid, ACombiningCharacterAfterPlainTextJoinsItsGlyph) {
  struct Case {
    int startRow;
    int startColumn;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {1, 1, {"ab", "\xCC\x81 c"}},
      {25, 5, {"O\n\n\n", std::string("\0\xDF\xAB", 3)}},
      {2, 80, {"R\xDC", "\xB9"}},
      {18, 80, {"@", "\xDB\x9D"}},  // in the last column: joined only within one read
  };
  for (const Case& test : cases) {
    ports::ScreenImage fast = FilledImage();
    fast.cursorRow = test.startRow;
    fast.cursorColumn = test.startColumn;
    ports::ScreenImage slow = fast;
    VtermGrid fast_grid(fast, nullptr);
    VtermGrid slow_grid(slow, nullptr);
    slow_grid.feed("\x1b[5n");
    for (const std::string& read : test.reads) {
      fast_grid.feed(read);
      slow_grid.feed(read);
    }
    fast_grid.finish();
    slow_grid.finish();
    EXPECT_EQ(fast.cells, slow.cells) << testing::PrintToString(test.reads);
    EXPECT_EQ(fast_grid.cursorColumn(), slow_grid.cursorColumn());
  }
  ports::ScreenImage image = FilledImage();
  VtermGrid grid(image, nullptr);
  grid.feed("ab");
  grid.feed("\xCC\x81 c");
  EXPECT_EQ(RowText(image, 1).substr(0, 4), "ab c");
}

// Strings (titles, device controls and the like) leave nothing on the grid and the text
// around them where it was, however they are cut between reads (libvterm 0.1.4 copied a cut
// string from outside its buffer).
TEST(VtermGrid, StringsAreSkippedHoweverTheyAreCut) {
  const std::string text =
      "a\x1b]0;title\a"
      "b\x1bPq#0;2;0;0;0\x1b\\c\x1b_app\x1b\\d\x1b^pm\x1b\\e\x1bXsos\a"
      "f\x1b]2;t\x1b(B\x1b#8\x1b[31mg";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    ports::ScreenImage image = FilledImage();
    VtermGrid grid(image, nullptr);
    grid.feed(text.substr(0, cut));
    grid.feed(text.substr(cut));
    grid.finish();
    EXPECT_EQ(RowText(image, 1), "abcdefg") << "cut " << cut;
    EXPECT_EQ(image.at(1, 7).attribute, 0x04) << "cut " << cut;
  }
}

// A control sequence with more parameters than libvterm 0.1.4 has room for (it writes past
// its array, so a child could crash the program) keeps the first 16; the rest are dropped,
// also when the sequence is cut between reads.
TEST(VtermGrid, AControlSequenceWithTooManyParametersIsCutTo16) {
  struct Case {
    std::string sequence;
    std::uint8_t attribute;  // of the "x" printed after it
  };
  const Case cases[] = {
      {"\x1b[" + std::string(40, ';') + "31m", 0x07},
      {"\x1b[" + std::string(200, ':') + "5;31m", 0x07},
      {"\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31;32;33;34;35;36;37m", 0x04},
      {"\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31m", 0x07},
      {"\x1b[6" + std::string(100, ';') + "P", 0x07},
      // Where the parser of 0.1.4 also begins a control sequence.
      {"\x1b#[" + std::string(40, ':') + "m", 0x07},
      {"\x1b\xFF\a[" + std::string(40, ';') + "m", 0x07},
      {"\x1b]\x1b[" + std::string(40, ';') + "m", 0x07},
      {"\x1b\x1bP\x1b[" + std::string(40, ':') + "m", 0x07},
  };
  for (const Case& test : cases) {
    const std::string text = "a" + test.sequence + "x";
    for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, text.size() / 2, text.size()}) {
      ports::ScreenImage image = FilledImage();
      VtermGrid grid(image, nullptr);
      grid.feed(text.substr(0, cut));
      grid.feed(text.substr(cut));
      grid.finish();
      EXPECT_EQ(RowText(image, 1).substr(0, 2), "ax")
          << testing::PrintToString(test.sequence) << " cut " << cut;
      if (test.sequence.back() == 'm') {
        EXPECT_EQ(image.at(1, 2).attribute, test.attribute)
            << testing::PrintToString(test.sequence);
      }
    }
  }
}

// A repeat (REP) repeats the glyph printed just before it, up to the end of the row; one with
// nothing to repeat is ignored: libvterm 0.1.4 would loop for ever on it. A bell between them
// leaves nothing to repeat, though a combining character still joins across one. The same
// whether the text went through the fast path or through libvterm.
TEST(VtermGrid, ARepeatRepeatsOnlyTheGlyphJustPrinted) {
  struct Case {
    std::string output;
    std::string row1;
  };
  const Case cases[] = {
      {"ab\x1b[3bc", "abbbbc"},
      {"ab\x1b[b", "abb"},
      {std::string(78, '-') + "\x1b[9bx", std::string(80, '-')},
      {"\x1b[b", ""},
      {std::string("\x1b\x00\x06[b\x99", 6), "?"},  // no glyph yet (a fuzzer found the hang)
      {"ab\r\x1b[3bc", "cb"},
      {"ab\a\x1b[3bc", "abc"},  // a fuzzer found the fast path repeating here
      {"ab\ac\x1b[b", "abcc"},
      {"a\x1b[31m\x1b[2b", "aaa"},
      {"a\r\x1b[31m\x1b[2b", "a"},
      {"a\x1b[?2b", "a"},
      {"\xE1\x85\xA0\x1b[4bz", "z"},  // a glyph of no width
  };
  for (const Case& test : cases) {
    for (const bool through_libvterm : {false, true}) {
      ports::ScreenImage image = FilledImage();
      VtermGrid grid(image, nullptr);
      grid.feed(through_libvterm ? "\x1b[5n" + test.output : test.output);
      grid.finish();
      EXPECT_EQ(RowText(image, 1), test.row1)
          << testing::PrintToString(test.output) << (through_libvterm ? " through libvterm" : "");
    }
  }
}

}  // namespace
}  // namespace host
