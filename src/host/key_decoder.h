// Terminal input bytes to keys: one table of the escape sequences xterm, VTE, tmux and the
// Linux console send, UTF-8 to code page 437, the lone Esc, bracketed paste, and the cursor
// position report. Pure: the caller feeds bytes and says when the Esc wait has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "ports/key.h"
#include "ports/screen_image.h"

namespace host {

class KeyDecoder {
 public:
  // How long a held Esc (or a cut-off sequence) waits for its next byte before it stands
  // alone: long enough for a sequence split across two reads, short enough to feel instant.
  static constexpr std::chrono::milliseconds kEscapeWait{25};

  struct Options {
    // Input that is not a terminal comes from files and scripts whose lines end in LF.
    bool lineFeedIsEnter = false;
  };

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options options) : options_(options) {}

  // Decodes `bytes`; a sequence cut at the end is held until more bytes or timePassed().
  void feed(std::string_view bytes);
  // No byte followed within kEscapeWait: a held Esc becomes the Esc key, any other held
  // fragment is dropped.
  void timePassed();
  // Whether bytes are held waiting for the rest of a sequence.
  bool holdingBytes() const { return !held_.empty(); }

  bool hasKey() const { return !keys_.empty(); }
  std::optional<ports::Key> takeKey();
  // Queues a key from outside the byte stream (Ctrl-Break from a signal) in arrival order.
  void pushKey(ports::Key key) { keys_.push_back(key); }
  // Drops the keys decoded and any fragment held (type-ahead thrown away).
  void discardKeys() {
    keys_.clear();
    held_.clear();
    skippingSequence_ = false;
  }

  // Typed characters code page 437 lacks were dropped: this many beeps are owed.
  int takeBeeps() {
    const int beeps = beeps_;
    beeps_ = 0;
    return beeps;
  }

  // While a `CSI 6 n` is unanswered, `CSI row;col R` is its answer (otherwise it is F3 with
  // modifiers, which xterm sends the same way).
  void expectCursorReport(bool expect) { expectingReport_ = expect; }
  std::optional<ports::CursorPosition> takeCursorReport() {
    auto report = report_;
    report_.reset();
    return report;
  }

  bool inPaste() const { return pasting_; }

  // Hands back what was read but not yet taken, as terminal bytes (for a child that takes
  // over the keyboard): ordinary keys re-encoded, held fragments as they came; extended keys,
  // whose bytes are not kept, are dropped.
  std::string takeUndelivered();

 private:
  // Each decode step takes the front of the held bytes and returns how many it used; 0 means
  // "incomplete, wait for more", which is never the answer when `final` is true.
  void decode(bool final);
  std::size_t decodeOne(std::string_view in, bool final);
  std::size_t decodeEscape(std::string_view in, bool final);
  std::size_t decodeCsi(std::string_view in, bool final);
  std::size_t decodeSs3(std::string_view in, bool final);
  std::size_t decodeUtf8(std::string_view in, bool final);
  std::size_t decodePasted(std::string_view in, bool final);
  void sequenceKey(char introducer, std::string_view parameters, char final_byte);
  void altKey(std::uint8_t byte);
  void plainByte(std::uint8_t byte);
  void character(std::uint8_t code) { keys_.push_back(ports::Key::Character(code)); }

  Options options_;
  std::string held_;
  std::deque<ports::Key> keys_;
  int beeps_ = 0;
  bool expectingReport_ = false;
  std::optional<ports::CursorPosition> report_;
  bool pasting_ = false;
  bool pasteAfterCr_ = false;
  bool skippingSequence_ = false;  // inside an overlong sequence: drop up to its final byte
};

}  // namespace host
