// The renderer's frames read back through a terminal emulator: first paint, diffs, colours,
// code page 437 glyphs with and without UTF-8, the cursor, the clear, and the window of a
// terminal smaller than the screen.
#include "host/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "vt_screen.h"

namespace {

using host::Renderer;
using ports::ScreenImage;
using testing_support::VtScreen;

// Frames are checked by what a terminal would show: a test fills a ScreenImage, Render turns it
// into the bytes of one frame, and a VtScreen of the same size as the renderer's terminal
// interprets them. The renderer remembers what it last drew, so one renderer and one VtScreen go
// together and the emulator needs the frames in the order they were made. A resize or invalidate
// acts on the next Render. Screen and terminal positions both count from 1, while offsets into a
// row's text count from 0.
void Put(ScreenImage& image, int row, int column, std::string_view text,
         std::uint8_t attribute = 0x07) {
  // The cast keeps codes above 127 positive where char is signed. Nothing here wraps, so the text
  // has to end by column 80, as "ABCDEF" put at column 75 just does.
  for (char c : text) image.at(row, column++) = {static_cast<std::uint8_t>(c), attribute};
}

// The string starts empty, so it holds the bytes of this call alone and its size can be checked.
// Tests that drop the result call this only to make the renderer remember the image as drawn.
std::string Render(Renderer& renderer, const ScreenImage& image) {
  std::string out;
  renderer.render(image, out);
  return out;
}

TEST(Renderer, FirstPaintDrawsEveryCell) {
  ScreenImage image;
  Put(image, 1, 1, "VERSION 2.0  BY ZORVEKANTI");
  // Ten characters from column 71 reach the very last cell. If writing that cell scrolled the
  // terminal, row 1 would no longer hold its text.
  Put(image, 25, 71, "bottom end");
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(std::string(80 * 25, 'x'));  // whatever stood there before is overwritten
  const std::string frame = Render(renderer, image);
  vt.write(frame);
  EXPECT_EQ(vt.rowText(1), "VERSION 2.0  BY ZORVEKANTI" + std::string(54, ' '));
  EXPECT_EQ(vt.rowText(12), std::string(80, ' '));
  EXPECT_EQ(vt.rowText(25), std::string(70, ' ') + "bottom end");
  EXPECT_FALSE(vt.cursorVisible());
}

TEST(Renderer, UnchangedImageWritesNoByte) {
  ScreenImage image;
  Put(image, 3, 5, "menu");
  // With the cursor shown, an empty frame also proves that neither its position nor its visibility
  // is sent again.
  image.cursorVisible = true;
  Renderer renderer;
  Render(renderer, image);
  EXPECT_EQ(Render(renderer, image), "");
  // The third call shows that an empty frame leaves the remembered image intact.
  EXPECT_EQ(Render(renderer, image), "");
}

TEST(Renderer, OneChangedCellWritesAFewBytes) {
  ScreenImage image;
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  image.at(10, 40).character = 'Q';
  const std::string frame = Render(renderer, image);
  // A cursor move such as ESC [10;40H takes 8 bytes and the letter one more, so 16 leaves some
  // room for colour but none for redrawing the row.
  EXPECT_LE(frame.size(), 16u) << frame;
  vt.write(frame);
  EXPECT_EQ(vt.character(10, 40), U'Q');
  EXPECT_EQ(vt.character(10, 41), U' ');
}

TEST(Renderer, ColoursInPcOrderBrightAndBlink) {
  struct ColourCase {
    // Bits 0-2 are the foreground, bit 3 makes it bright, bits 4-6 are the background and bit 7
    // blinks. 0x1E is foreground 14, brown 6 plus 8, which becomes ANSI 3 + 8 = 11, on blue 1,
    // which becomes 4. 0xF4 is red 4, shown as 1, on grey 7, blinking.
    std::uint8_t attribute;
    int foreground;  // terminal palette index: ANSI order, 8-15 bright
    int background;
    bool blink;
  };
  // PC order 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 grey; ANSI order
  // 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white.
  const ColourCase cases[] = {
      {0x07, 7, 0, false}, {0x1E, 11, 4, false}, {0x4F, 15, 1, false}, {0x70, 0, 7, false},
      {0x06, 3, 0, false}, {0x31, 4, 6, false},  {0x25, 5, 2, false},  {0x08, 8, 0, false},
      {0x8A, 10, 0, true}, {0xF4, 1, 7, true},   {0x5B, 14, 5, false}, {0x6C, 9, 3, false},
  };
  ScreenImage image;
  int column = 1;
  for (const ColourCase& c : cases) image.at(2, column++) = {'#', c.attribute};
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  column = 1;
  for (const ColourCase& c : cases) {
    const VTermScreenCell cell = vt.cell(2, column++);
    // The colour is a union of an indexed and an RGB form, so idx means something only once the
    // type is known; the assertion ends the test before a wrong member is read.
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
    EXPECT_EQ(cell.fg.indexed.idx, c.foreground) << int{c.attribute};
    EXPECT_EQ(cell.bg.indexed.idx, c.background) << int{c.attribute};
    EXPECT_EQ(cell.attrs.blink != 0, c.blink) << int{c.attribute};
  }
}

TEST(Renderer, BoxCharactersAndControlGlyphs) {
  struct GlyphCase {
    std::uint8_t code;
    char32_t shown;
  };
  const GlyphCase cases[] = {
      {218, U'┌'}, {196, U'─'}, {191, U'┐'}, {179, U'│'},      {223, U'▀'},
      {220, U'▄'}, {192, U'└'}, {217, U'┘'}, {1, U'☺'},        {127, U'⌂'},
      {0, U' '},   {129, U'ü'}, {225, U'ß'}, {255, U'\u00a0'},
  };
  ScreenImage image;
  int column = 1;
  for (const GlyphCase& c : cases) image.at(7, column++).character = c.code;
  Renderer renderer;
  const std::string frame = Render(renderer, image);
  // The first ten cases are neighbours with one attribute, so their UTF-8 glyphs must come as one
  // unbroken run, with no cursor move or colour sequence between them.
  EXPECT_NE(frame.find("┌─┐│▀▄└┘☺⌂"), std::string::npos);
  VtScreen vt(25, 80);
  vt.write(frame);
  column = 1;
  for (const GlyphCase& c : cases) EXPECT_EQ(vt.character(7, column++), c.shown) << int{c.code};
}

TEST(Renderer, CursorPositionVisibilityAndShape) {
  ScreenImage image;
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  EXPECT_FALSE(vt.cursorVisible());

  image.cursorVisible = true;
  image.cursorRow = 5;
  image.cursorColumn = 10;
  vt.write(Render(renderer, image));
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(vt.cursorRow(), 5);
  EXPECT_EQ(vt.cursorColumn(), 10);
  EXPECT_EQ(vt.cursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);

  // No cell changes in this step, so the frame has to carry the new shape and position on their
  // own account.
  image.cursorShape = ports::CursorShape::LowerHalfBlock;
  image.cursorColumn = 81;  // a pending wrap: the next character starts the next row
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(vt.cursorRow(), 6);
  EXPECT_EQ(vt.cursorColumn(), 1);

  // The column is still 81 from the step before. On row 5 that meant row 6, column 1; here the
  // cursor stays on the last cell, column 80.
  image.cursorRow = 25;  // no next row to show it on
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.cursorRow(), 25);
  EXPECT_EQ(vt.cursorColumn(), 80);

