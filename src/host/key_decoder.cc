// Terminal input decoding. A worked example: the bytes
//   61 1B 5B 31 3B 35 44 1B 4F 50 1B
// split as "a" (Char 97), CSI 1;5D (Ctrl-Left, scan 115), SS3 P (F1, scan 59) and a held
// Esc, which becomes the Esc key (27) when timePassed() says no byte followed it.
#include "host/key_decoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "dosfs/cp437.h"

namespace host {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// A sequence longer than this is no key anyone sends: it is skipped to its final byte
// rather than held without bound.
constexpr std::size_t kMaxSequenceBytes = 64;

enum class Introducer { Csi, Ss3, Either };

// One key of the terminal's sequences and the BIOS scan codes it gives, alone and with
// Shift, Ctrl and Alt (0: that combination is an extended key the keyboard does not report).
// `number` is the first parameter of a `CSI n ~` key, 0 for a key named by its final letter.
struct SequenceKey {
  Introducer introducer;
  int number;
  char finalByte;
  std::uint8_t plain, shift, ctrl, alt;
};

// Sources: xterm's ctlseqs (PC-style function keys, modifiers as 1 + bits Shift 1, Alt 2,
// Ctrl 4), VTE and tmux (same forms, Home/End also as CSI 1~/4~), rxvt (CSI 7~/8~), the
// Linux console keymap (CSI [A..[E for F1-F5 in decodeCsi; its Shift-F3..F10 arrive as
// F13..F20, CSI 25~..34~). Shift with a cursor key gives the plain scan code, as on the PC.
constexpr std::array kSequenceKeys = {
    SequenceKey{Introducer::Either, 0, 'A', 72, 72, 0, 0},      // Up
    SequenceKey{Introducer::Either, 0, 'B', 80, 80, 0, 0},      // Down
    SequenceKey{Introducer::Either, 0, 'C', 77, 77, 116, 0},    // Right
    SequenceKey{Introducer::Either, 0, 'D', 75, 75, 115, 0},    // Left
    SequenceKey{Introducer::Either, 0, 'H', 71, 71, 119, 0},    // Home
    SequenceKey{Introducer::Either, 0, 'F', 79, 79, 117, 0},    // End
    SequenceKey{Introducer::Either, 0, 'P', 59, 84, 94, 104},   // F1
    SequenceKey{Introducer::Either, 0, 'Q', 60, 85, 95, 105},   // F2
    SequenceKey{Introducer::Either, 0, 'R', 61, 86, 96, 106},   // F3
    SequenceKey{Introducer::Either, 0, 'S', 62, 87, 97, 107},   // F4
    SequenceKey{Introducer::Csi, 0, 'Z', 15, 15, 0, 0},         // Shift-Tab
    SequenceKey{Introducer::Csi, 1, '~', 71, 71, 119, 0},       // Home
    SequenceKey{Introducer::Csi, 7, '~', 71, 71, 119, 0},       // Home (rxvt)
    SequenceKey{Introducer::Csi, 2, '~', 82, 82, 0, 0},         // Ins
    SequenceKey{Introducer::Csi, 3, '~', 83, 83, 0, 0},         // Del
    SequenceKey{Introducer::Csi, 4, '~', 79, 79, 117, 0},       // End
    SequenceKey{Introducer::Csi, 8, '~', 79, 79, 117, 0},       // End (rxvt)
    SequenceKey{Introducer::Csi, 5, '~', 73, 73, 132, 0},       // PgUp
    SequenceKey{Introducer::Csi, 6, '~', 81, 81, 118, 0},       // PgDn
    SequenceKey{Introducer::Csi, 11, '~', 59, 84, 94, 104},     // F1 (rxvt, old xterm)
    SequenceKey{Introducer::Csi, 12, '~', 60, 85, 95, 105},     // F2
    SequenceKey{Introducer::Csi, 13, '~', 61, 86, 96, 106},     // F3
    SequenceKey{Introducer::Csi, 14, '~', 62, 87, 97, 107},     // F4
    SequenceKey{Introducer::Csi, 15, '~', 63, 88, 98, 108},     // F5
    SequenceKey{Introducer::Csi, 17, '~', 64, 89, 99, 109},     // F6
    SequenceKey{Introducer::Csi, 18, '~', 65, 90, 100, 110},    // F7
    SequenceKey{Introducer::Csi, 19, '~', 66, 91, 101, 111},    // F8
    SequenceKey{Introducer::Csi, 20, '~', 67, 92, 102, 112},    // F9
    SequenceKey{Introducer::Csi, 21, '~', 68, 93, 103, 113},    // F10
    SequenceKey{Introducer::Csi, 23, '~', 133, 135, 137, 139},  // F11
    SequenceKey{Introducer::Csi, 24, '~', 134, 136, 138, 140},  // F12
    SequenceKey{Introducer::Csi, 25, '~', 86, 86, 0, 0},        // Shift-F3 (Linux console)
    SequenceKey{Introducer::Csi, 26, '~', 87, 87, 0, 0},        // Shift-F4
    SequenceKey{Introducer::Csi, 28, '~', 88, 88, 0, 0},        // Shift-F5
    SequenceKey{Introducer::Csi, 29, '~', 89, 89, 0, 0},        // Shift-F6
    SequenceKey{Introducer::Csi, 31, '~', 90, 90, 0, 0},        // Shift-F7
    SequenceKey{Introducer::Csi, 32, '~', 91, 91, 0, 0},        // Shift-F8
    SequenceKey{Introducer::Csi, 33, '~', 92, 92, 0, 0},        // Shift-F9
    SequenceKey{Introducer::Csi, 34, '~', 93, 93, 0, 0},        // Shift-F10
};

// Alt with a key arrives as Esc and the key (meta sends escape). The BIOS scan codes of
// the letter rows Q..P, A..L, Z..M, of the digit row, and of minus and equals.
struct AltKey {
  char key;
  std::uint8_t scan;
};
constexpr std::array kAltKeys = {
    AltKey{'q', 16},  AltKey{'w', 17},  AltKey{'e', 18},  AltKey{'r', 19},  AltKey{'t', 20},
    AltKey{'y', 21},  AltKey{'u', 22},  AltKey{'i', 23},  AltKey{'o', 24},  AltKey{'p', 25},
    AltKey{'a', 30},  AltKey{'s', 31},  AltKey{'d', 32},  AltKey{'f', 33},  AltKey{'g', 34},
    AltKey{'h', 35},  AltKey{'j', 36},  AltKey{'k', 37},  AltKey{'l', 38},  AltKey{'z', 44},
    AltKey{'x', 45},  AltKey{'c', 46},  AltKey{'v', 47},  AltKey{'b', 48},  AltKey{'n', 49},
    AltKey{'m', 50},  AltKey{'1', 120}, AltKey{'2', 121}, AltKey{'3', 122}, AltKey{'4', 123},
    AltKey{'5', 124}, AltKey{'6', 125}, AltKey{'7', 126}, AltKey{'8', 127}, AltKey{'9', 128},
    AltKey{'0', 129}, AltKey{'-', 130}, AltKey{'=', 131},
};

// Ctrl-2 sends the byte 0; the PC reports it as an extended key with scan code 3.
constexpr std::uint8_t kCtrl2Scan = 3;

constexpr int kPasteStart = 200;
constexpr int kPasteEnd = 201;
constexpr std::string_view kPasteEndBytes = "\x1b[201~";

// ECMA-48 5.4: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, final 0x40-0x7E.
bool IsParameterOrIntermediate(std::uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
}
bool IsFinal(std::uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
std::uint8_t Byte(char c) {
  return static_cast<std::uint8_t>(c);
}

// The numbers of "1;5" (sub-parameters after ':' ignored; an empty field is 0).
std::vector<int> Parameters(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    field = field.substr(0, field.find(':'));
    int value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    numbers.push_back(value);
    start = end + 1;
  }
  return numbers;
}

std::uint8_t ScanFor(const SequenceKey& key, int modifier) {
  const int bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & 2) return key.alt;  // the PC gives Alt precedence over Ctrl, Ctrl over Shift
  if (bits & 4) return key.ctrl;
  if (bits & 1) return key.shift;
  return key.plain;
}

}  // namespace

