// The child's terminal: libvterm's state layer (0.1.4) with its callbacks writing into our own
// grid. libvterm keeps no cells at this layer, so the grid the program drew stays the truth.
#include "host/vterm_grid.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "dosfs/cp437.h"

namespace host {
namespace {

// ANSI colour order (black red green yellow blue magenta cyan white) to PC order.
constexpr std::array<std::uint8_t, 8> kAnsiToPc{0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int red, green, blue;
};

// The 16 PC colours, in PC order, as a VGA shows them.
constexpr std::array<Rgb, 16> kPcPalette{{{0, 0, 0},
                                          {0, 0, 170},
                                          {0, 170, 0},
                                          {0, 170, 170},
                                          {170, 0, 0},
                                          {170, 0, 170},
                                          {170, 85, 0},
                                          {170, 170, 170},
                                          {85, 85, 85},
                                          {85, 85, 255},
                                          {85, 255, 85},
                                          {85, 255, 255},
                                          {255, 85, 85},
                                          {255, 85, 255},
                                          {255, 255, 85},
                                          {255, 255, 255}}};

// xterm's 256-colour palette above the first 16: a 6x6x6 cube, then 24 greys.
Rgb RgbOfIndex(int index) {
  constexpr std::array<int, 6> kLevels{0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
  }
  const int cube = index - 16;
  return {kLevels[static_cast<std::size_t>(cube / 36)],
          kLevels[static_cast<std::size_t>((cube / 6) % 6)],
          kLevels[static_cast<std::size_t>(cube % 6)]};
}

std::uint8_t NearestPc(Rgb colour) {
  std::uint8_t best = 0;
  long best_distance = -1;
  for (std::size_t i = 0; i < kPcPalette.size(); ++i) {
    const long dr = colour.red - kPcPalette[i].red;
    const long dg = colour.green - kPcPalette[i].green;
    const long db = colour.blue - kPcPalette[i].blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = static_cast<std::uint8_t>(i);
    }
  }
  return best;
}

// The PC colour of a pen colour; -1 for the default.
int PcColourOf(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return PcColourOfIndex(colour.indexed.idx);
  return PcColourOfRgb(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

}  // namespace

std::uint8_t PcColourOfIndex(int index) {
  if (index < 0 || index > 255) return 7;
  if (index < 8) return kAnsiToPc[static_cast<std::size_t>(index)];
  if (index < 16)
    return static_cast<std::uint8_t>(kAnsiToPc[static_cast<std::size_t>(index - 8)] | 8);
  return NearestPc(RgbOfIndex(index));
}

std::uint8_t PcColourOfRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return NearestPc({red, green, blue});
}

std::size_t CompleteUtf8Length(std::string_view bytes) {
  // Look back over at most three continuation bytes for the lead byte of the last sequence.
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
    }
    return length > back ? size - back : size;
  }
  return size;
}

// Follows the child's bytes as libvterm 0.1.4's parser reads them, to keep the sequences that
// parser mishandles from it:
// - at most 16 parameters of a control sequence: it stores every further one past the end of
//   its array;
// - no strings (OSC, DCS, SOS, PM, APC: titles and queries the grid has no use for): 0.1.4
//   copies a string cut between writes from the wrong place, past the end of its buffer. The
//   strings' bytes are dropped and the Esc of their introducer and terminator comes to
//   nothing, so libvterm never enters one;
// - a repeat (REP) only straight after a glyph (colours between allowed): it repeats the last
//   glyph by stepping its width, and loops for ever when that width is 0 or less, or no glyph
//   was printed yet. Repeating what was just printed is what programs send, and the fast path
//   can follow it; the width is checked where the sequence ends.
// Only where control sequences begin and end matters here.
class SequenceGuard {
 public:
  enum class Verdict {
    Pass,
    Drop,      // a parameter past the last one kept
    Repeat,    // the final byte of a repeat straight after a glyph
    Void,      // the final byte of a repeat with nothing to repeat
    Unstring,  // a byte after Esc that begins or ends a string: Esc must come to nothing
  };