  image.cursorVisible = false;
  vt.write(Render(renderer, image));
  EXPECT_FALSE(vt.cursorVisible());
}

TEST(Renderer, CellsDrawnWhileTheCursorShowsLeaveItWhereItBelongs) {
  ScreenImage image;
  image.cursorVisible = true;
  image.cursorRow = 3;
  image.cursorColumn = 7;
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  // Drawing these six cells takes the terminal's cursor to the end of row 20. The image's cursor
  // has not changed, yet the frame must still move it back to row 3, column 7.
  Put(image, 20, 75, "ABCDEF");
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(20).substr(74), "ABCDEF");
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(vt.cursorRow(), 3);
  EXPECT_EQ(vt.cursorColumn(), 7);
}

// Each row carries its own number, so the text on a terminal row tells which screen row the window
// put there. The two extra marks stand near the right: columns 61-72 of row 1 and 75-77 of row 25.
ScreenImage NumberedRows() {
  ScreenImage image;
  for (int row = 1; row <= 25; ++row) Put(image, row, 1, "row " + std::to_string(row));
  Put(image, 1, 61, "beyond sixty");
  Put(image, 25, 75, "END");
  return image;
}

// The terminal's row `row` from its first column, cut to `width`.
std::string Shown(const VtScreen& vt, int row, std::size_t width) {
  return vt.rowText(row).substr(0, width);
}