std::optional<ports::Key> KeyDecoder::takeKey() {
  if (keys_.empty()) return std::nullopt;
  const ports::Key key = keys_.front();
  keys_.pop_front();
  return key;
}

std::string KeyDecoder::takeUndelivered() {
  std::string bytes;
  for (const ports::Key& key : keys_) {
    if (key.kind != ports::Key::Kind::Character) continue;
    if (key.code == 8) {
      bytes += '\x7f';  // as the Backspace key sent it
    } else if (key.code < 128) {
      bytes += static_cast<char>(key.code);
    } else {
      bytes += dosfs::Cp437Glyph(key.code);
    }
  }
  keys_.clear();
  bytes += held_;
  held_.clear();
  skippingSequence_ = false;
  return bytes;
}

void KeyDecoder::feed(std::string_view bytes) {
  held_.append(bytes);
  decode(false);
}

void KeyDecoder::timePassed() {
  decode(true);
}

void KeyDecoder::decode(bool final) {
  std::size_t pos = 0;
  while (pos < held_.size()) {
    const std::size_t used = decodeOne(std::string_view(held_).substr(pos), final);
    if (used == 0) break;
    pos += used;
  }
  held_.erase(0, pos);
}

std::size_t KeyDecoder::decodeOne(std::string_view in, bool final) {
  if (skippingSequence_) {
    std::size_t i = 0;
    while (i < in.size() && IsParameterOrIntermediate(Byte(in[i]))) ++i;
    if (i == in.size()) return i;
    skippingSequence_ = false;
    if (IsFinal(Byte(in[i]))) return i + 1;
    if (i > 0) return i;
  }
  if (pasting_) return decodePasted(in, final);
  const std::uint8_t b = Byte(in[0]);
  if (b == kEsc) return decodeEscape(in, final);
  if (b >= 0x80) return decodeUtf8(in, final);
  plainByte(b);
  return 1;
}