  // What becomes of `c`, the next byte for libvterm.
  Verdict judge(unsigned char c) {
    const bool after_glyph = afterGlyph_;
    afterGlyph_ = false;
    if (c == 0x00 || c == 0x7F) return Verdict::Pass;  // ignored by the parser
    if (c == 0x18 || c == 0x1A) {                      // CAN and SUB cancel
      escape_ = false;
      mode_ = Mode::Text;
      return Verdict::Pass;
    }
    if (c == 0x1B) {
      if (!inString()) mode_ = Mode::Text;
      escape_ = true;
      escapeAfterGlyph_ = after_glyph;
      return Verdict::Pass;
    }
    if (c < 0x20 && !(c == 0x07 && inString())) return Verdict::Pass;  // executed, goes on
    if (escape_) {
      escape_ = false;
      // Esc and a byte of 0x40 to 0x5F stand for a C1 control. Taken as one wherever it comes
      // (0.1.4 begins a control sequence after Esc # and inside strings too), which errs on
      // the safe side: a control sequence is never missed.
      if (c >= 0x40 && c < 0x60) {
        const bool was_string = inString();
        mode_ = ModeAfter(static_cast<unsigned char>(c + 0x40));
        if (inString()) return Verdict::Unstring;
        if (was_string && c != '[') return Verdict::Unstring;  // ST, or a C1 control ending it
        if (mode_ == Mode::CsiLeader) {
          separators_ = 0;
          csiAfterGlyph_ = escapeAfterGlyph_;
          csiLeader_ = false;
        }
        return Verdict::Pass;
      }
      // Inside a string, which libvterm never sees, the Esc passed must end here: the string
      // goes on.
      if (inString()) return Verdict::Unstring;
      if (c < 0x30 || c > 0x7E) escape_ = true;  // an intermediate, or ignored: Esc goes on
      return Verdict::Pass;
    }
    switch (mode_) {
      case Mode::CsiLeader:
        if (c >= 0x3C && c <= 0x3F) {
          csiLeader_ = true;
          return Verdict::Pass;
        }
        mode_ = Mode::CsiParameters;
        separators_ = 0;
        [[fallthrough]];
      case Mode::CsiParameters:
        if (c >= '0' && c <= '9') {
          return separators_ <= kMostSeparators ? Verdict::Pass : Verdict::Drop;
        }
        if (c == ':' || c == ';') {
          if (separators_ >= kMostSeparators) {
            separators_ = kMostSeparators + 1;  // past the last parameter kept
            return Verdict::Drop;
          }
          ++separators_;
          return Verdict::Pass;
        }
        if (c == 'b' || c == 'm') mode_ = Mode::Text;
        if (c == 'b') return csiAfterGlyph_ && !csiLeader_ ? Verdict::Repeat : Verdict::Void;
        // Colours between a glyph and its repeat leave it the glyph just printed.
        if (c == 'm') {
          afterGlyph_ = csiAfterGlyph_ && !csiLeader_;
          return Verdict::Pass;
        }
        mode_ = Mode::CsiIntermediates;
        [[fallthrough]];
      case Mode::CsiIntermediates:
        if (c < 0x20 || c > 0x2F) mode_ = Mode::Text;  // the final byte, or not a sequence
        return Verdict::Pass;
      case Mode::OscCommand:
        if (c < '0' || c > '9') mode_ = Mode::String;
        if (c == 0x07) mode_ = Mode::Text;
        return Verdict::Drop;
      case Mode::DcsCommand:
        if (c >= 0x40 && c <= 0x7E) mode_ = Mode::String;
        return Verdict::Drop;
      case Mode::String:
        if (c == 0x07) mode_ = Mode::Text;
        return Verdict::Drop;
      case Mode::Text:
        afterGlyph_ = true;
        return Verdict::Pass;
    }
    return Verdict::Pass;
  }

 private:
  enum class Mode {
    Text,
    CsiLeader,
    CsiParameters,
    CsiIntermediates,
    OscCommand,
    DcsCommand,
    String
  };
  static constexpr int kMostSeparators = 15;