TEST(Renderer, ShortTerminalShowsTheRowsAroundTheCursor) {
  struct WindowCase {
    int rows;
    int cursorRow;
    // With the cursor below the first rows this is cursorRow - rows + 1: 20 rows and a cursor on
    // 25 give 6, so rows 6 to 25 show.
    int firstRow;  // the screen row on the terminal's first row
  };
  // The first rows while the cursor is among them, else the rows ending at its row.
  const WindowCase cases[] = {
      {24, 1, 1}, {24, 24, 1}, {24, 25, 2}, {20, 20, 1}, {20, 21, 2}, {20, 25, 6}, {10, 17, 8},
  };
  for (const WindowCase& c : cases) {
    ScreenImage image = NumberedRows();
    image.cursorVisible = true;
    image.cursorRow = c.cursorRow;
    image.cursorColumn = 5;
    Renderer renderer;
    renderer.resize({c.rows, 80});
    VtScreen vt(c.rows, 80);
    vt.write(Render(renderer, image));
    for (int row = 1; row <= c.rows; ++row) {
      const std::string expected = "row " + std::to_string(row + c.firstRow - 1);
      // The space after the number is compared too, or "row 2" would also match the start of "row
      // 20".
      EXPECT_EQ(Shown(vt, row, expected.size() + 1), expected + " ")
          << c.rows << " rows, cursor on " << c.cursorRow;
    }
    EXPECT_EQ(vt.cursorRow(), c.cursorRow - c.firstRow + 1);
    EXPECT_EQ(vt.cursorColumn(), 5);
  }
}

TEST(Renderer, TheWindowFollowsTheCursorAsItMoves) {
  ScreenImage image = NumberedRows();
  image.cursorVisible = true;
  image.cursorRow = 3;
  Renderer renderer;
  renderer.resize({20, 80});
  // One renderer and one emulator serve all the moves, so each frame after the first is drawn over
  // the previous window and must replace whatever the shift changed.
  VtScreen vt(20, 80);
  vt.write(Render(renderer, image));
  EXPECT_EQ(Shown(vt, 1, 6), "row 1 ");
  for (const int row : {21, 25, 4, 20}) {  // down by one, to the bottom, back up
    image.cursorRow = row;
    vt.write(Render(renderer, image));
    // The window depends on where the cursor is now, not on where it came from: 21 gives 2, 25
    // gives 6, and both 4 and 20 give 1 again.
    const int first = row <= 20 ? 1 : row - 19;
    EXPECT_EQ(Shown(vt, 1, 7), ("row " + std::to_string(first) + "   ").substr(0, 7)) << row;
    EXPECT_EQ(Shown(vt, 20, 7), ("row " + std::to_string(first + 19) + "   ").substr(0, 7)) << row;
    EXPECT_EQ(vt.cursorRow(), row - first + 1);
  }
  // Row 24, column 81 counts as row 25, column 1, so the window starts at row 6 and the cursor
  // stands on terminal row 25 - 6 + 1 = 20.
  image.cursorRow = 24;
  image.cursorColumn = 81;  // the next character goes to row 25: the window shows it
  vt.write(Render(renderer, image));
  EXPECT_EQ(Shown(vt, 20, 6), "row 25");
  EXPECT_EQ(vt.cursorRow(), 20);
  EXPECT_EQ(vt.cursorColumn(), 1);
}

