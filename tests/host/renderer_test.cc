// The renderer's frames read back through a terminal emulator: first paint, diffs, colours,
// code page 437 glyphs, the cursor, and a terminal smaller than the screen.
#include "host/renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "vt_screen.h"

namespace {

using host::Renderer;
using host::ScreenImage;
using testing_support::VtScreen;

void Put(ScreenImage& image, int row, int column, std::string_view text,
         std::uint8_t attribute = 0x07) {
  for (char c : text) image.at(row, column++) = {static_cast<std::uint8_t>(c), attribute};
}

std::string Render(Renderer& renderer, const ScreenImage& image) {
  std::string out;
  renderer.render(image, out);
  return out;
}

TEST(Renderer, FirstPaintDrawsEveryCell) {
  ScreenImage image;
  Put(image, 1, 1, "VERSION 2.0  BY ZORVEKANTI");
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
  image.cursorVisible = true;
  Renderer renderer;
  Render(renderer, image);
  EXPECT_EQ(Render(renderer, image), "");
  EXPECT_EQ(Render(renderer, image), "");
}

TEST(Renderer, OneChangedCellWritesAFewBytes) {
  ScreenImage image;
  Renderer renderer;
  VtScreen vt(25, 80);
  vt.write(Render(renderer, image));
  image.at(10, 40).character = 'Q';
  const std::string frame = Render(renderer, image);
  EXPECT_LE(frame.size(), 16u) << frame;
  vt.write(frame);
  EXPECT_EQ(vt.character(10, 40), U'Q');
  EXPECT_EQ(vt.character(10, 41), U' ');
}

TEST(Renderer, ColoursInPcOrderBrightAndBlink) {
  struct ColourCase {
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

  image.cursorShape = host::CursorShape::LowerHalfBlock;
  image.cursorColumn = 81;  // a pending wrap shows at column 80
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.cursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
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
  Put(image, 20, 75, "ABCDEF");
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(20).substr(74), "ABCDEF");
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(vt.cursorRow(), 3);
  EXPECT_EQ(vt.cursorColumn(), 7);
}

TEST(Renderer, SmallTerminalShowsWhatFitsAndANotice) {
  ScreenImage image;
  for (int row = 1; row <= 25; ++row) Put(image, row, 1, "row " + std::to_string(row));
  Put(image, 1, 61, "beyond sixty");
  Renderer renderer;
  renderer.resize({20, 60});
  VtScreen vt(20, 60);
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(1).substr(0, 6), "row 1 ");
  EXPECT_EQ(vt.rowText(19).substr(0, 6), "row 19");
  EXPECT_EQ(vt.rowText(20).substr(0, Renderer::kSmallNotice.size()), Renderer::kSmallNotice);
  EXPECT_EQ(vt.rowText(1).substr(59), " ");  // nothing past the last column, no wrap
  EXPECT_EQ(vt.rowText(2).substr(0, 6), "row 2 ");

  // Enlarged: everything repaints and the notice goes.
  renderer.resize({30, 100});
  vt.resize(30, 100);
  vt.write(Render(renderer, image));
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(vt.rowText(row).substr(0, 7), ("row " + std::to_string(row) + "   ").substr(0, 7));
  }
  EXPECT_EQ(vt.rowText(1).substr(60, 12), "beyond sixty");
  EXPECT_EQ(vt.rowText(26), std::string(100, ' '));
}

TEST(Renderer, NarrowButTallTerminalPutsTheNoticeBelowTheScreen) {
  ScreenImage image;
  Renderer renderer;
  renderer.resize({40, 70});
  VtScreen vt(40, 70);
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(26).substr(0, Renderer::kSmallNotice.size()), Renderer::kSmallNotice);
  renderer.resize({40, 90});
  vt.resize(40, 90);
  vt.write(Render(renderer, image));
  EXPECT_EQ(vt.rowText(26), std::string(90, ' '));
}

TEST(Renderer, InvalidateRepaintsEverything) {
  ScreenImage image;
  Put(image, 4, 4, "kept");
  Renderer renderer;
  Render(renderer, image);
  renderer.invalidate();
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
  EXPECT_TRUE(vt.cursorVisible());
  EXPECT_EQ(vt.cursorRow(), 12);
  EXPECT_EQ(vt.cursorColumn(), 80);
}

}  // namespace