  // The mode a C1 control begins: ST and the others end what was going on.
  static Mode ModeAfter(unsigned char c1) {
    switch (c1) {
      case 0x9B:
        return Mode::CsiLeader;
      case 0x9D:
        return Mode::OscCommand;
      case 0x90:
        return Mode::DcsCommand;
      case 0x98:
      case 0x9E:
      case 0x9F:
        return Mode::String;
      default:
        return Mode::Text;
    }
  }

  bool inString() const {
    return mode_ == Mode::OscCommand || mode_ == Mode::DcsCommand || mode_ == Mode::String;
  }

  Mode mode_ = Mode::Text;
  bool escape_ = false;
  int separators_ = 0;
  bool afterGlyph_ = false;        // the last byte was part of a printed character
  bool escapeAfterGlyph_ = false;  // so was the byte before the last Esc
  bool csiAfterGlyph_ = false;     // this control sequence began straight after a glyph
  bool csiLeader_ = false;         // and has a private leader ("?", ">" ...)
};

struct VtermGrid::State {
  State(ports::ScreenImage& image_in, ReplySink reply_in)
      : image(image_in), reply(std::move(reply_in)) {}

  void updateAttribute() {
    int foreground = foregroundPc < 0 ? 7 : foregroundPc;
    int background = backgroundPc < 0 ? 0 : (backgroundPc & 7);
    if (bold && foreground < 8) foreground |= 8;
    if (reverse) {
      const int swapped = background;
      background = foreground & 7;
      foreground = swapped;
    }
    attribute = static_cast<std::uint8_t>((background << 4) | foreground | (blink ? 0x80 : 0));
  }

  ports::Cell& cell(int at_row, int at_column) {  // 0-based, as libvterm counts
    return image.cells[static_cast<std::size_t>(at_row)][static_cast<std::size_t>(at_column)];
  }