TEST(Renderer, NarrowTerminalShowsTheColumnsAroundTheCursor) {
  struct WindowCase {
    int columns;
    int cursorColumn;
    // The column is first held to 80, then follows the same rule as rows: 70 on 60 columns gives
    // 70 - 60 + 1 = 11, and both 80 and 81 on 79 columns give 2.
    int firstColumn;
  };
  const WindowCase cases[] = {{79, 79, 1}, {79, 80, 2}, {79, 81, 2}, {60, 70, 11}, {60, 10, 1}};
  for (const WindowCase& c : cases) {
    ScreenImage image = NumberedRows();
    image.cursorVisible = true;
    image.cursorRow = 25;
    image.cursorColumn = c.cursorColumn;
    Renderer renderer;
    renderer.resize({25, c.columns});
    VtScreen vt(25, c.columns);
    vt.write(Render(renderer, image));
    // The full 80 columns of row 25: 6 + 68 characters put END at column 75, and 3 blanks follow
    // it. Each case cuts its window out of this.
    const std::string row25 = "row 25" + std::string(68, ' ') + "END" + std::string(3, ' ');
    EXPECT_EQ(vt.rowText(25), row25.substr(static_cast<std::size_t>(c.firstColumn - 1),
                                           static_cast<std::size_t>(c.columns)))
        << c.columns << " columns, cursor in " << c.cursorColumn;
    const int shown = c.cursorColumn > 80 ? 80 : c.cursorColumn;  // row 25 has no next row
    EXPECT_EQ(vt.cursorColumn(), shown - c.firstColumn + 1);
  }
}

TEST(Renderer, TheNoticeStandsOnlyWhereTheTerminalIsFreeOfTheScreen) {
  struct NoticeCase {
    int rows, columns;
    // A notice needs a terminal that cuts the screen and still has room outside it. At 40x70 it
    // goes below the screen, on row 26; at 20x132 to its right, from column 82. 20x100 has only 20
    // columns beside the screen and gets none.
    int noticeRow, noticeColumn;  // 0: no notice
  };
  const NoticeCase cases[] = {
      {25, 80, 0, 0},  {30, 132, 0, 0}, {24, 80, 0, 0},    {25, 79, 0, 0},
      {40, 70, 26, 1}, {20, 60, 0, 0},  {20, 132, 20, 82}, {20, 100, 0, 0},
  };
  for (const NoticeCase& c : cases) {
    ScreenImage image = NumberedRows();
    Renderer renderer;
    renderer.resize({c.rows, c.columns});
    VtScreen vt(c.rows, c.columns);
    vt.write(Render(renderer, image));
    std::string all;
    for (int row = 1; row <= c.rows; ++row) all += vt.rowText(row) + "\n";
    const std::size_t found = all.find(Renderer::kSmallNotice);
    if (c.noticeRow == 0) {
      EXPECT_EQ(found, std::string::npos) << c.rows << "x" << c.columns;
      continue;
    }
    // Each row in the joined text is followed by a newline, hence the extra 1. Row 20, column 82
    // of 132 columns is found at 19 * 133 + 81 = 2608.
    const std::size_t width = static_cast<std::size_t>(c.columns) + 1;
    EXPECT_EQ(found, static_cast<std::size_t>(c.noticeRow - 1) * width +
                         static_cast<std::size_t>(c.noticeColumn - 1))
        << c.rows << "x" << c.columns;
    // At 20x132 the notice shares terminal row 20 with the screen, so the row's own text is
    // checked there.
    EXPECT_EQ(Shown(vt, std::min(c.rows, 25), 4), "row ");  // the screen's rows all stay
  }
}

TEST(Renderer, FirstPaintAndRepaintClearTheWholeTerminal) {
  const ScreenImage image = NumberedRows();
  Renderer renderer;
  // The terminal is 20 columns wider and 5 rows taller than the screen. Those cells belong to no
  // image cell, so only clearing the terminal removes the old text from them.
  renderer.resize({30, 100});
  VtScreen vt(30, 100);
  const std::string old_output(30 * 100, 'x');
  vt.write(old_output);
  vt.write(Render(renderer, image));
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(vt.rowText(row).substr(80), std::string(20, ' '));
  for (int row = 26; row <= 30; ++row) EXPECT_EQ(vt.rowText(row), std::string(100, ' '));

  // Another program writes on the terminal; the repaint brings back the exact screen.
  vt.write("\x1b[3;5Hwall: message\x1b[28;1Hmore");
  // The image is the same as before, so without this the next frame would be empty and the other
  // program's text would stay.
  renderer.invalidate();
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(3), "row 3" + std::string(95, ' '));
  EXPECT_EQ(vt.rowText(28), std::string(100, ' '));
  EXPECT_EQ(vt.rowText(1).substr(60, 12), "beyond sixty");
}

