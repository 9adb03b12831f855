// A key as the terminal layer delivers it, decoded from the terminal's bytes.
#pragma once

#include <cstdint>
#include <ostream>

namespace ports {

struct Key {
  enum class Kind {
    Character,   // an ordinary key: code 1 to 255 in code page 437
    Extended,    // a reported extended key: code is its PC scan code
    Break,       // Ctrl-Break (SIGINT sent to the program)
    Unreported,  // an extended key the keyboard does not report: discarded by the polls
  };
  Kind kind = Kind::Character;
  std::uint8_t code = 0;

  static Key Character(std::uint8_t c) { return {Kind::Character, c}; }
  static Key Extended(std::uint8_t scan) { return {Kind::Extended, scan}; }
  static Key BreakKey() { return {Kind::Break, 0}; }
  static Key UnreportedKey() { return {Kind::Unreported, 0}; }
  friend bool operator==(const Key&, const Key&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Key& key) {
  switch (key.kind) {
    case Key::Kind::Character:
      return out << "Char(" << int{key.code} << ")";
    case Key::Kind::Extended:
      return out << "Ext(" << int{key.code} << ")";
    case Key::Kind::Break:
      return out << "Break";
    case Key::Kind::Unreported:
      return out << "Unreported";
  }
  return out;
}

// Thrown by a key source whose input has ended (standard input at end of file): the program
// ends as at EXIT, with the screen as it is.
struct InputEnded {};

}  // namespace ports