void KeyDecoder::plainByte(std::uint8_t b) {
  switch (b) {
    case 0x00:
      keys_.push_back(ports::Key::Extended(kCtrl2Scan));
      return;
    case 0x0A:
      character(options_.lineFeedIsEnter ? 13 : 10);
      return;
    case 0x7F:  // the Backspace key of every terminal here sends DEL
      character(8);
      return;
    default:
      character(b);
  }
}

std::size_t KeyDecoder::decodeEscape(std::string_view in, bool final) {
  if (in.size() == 1) {
    if (!final) return 0;
    character(27);
    return 1;
  }
  const std::uint8_t next = Byte(in[1]);
  if (next == '[') return decodeCsi(in, final);
  if (next == 'O') return decodeSs3(in, final);
  if (next > 0x20 && next < 0x7F) {
    altKey(next);
    return 2;
  }
  // Esc before a control, a blank or a non-ASCII character: Esc, then that key on its own,
  // so an Esc typed just before Enter is not lost.
  character(27);
  return 1;
}

void KeyDecoder::altKey(std::uint8_t byte) {
  const char lower = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
  for (const AltKey& alt : kAltKeys) {
    if (alt.key == lower) {
      keys_.push_back(ports::Key::Extended(alt.scan));
      return;
    }
  }
  keys_.push_back(ports::Key::UnreportedKey());
}

std::size_t KeyDecoder::decodeCsi(std::string_view in, bool final) {
  if (in.size() == 2) return final ? 2 : 0;
  if (in[2] == '[') {  // the Linux console's F1-F5: CSI [ A .. CSI [ E
    if (in.size() == 3) return final ? 3 : 0;
    const std::uint8_t f = Byte(in[3]);
    if (f >= 'A' && f <= 'E') {
      keys_.push_back(ports::Key::Extended(static_cast<std::uint8_t>(59 + (f - 'A'))));
    } else if (IsFinal(f)) {
      keys_.push_back(ports::Key::UnreportedKey());
    } else {
      return 3;  // malformed: dropped, the interrupting byte decoded on its own
    }
    return 4;
  }
  std::size_t i = 2;
  while (i < in.size() && IsParameterOrIntermediate(Byte(in[i]))) ++i;
  if (i == in.size()) {
    if (i > kMaxSequenceBytes) {
      skippingSequence_ = true;
      return i;
    }
    return final ? i : 0;  // cut off: dropped once the wait has passed
  }
  if (!IsFinal(Byte(in[i]))) return i;  // interrupted by a control or Esc: dropped
  if (i > kMaxSequenceBytes) {
    keys_.push_back(ports::Key::UnreportedKey());
    return i + 1;
  }
  sequenceKey('[', in.substr(2, i - 2), in[i]);
  return i + 1;
}