TEST(Renderer, WithoutUtf8NoByteAbove127AndBoxesFromTheLineDrawingSet) {
  struct GlyphCase {
    std::uint8_t code;
    char32_t shown;  // as a terminal shows the byte in its character set
  };
  // DEC special graphics (VT100 manual, table 3-9): l k m j corners, q x lines, t u v w n
  // tees and cross; double lines shown single; the rest as close ASCII.
  const GlyphCase cases[] = {
      {218, U'┌'}, {196, U'─'}, {191, U'┐'}, {179, U'│'}, {192, U'└'}, {217, U'┘'},
      {197, U'┼'}, {195, U'├'}, {180, U'┤'}, {194, U'┬'}, {193, U'┴'}, {201, U'┌'},
      {205, U'─'}, {186, U'│'}, {248, U'°'}, {241, U'±'}, {156, U'£'}, {'A', U'A'},
      {'q', U'q'}, {129, U'u'}, {130, U'e'}, {223, U'='}, {220, U'='}, {219, U'#'},
      {1, U'o'},   {127, U'^'}, {0, U' '},   {255, U' '}, {'x', U'x'},
  };
  ScreenImage image;
  int column = 1;
  for (const GlyphCase& c : cases) image.at(7, column++).character = c.code;
  // Letters such as l and x are box pieces in the line drawing set, so this row reads as text only
  // if the ASCII set is back in force after the boxes.
  Put(image, 8, 1, "plain text after the box");
  Renderer renderer(Renderer::Options{.utf8 = false});
  const std::string frame = Render(renderer, image);
  for (const char byte : frame) ASSERT_LT(static_cast<unsigned char>(byte), 128u);
  VtScreen vt(25, 80);
  vt.write(frame);
  column = 1;
  for (const GlyphCase& c : cases) EXPECT_EQ(vt.character(7, column++), c.shown) << int{c.code};
  EXPECT_EQ(Shown(vt, 8, 24), "plain text after the box");

  // The terminal is left in its ASCII set.
  const std::string restore = renderer.restoreSequence();
  EXPECT_NE(restore.find("\x1b(B"), std::string::npos);
  vt.write(restore + "qx");
  EXPECT_EQ(vt.character(25, 80), U' ');
}

// Both spellings of the codeset count, UTF-8 and utf8. An empty name, a bare C or POSIX, another
// codeset and a name with only an @ modifier do not.
TEST(Renderer, LocaleNamesThatSayUtf8) {
  struct LocaleCase {
    const char* name;
    bool utf8;
  };
  const LocaleCase cases[] = {
      {"en_US.UTF-8", true}, {"C.UTF-8", true},     {"de_DE.utf8", true},
      {"C", false},          {"POSIX", false},      {"en_US.ISO-8859-1", false},
      {"", false},           {"fr_FR@euro", false},
  };
  for (const LocaleCase& c : cases) EXPECT_EQ(dosfs::LocaleNamesUtf8(c.name), c.utf8) << c.name;
}

TEST(Renderer, InvalidateRepaintsEverything) {
  ScreenImage image;
  Put(image, 4, 4, "kept");
  Renderer renderer;
  Render(renderer, image);
  renderer.invalidate();
  // This emulator never saw the first frame, so the text can appear on it only if the second frame
  // is a complete one.
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(4).substr(3, 4), "kept");
}

TEST(Renderer, RestoreShowsTheCursorAtTheLogicalCursor) {
  ScreenImage image;
  image.cursorRow = 12;
  image.cursorColumn = 81;
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  vt.write(renderer.restoreSequence());
  // The image leaves its cursor hidden; the restore sequence shows it all the same.
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(vt.cursorRow(), 13);  // where the next character goes
  EXPECT_EQ(vt.cursorColumn(), 1);

  // On a short terminal, at the cursor's place in the window.
  image.cursorColumn = 4;
  image.cursorRow = 25;
  renderer.resize({20, 80});
  VtScreen small(20, 80);
  small.write(Render(renderer, image));
  small.write(renderer.restoreSequence());
  // Screen row 25 lands on the last of the 20 rows, while column 4 stays as it is because all 80
  // columns fit.
  EXPECT_EQ(small.cursorRow(), 20);
  EXPECT_EQ(small.cursorColumn(), 4);
}

}  // namespace