  static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto& self = *static_cast<State*>(user);
    self.glyphWidth = info->width;
    if (self.priming) return 1;
    if (pos.row < 0 || pos.row >= ports::kScreenRows || pos.col < 0 ||
        pos.col >= ports::kScreenColumns)
      return 1;
    // The glyph placeEmulationCursor put again is already in the grid, unless a combining
    // character joined it.
    const bool again = pos.row == self.againRow && pos.col == self.againColumn &&
                       (self.againBlank || info->chars[1] == 0);
    self.againRow = -1;
    const char32_t character = info->chars[0];
    // Code page 437 has no code for U+0000 and the glyphs of 1 to 31 stand for themselves.
    std::uint8_t code = '?';
    if (character == 0) {
      code = ' ';
    } else if (const auto mapped = dosfs::UnicodeToCp437(character); mapped && *mapped != 0) {
      code = *mapped;
    }
    const int width = std::max(1, info->width);
    if (!again) {
      self.cell(pos.row, pos.col) = ports::Cell{code, self.attribute};
      for (int extra = 1; extra < width && pos.col + extra < ports::kScreenColumns; ++extra) {
        self.cell(pos.row, pos.col + extra) = ports::Cell{' ', self.attribute};
      }
    }
    // Where libvterm's cursor now stands: after the glyph, or on it with a pending wrap when
    // it reached the last column (kept until the cursor moves). movecursor is not called when
    // the cursor ends where it started (a whole row printed on the bottom row), so this is
    // also the position then.
    self.phantom = pos.col + width >= ports::kScreenColumns;
    self.row = pos.row;
    self.column = self.phantom ? pos.col : pos.col + width;
    return 1;
  }

  static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    auto& self = *static_cast<State*>(user);
    if (pos.row != self.row || pos.col != self.column) self.phantom = false;
    self.row = std::clamp(pos.row, 0, ports::kScreenRows - 1);
    self.column = std::clamp(pos.col, 0, ports::kScreenColumns - 1);
    self.visible = visible != 0;
    return 1;
  }

  // libvterm 0.1.4 calls this as (dest, src), whatever the header's names say.
  static int OnMoveRect(VTermRect dest, VTermRect src, void* user) {
    auto& self = *static_cast<State*>(user);
    if (self.priming) return 1;
    const int rows = src.end_row - src.start_row;
    const int columns = src.end_col - src.start_col;
    if (rows <= 0 || columns <= 0) return 1;
    // Rows overlap when scrolling: copy them in the order that reads each before it is written.
    const auto width = static_cast<std::size_t>(columns) * sizeof(ports::Cell);
    const auto copy_row = [&](int r) {
      std::memmove(&self.cell(dest.start_row + r, dest.start_col),
                   &self.cell(src.start_row + r, src.start_col), width);
    };
    if (dest.start_row <= src.start_row) {
      for (int r = 0; r < rows; ++r) copy_row(r);
    } else {
      for (int r = rows - 1; r >= 0; --r) copy_row(r);
    }
    return 1;
  }

  static int OnErase(VTermRect rect, int, void* user) {
    auto& self = *static_cast<State*>(user);
    if (self.priming) return 1;
    const ports::Cell blank{' ', static_cast<std::uint8_t>(self.attribute & 0x7F)};
    for (int r = std::max(0, rect.start_row); r < std::min(rect.end_row, ports::kScreenRows); ++r) {
      for (int c = std::max(0, rect.start_col); c < std::min(rect.end_col, ports::kScreenColumns);
           ++c) {
        self.cell(r, c) = blank;
      }
    }
    return 1;
  }

  static int OnInitPen(void* user) {
    auto& self = *static_cast<State*>(user);
    self.foregroundPc = -1;
    self.backgroundPc = -1;
    self.bold = self.blink = self.reverse = false;
    self.updateAttribute();
    return 1;
  }

  static int OnSetPenAttr(VTermAttr attr, VTermValue* value, void* user) {
    auto& self = *static_cast<State*>(user);
    switch (attr) {
      case VTERM_ATTR_BOLD:
        self.bold = value->boolean != 0;
        break;
      case VTERM_ATTR_BLINK:
        self.blink = value->boolean != 0;
        break;
      case VTERM_ATTR_REVERSE:
        self.reverse = value->boolean != 0;
        break;
      case VTERM_ATTR_FOREGROUND:
        self.foregroundPc = PcColourOf(value->color, true);
        break;
      case VTERM_ATTR_BACKGROUND:
        self.backgroundPc = PcColourOf(value->color, false);
        break;
      default:
        break;
    }
    self.updateAttribute();
    return 1;
  }

  static int OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto& self = *static_cast<State*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        self.visible = value->boolean != 0;
        return 1;
      case VTERM_PROP_ALTSCREEN:
        // Refused: the child draws on the one screen a DOS program has, and cannot erase it.
        return 0;
      default:
        return 1;
    }
  }

  static void OnOutput(const char* bytes, std::size_t length, void* user) {
    auto& self = *static_cast<State*>(user);
    if (self.reply && !self.priming) self.reply(std::string_view(bytes, length));
  }

  ports::ScreenImage& image;
  ReplySink reply;
  VTerm* vt = nullptr;
  std::string held;  // an incomplete UTF-8 sequence from the end of the last feed
  SequenceGuard sequences;
  int glyphWidth = 0;  // of the glyph libvterm put last, which a repeat steps by
  // The cursor placement the next write begins with, and the cell of the glyph it puts again.
  std::string prime;
  int againRow = -1;
  int againColumn = -1;
  bool againBlank = false;
  int foregroundPc = -1;
  int backgroundPc = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  std::uint8_t attribute = 0x07;
  int row = 0;
  int column = 0;
  bool phantom = false;
  bool visible = true;
  bool priming = false;
  // Until the child prints anything but plain text and colours, libvterm's modes and character
  // sets are still those of the reset, so plain text is put into the grid here, far faster;
  // the emulation's cursor is brought up to date when the first other byte arrives.
  bool plain = true;
  // The glyph the fast path put last and where, whatever followed: libvterm joins a combining
  // character to it while its cursor stands just after where it was put, across line feeds
  // that scroll.
  struct Printed {
    std::uint8_t glyph = 0;
    int row = 0;
    int column = 0;
  } lastPrinted;
  bool glyphLast = false;  // nothing but a bell followed it
  // A bell did follow it: libvterm still joins a combining character across one, but repeats
  // nothing after one, as a repeat takes only a glyph just before it.
  bool bellAfterGlyph = false;
  bool glyphThisRead = false;  // the fast path put a glyph from the read being fed

  // While plain text is fed the grid's rows are a ring: scrolling a line moves the top row
  // instead of the other 24. `normalise` puts the rows back in order before anything else
  // reads or writes the grid: libvterm's callbacks, and whoever reads the image after a feed.
  int top = 0;
  // The row a scroll brings in, kept in the colour of the last one.
  std::array<ports::Cell, ports::kScreenColumns> blankRow{};

  ports::Cell* ringRow(int at_row) {
    const int physical = (top + at_row) % ports::kScreenRows;
    return image.cells[static_cast<std::size_t>(physical)].data();
  }

  void normalise() {
    if (top == 0) return;
    std::rotate(image.cells.begin(), image.cells.begin() + top, image.cells.end());
    top = 0;
  }

  void linefeed() {
    if (row < ports::kScreenRows - 1) {
      ++row;
      phantom = false;  // libvterm cancels a pending wrap only when the cursor moves
      return;
    }
    top = (top + 1) % ports::kScreenRows;
    const auto blank = static_cast<std::uint8_t>(attribute & 0x7F);
    if (blankRow[0].attribute != blank) blankRow.fill(ports::Cell{' ', blank});
    image.cells[static_cast<std::size_t>((top + ports::kScreenRows - 1) % ports::kScreenRows)] =
        blankRow;
  }

  static bool IsPlainGlyph(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

  // Puts the plain text at the start of `bytes` into the grid as libvterm would; returns how
  // many bytes it took. Printable ASCII goes in a row's part at a time: a glyph put in column
  // 80 leaves a pending wrap, and the next glyph wraps.
  std::size_t feedPlain(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    while (at < size) {
      const unsigned char byte = data[at];
      if (IsPlainGlyph(byte)) {
        if (phantom) {
          column = 0;
          phantom = false;
          linefeed();
        }
        // The run in this row is found first, then copied in a loop the compiler can widen.
        const std::size_t stop =
            at + std::min(size - at, static_cast<std::size_t>(ports::kScreenColumns - column));
        std::size_t end = at + 1;
        while (end < stop && IsPlainGlyph(data[end])) ++end;
        ports::Cell* cells = ringRow(row) + column;
        const std::uint8_t pen = attribute;
        const std::size_t count = end - at;
        for (std::size_t i = 0; i < count; ++i) {
          cells[i].character = data[at + i];
          cells[i].attribute = pen;
        }
        const int next = column + static_cast<int>(count);
        lastPrinted = {data[end - 1], row, next - 1};
        glyphLast = true;
        bellAfterGlyph = false;
        glyphThisRead = true;
        phantom = next == ports::kScreenColumns;
        column = phantom ? next - 1 : next;
        at = end;
        continue;
      }
      if (byte == '\r') {
        column = 0;
        phantom = false;
      } else if (byte == '\n') {
        linefeed();
      } else if (byte == '\b') {
        if (column > 0) {
          --column;
          phantom = false;
        }
      } else if (byte != 0x07) {
        break;
      }
      if (byte != 0x07) glyphLast = false;
      if (byte == 0x07) bellAfterGlyph = true;
      ++at;
    }
    return at;
  }

  // Writes the child's bytes to libvterm in the form 0.1.4 handles safely and the same way
  // however the output was cut between reads:
  // - each byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD (libvterm
  //   shows malformed text differently depending on where its writes were cut);
  // - C1 controls written in UTF-8 (U+0080 to U+009F) are dropped: libvterm prints them as
  //   glyphs of width -1, which step the cursor back;
  // - what SequenceGuard keeps from libvterm is dropped or made harmless.
  void write(std::string_view bytes) {
    // The cursor placement goes in the same write as the rest of the read that handed over,
    // even none: libvterm 0.1.4 joins a combining character to a glyph in the last column only
    // within one write, so the glyph put again must end a write where the child's did.
    std::string primed;
    if (!plain && !prime.empty()) {
      primed = std::move(prime) + std::string(bytes);
      prime.clear();
      bytes = primed;
    }
    if (bytes.empty()) return;
    std::string mended;
    std::size_t copied = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t from = at;
      if (const auto character = dosfs::DecodeUtf8(bytes, at)) {
        if (*character < 0x80 || *character >= 0xA0) continue;
        mended.append(bytes.substr(copied, from - copied));  // a C1 control: dropped
        copied = at;
        continue;
      }
      mended.append(bytes.substr(copied, at - copied));
      mended.append("\xEF\xBF\xBD");
      copied = ++at;
    }
    if (copied != 0) {
      mended.append(bytes.substr(copied));
      bytes = mended;
    }
    std::string guarded;
    copied = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      const SequenceGuard::Verdict verdict = sequences.judge(static_cast<unsigned char>(bytes[at]));
      if (verdict == SequenceGuard::Verdict::Pass) continue;
      guarded.append(bytes.substr(copied, at - copied));
      copied = at + 1;
      if (verdict == SequenceGuard::Verdict::Drop) continue;
      if (verdict == SequenceGuard::Verdict::Unstring) {
        guarded.append(kNothingAfterEsc);
        continue;
      }
      // The glyph a repeat steps by is known only once libvterm has read what came before.
      if (verdict == SequenceGuard::Verdict::Repeat) {
        vterm_input_write(vt, guarded.data(), guarded.size());
        guarded.clear();
      }
      const bool repeats = verdict == SequenceGuard::Verdict::Repeat && glyphWidth > 0;
      guarded.append(repeats ? "b" : kIgnoredFinal);
    }
    if (copied != 0) {
      guarded.append(bytes.substr(copied));
      bytes = guarded;
    }
    vterm_input_write(vt, bytes.data(), bytes.size());
  }

  // Ends a control sequence as one libvterm does not know and so ignores.
  static constexpr const char* kIgnoredFinal = " b";
  // After Esc: a string terminator with no string, which libvterm ignores.
  static constexpr const char* kNothingAfterEsc = "\\";

  // From here on every byte goes to libvterm. A glyph put again that the child printed in an
  // earlier read ends a write of its own, as it did for libvterm.
  void handOver() {
    normalise();
    plain = false;
    placeEmulationCursor();
    if (!glyphThisRead) write({});
  }

  // Makes ready, for the next write, the move of the emulation's cursor to ours with its
  // pending wrap. The last glyph the fast path put (or a blank, for a pending wrap) is put
  // again through the emulation, without touching the grid: that leaves its cursor after it,
  // and a combining character that follows joins it as it would have.
  void placeEmulationCursor() {
    const char glyph = glyphLast ? static_cast<char>(lastPrinted.glyph) : ' ';
    const bool put_again = glyphLast || phantom;
    const int at_column = phantom ? ports::kScreenColumns - 1 : column - (put_again ? 1 : 0);
    // Row and column by two sequences of one parameter each: libvterm 0.1.4 reads parameters
    // past the count for some colours, and those must be what the child itself left.
    const auto position = [](int at_row, int at) {
      char text[32];
      std::snprintf(text, sizeof text, "\x1b[%dd\x1b[%dG", at_row + 1, at + 1);
      return std::string(text);
    };
    prime = position(row, at_column);
    againRow = -1;
    // A glyph in the last column takes no combining character later, so only one before it
    // is put again where it was, leaving the grid alone, for libvterm to remember.
    if (!put_again && lastPrinted.glyph != 0 && lastPrinted.column < ports::kScreenColumns - 1) {
      prime = position(lastPrinted.row, lastPrinted.column) + static_cast<char>(lastPrinted.glyph) +
              prime;
      againRow = lastPrinted.row;
      againColumn = lastPrinted.column;
      againBlank = false;
    }
    if (put_again) {
      prime.push_back(glyph);
      if (glyphLast && bellAfterGlyph) prime.push_back('\a');
      againRow = row;
      againColumn = at_column;
      againBlank = !glyphLast;
      // The blank stands for nothing, so nothing may join it: an ignored NUL ends the text.
      if (againBlank) prime.push_back('\0');
    }
  }
};

