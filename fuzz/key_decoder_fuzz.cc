// Fuzz target: terminal bytes through the key decoder, in chunks with the Esc wait passing
// between some of them, and the keys through line entry. Every key must be a valid one, no
// fragment may outlive a passed wait outside a paste, and the entry never exceeds 255 characters.
//
// Input: byte 0 holds the options (bit 0 LF is Enter, bit 1 a cursor report is awaited, bit 2
// insert mode); then chunks, each a length byte (low 4 bits: up to 15 bytes follow; bit 7: the
// Esc wait passes after them) and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/line_input.h"
#include "host/key_decoder.h"
#include "support/scripted_terminal.h"

namespace {

void CheckKey(const ports::Key& key) {
  if (key.kind == ports::Key::Kind::Character && key.code == 0) std::abort();
  if (key.kind == ports::Key::Kind::Break) std::abort();  // only a signal makes a break
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  host::KeyDecoder decoder(host::KeyDecoder::Options{(options & 1) != 0});
  decoder.expectCursorReport((options & 2) != 0);
  testing_support::ScriptedTerminal terminal;

  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t header = data[at++];
    const std::size_t length = std::min<std::size_t>(header & 0x0F, size - at);
    decoder.feed(std::string_view(reinterpret_cast<const char*>(data + at), length));
    at += length;
    if ((header & 0x80) != 0) {
      decoder.timePassed();
      if (decoder.holdingBytes() && !decoder.inPaste()) std::abort();
    }
    while (const auto key = decoder.takeKey()) {
      CheckKey(*key);
      terminal.press(*key);
    }
    (void)decoder.takeCursorReport();
    (void)decoder.takeBeeps();
  }
  // What a child would be handed: re-encoded, it must decode again without trouble.
  const std::string undelivered = decoder.takeUndelivered();
  host::KeyDecoder again;
  again.feed(undelivered);
  again.timePassed();
  while (const auto key = again.takeKey()) CheckKey(*key);

  console::Console console(terminal);
  try {
    for (;;) {
      const std::string value = console::readLine(console, "KEY: ", (options & 4) != 0);
      if (value.size() > console::kLineLimit) std::abort();
    }
  } catch (const ports::InputEnded&) {
  } catch (const console::LineBreak&) {
  }
  return 0;
}