std::size_t KeyDecoder::decodeSs3(std::string_view in, bool final) {
  if (in.size() == 2) {
    if (!final) return 0;
    altKey('O');  // nothing followed: Alt-Shift-O, not a cut-off sequence
    return 2;
  }
  std::size_t i = 2;
  while (i < in.size() && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';')) ++i;
  if (i == in.size()) {
    if (i > kMaxSequenceBytes) return i;
    return final ? i : 0;
  }
  if (!IsFinal(Byte(in[i]))) return i;
  sequenceKey('O', in.substr(2, i - 2), in[i]);
  return i + 1;
}

void KeyDecoder::sequenceKey(char introducer, std::string_view parameters, char final_byte) {
  const bool is_private =
      !parameters.empty() && Byte(parameters.front()) >= 0x3C && Byte(parameters.front()) <= 0x3F;
  const bool has_intermediate =
      std::any_of(parameters.begin(), parameters.end(), [](char c) { return Byte(c) < 0x30; });
  if (is_private || has_intermediate) {
    keys_.push_back(ports::Key::UnreportedKey());
    return;
  }
  const std::vector<int> numbers = Parameters(parameters);
  const bool csi = introducer == '[';
  if (csi && final_byte == '~' && numbers[0] == kPasteStart) {
    pasting_ = true;
    pasteAfterCr_ = false;
    return;
  }
  if (csi && final_byte == '~' && numbers[0] == kPasteEnd) return;
  if (csi && final_byte == 'R' && expectingReport_ && numbers.size() == 2) {
    report_ = ports::CursorPosition{numbers[0], numbers[1]};
    expectingReport_ = false;
    return;
  }
  int number = 0;
  int modifier = 1;
  if (final_byte == '~') {
    number = numbers[0];
    if (numbers.size() >= 2) modifier = numbers[1];
  } else if (numbers.size() >= 2) {
    modifier = numbers[1];  // CSI 1;5D
  } else if (!csi && !parameters.empty()) {
    modifier = numbers[0];  // SS3 5P, as older xterms send modified F1-F4
  }
  for (const SequenceKey& key : kSequenceKeys) {
    const bool introducer_matches =
        key.introducer == Introducer::Either || (key.introducer == Introducer::Csi) == csi;
    if (introducer_matches && key.finalByte == final_byte && key.number == number) {
      const std::uint8_t scan = ScanFor(key, modifier);
      keys_.push_back(scan != 0 ? ports::Key::Extended(scan) : ports::Key::UnreportedKey());
      return;
    }
  }
  keys_.push_back(ports::Key::UnreportedKey());
}

std::size_t KeyDecoder::decodeUtf8(std::string_view in, bool final) {
  const std::uint8_t lead = Byte(in[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 1;  // a continuation byte or an impossible lead: dropped
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= in.size()) return final ? i : 0;
    const std::uint8_t b = Byte(in[i]);
    // RFC 3629 section 4: the second byte's range excludes overlong forms, surrogates and
    // values past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (b < low || b > high) return i;  // invalid: the bytes so far dropped
    value = (value << 6) | (b & 0x3Fu);
  }
  // Only codes 128-255 are typed as non-ASCII characters: the display glyphs of the control
  // codes (U+263A for 1) would otherwise type Ctrl-A.
  const auto code = dosfs::UnicodeToCp437(value);
  if (code && *code >= 128) {
    character(*code);
  } else {
    ++beeps_;
  }
  return length;
}

std::size_t KeyDecoder::decodePasted(std::string_view in, bool final) {
  const std::uint8_t b = Byte(in[0]);
  const bool after_cr = pasteAfterCr_;
  pasteAfterCr_ = false;
  if (b == kEsc) {
    const std::size_t n = std::min(in.size(), kPasteEndBytes.size());
    if (in.substr(0, n) == kPasteEndBytes.substr(0, n)) {
      if (n == kPasteEndBytes.size()) {
        pasting_ = false;
        return n;
      }
      return final ? n : 0;
    }
    return 1;  // pasted text never carries keys: an Esc in it is dropped
  }
  if (b >= 0x80) return decodeUtf8(in, final);
  switch (b) {
    case '\r':
      character(13);
      pasteAfterCr_ = true;
      return 1;
    case '\n':  // a pasted line end is Enter, once for CR LF
      if (!after_cr) character(13);
      return 1;
    case '\t':
      character(9);
      return 1;
    default:
      if (b >= 0x20 && b < 0x7F) character(b);  // other controls in pasted text: dropped
      return 1;
  }
}

}  // namespace host