VtermGrid::VtermGrid(ports::ScreenImage& image, ReplySink reply)
    : state_(std::make_unique<State>(image, std::move(reply))) {
  State& state = *state_;
  state.vt = vterm_new(ports::kScreenRows, ports::kScreenColumns);
  if (state.vt == nullptr) throw std::bad_alloc();
  vterm_output_set_callback(state.vt, &State::OnOutput, &state);

  // Newer libvterm versions grow this struct: zero it and assign by name.
  static const VTermStateCallbacks kCallbacks = [] {
    VTermStateCallbacks callbacks{};
    callbacks.putglyph = &State::OnPutGlyph;
    callbacks.movecursor = &State::OnMoveCursor;
    callbacks.moverect = &State::OnMoveRect;
    callbacks.erase = &State::OnErase;
    callbacks.initpen = &State::OnInitPen;
    callbacks.setpenattr = &State::OnSetPenAttr;
    callbacks.settermprop = &State::OnSetTermProp;
    return callbacks;
  }();
  VTermState* vstate = vterm_obtain_state(state.vt);
  vterm_state_set_callbacks(vstate, &kCallbacks, &state);

  // UTF-8 must be chosen before the reset; a hard reset would erase the grid.
  state.priming = true;
  vterm_set_utf8(state.vt, 1);
  vterm_state_reset(vstate, 0);
  state.priming = false;

  // Our cursor; the emulation's is put there when the fast path hands over (column 81 is a
  // glyph in column 80 away, which leaves the same pending wrap the child would have left).
  const int start_column = std::clamp(image.cursorColumn, 1, ports::kScreenColumns + 1);
  state.row = std::clamp(image.cursorRow, 1, ports::kScreenRows) - 1;
  state.column = std::min(start_column, ports::kScreenColumns) - 1;
  state.phantom = start_column > ports::kScreenColumns;
  state.visible = true;
}

VtermGrid::~VtermGrid() {
  if (state_->vt != nullptr) vterm_free(state_->vt);
}

namespace {

// The length of the colour sequence (CSI parameters "m") at the start of `bytes`: 0 when it
// is not one, -1 when `bytes` ends inside one.
int ColourSequenceLength(std::string_view bytes) {
  constexpr std::size_t kLongest = 64;
  if (bytes.size() < 2) return bytes.size() == 1 ? -1 : 0;
  if (bytes[1] != '[') return 0;
  for (std::size_t at = 2; at < bytes.size() && at < kLongest; ++at) {
    const char c = bytes[at];
    if (c == 'm') return static_cast<int>(at + 1);
    if ((c < '0' || c > '9') && c != ';' && c != ':') return 0;
  }
  return bytes.size() < kLongest ? -1 : 0;
}

}  // namespace

void VtermGrid::feed(std::string_view bytes) {
  State& state = *state_;
  state.glyphThisRead = false;
  std::string joined;
  if (!state.held.empty()) {
    joined = std::move(state.held);
    state.held.clear();
    joined.append(bytes);
    bytes = joined;
  }
  while (state.plain) {
    bytes.remove_prefix(state.feedPlain(bytes));
    if (bytes.empty()) break;
    // Colours change only the pen, which libvterm reports through setpenattr: they go to it
    // while the plain text goes on around them, and the grid's rows may stay a ring.
    const int colour = bytes[0] == '\x1b' ? ColourSequenceLength(bytes) : 0;
    if (colour > 0) {
      state.write(bytes.substr(0, static_cast<std::size_t>(colour)));
      bytes.remove_prefix(static_cast<std::size_t>(colour));
    } else if (colour < 0) {
      state.held.assign(bytes);
      bytes = {};
      break;
    } else {
      state.handOver();
    }
  }
  state.normalise();
  if (state.plain) return;
  const std::size_t whole = CompleteUtf8Length(bytes);
  state.held.assign(bytes.substr(whole));
  state.write(bytes.substr(0, whole));
}

void VtermGrid::finish() {
  State& state = *state_;
  if (state.held.empty()) return;
  state.glyphThisRead = false;
  if (state.plain) state.handOver();
  const std::string rest = std::move(state.held);
  state.held.clear();
  state.write(rest);
}

int VtermGrid::cursorRow() const {
  return state_->row + 1;
}
int VtermGrid::cursorColumn() const {
  return state_->phantom ? ports::kScreenColumns + 1 : state_->column + 1;
}
bool VtermGrid::cursorVisible() const {
  return state_->visible;
}

}  // namespace host
