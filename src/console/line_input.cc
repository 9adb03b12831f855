// Line entry: the key table, the editor that applies it to a line shown on the screen, and
// the parsing of the finished line into one value.
#include "console/line_input.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace console {
namespace {

using ports::Key;
using ports::kScreenColumns;
using ports::kScreenRows;

enum class Action {
  Type,          // the character goes into the line
  Enter,         // end of entry
  Backspace,     // delete before the position; at 0 delete under it
  Delete,        // delete under the position
  Tab,           // blanks up to the next multiple of 8
  Clear,         // empty the line
  DeleteToEnd,   // delete from the position to the end
  Home,          // position 0
  End,           // position at the end
  Left,          // back by one
  Right,         // forward by one; at the end a blank is typed
  WordLeft,      // to the start of the word before
  WordRight,     // to the start of the next word
  ToggleInsert,  // insert mode on or off
  Nothing,       // a key with a meaning elsewhere: no effect, no beep
  Beep,          // a key without a meaning: a beep
  Break,         // Ctrl-C or Ctrl-Break
  Ignore,        // taken from the keyboard as if it had not been pressed
};

struct KeyRule {
  Key::Kind kind;
  std::uint8_t first;  // code range, inclusive: character code or PC scan code
  std::uint8_t last;
  Action action;
  bool insertOff;  // the key switches insert mode off before it acts
};

using Kind = Key::Kind;

// The line editor's key table; the first rule that matches a key decides. Control keys act
// like the editing keys they stand for (Ctrl-H is Backspace, Ctrl-\ is Right, ...). Scan
// codes are the PC BIOS ones.
constexpr std::array kKeyRules{
    KeyRule{Kind::Character, 32, 255, Action::Type, false},
    KeyRule{Kind::Character, 1, 1, Action::Type, false},            // Ctrl-A
    KeyRule{Kind::Character, 2, 2, Action::WordLeft, true},         // Ctrl-B
    KeyRule{Kind::Character, 3, 3, Action::Break, true},            // Ctrl-C
    KeyRule{Kind::Character, 4, 4, Action::Type, false},            // Ctrl-D
    KeyRule{Kind::Character, 5, 5, Action::DeleteToEnd, true},      // Ctrl-E
    KeyRule{Kind::Character, 6, 6, Action::WordRight, true},        // Ctrl-F
    KeyRule{Kind::Character, 7, 7, Action::Beep, false},            // Ctrl-G
    KeyRule{Kind::Character, 8, 8, Action::Backspace, false},       // Backspace, Ctrl-H
    KeyRule{Kind::Character, 9, 9, Action::Tab, false},             // Tab, Ctrl-I
    KeyRule{Kind::Character, 10, 10, Action::Nothing, true},        // Ctrl-J
    KeyRule{Kind::Character, 11, 11, Action::Home, true},           // Ctrl-K
    KeyRule{Kind::Character, 12, 12, Action::Beep, false},          // Ctrl-L
    KeyRule{Kind::Character, 13, 13, Action::Enter, true},          // Enter, Ctrl-M
    KeyRule{Kind::Character, 14, 14, Action::End, true},            // Ctrl-N
    KeyRule{Kind::Character, 15, 17, Action::Type, false},          // Ctrl-O, Ctrl-P, Ctrl-Q
    KeyRule{Kind::Character, 18, 18, Action::ToggleInsert, false},  // Ctrl-R
    KeyRule{Kind::Character, 19, 19, Action::Type, false},          // Ctrl-S
    // Ctrl-T has no use in these dialogues; it is kept from touching anything (row 25
    // belongs to the program's pauses).
    KeyRule{Kind::Character, 20, 20, Action::Nothing, false},
    KeyRule{Kind::Character, 21, 21, Action::Clear, true},         // Ctrl-U
    KeyRule{Kind::Character, 22, 26, Action::Type, false},         // Ctrl-V to Ctrl-Z
    KeyRule{Kind::Character, 27, 27, Action::Clear, true},         // Esc
    KeyRule{Kind::Character, 28, 28, Action::Right, true},         // Ctrl-\ (28)
    KeyRule{Kind::Character, 29, 29, Action::Left, true},          // Ctrl-]
    KeyRule{Kind::Character, 30, 31, Action::Beep, false},         // Ctrl-^, Ctrl-_
    KeyRule{Kind::Break, 0, 255, Action::Break, true},             // Ctrl-Break
    KeyRule{Kind::Extended, 83, 83, Action::Delete, false},        // Del
    KeyRule{Kind::Extended, 117, 117, Action::DeleteToEnd, true},  // Ctrl-End
    KeyRule{Kind::Extended, 71, 71, Action::Home, true},           // Home
    KeyRule{Kind::Extended, 79, 79, Action::End, true},            // End
    KeyRule{Kind::Extended, 75, 75, Action::Left, true},           // Left
    KeyRule{Kind::Extended, 77, 77, Action::Right, true},          // Right
    KeyRule{Kind::Extended, 115, 115, Action::WordLeft, true},     // Ctrl-Left
    KeyRule{Kind::Extended, 116, 116, Action::WordRight, true},    // Ctrl-Right
    KeyRule{Kind::Extended, 82, 82, Action::ToggleInsert, false},  // Ins
    KeyRule{Kind::Extended, 59, 68, Action::Nothing, false},       // F1 to F10
    KeyRule{Kind::Extended, 133, 134, Action::Nothing, false},     // F11, F12
    KeyRule{Kind::Extended, 72, 72, Action::Beep, false},          // Up
    KeyRule{Kind::Extended, 80, 80, Action::Beep, false},          // Down
    KeyRule{Kind::Extended, 73, 73, Action::Beep, false},          // PgUp
    KeyRule{Kind::Extended, 81, 81, Action::Beep, false},          // PgDn
    KeyRule{Kind::Extended, 118, 119, Action::Beep, false},        // Ctrl-PgDn, Ctrl-Home
    KeyRule{Kind::Extended, 132, 132, Action::Beep, false},        // Ctrl-PgUp
    KeyRule{Kind::Extended, 15, 15, Action::Beep, false},          // Shift-Tab
    KeyRule{Kind::Extended, 114, 114, Action::Beep, false},        // Ctrl-PrtSc
    KeyRule{Kind::Extended, 3, 3, Action::Beep, false},            // Ctrl-2
    KeyRule{Kind::Extended, 16, 25, Action::Beep, false},          // Alt-Q to Alt-P
    KeyRule{Kind::Extended, 30, 38, Action::Beep, false},          // Alt-A to Alt-L
    KeyRule{Kind::Extended, 44, 50, Action::Beep, false},          // Alt-Z to Alt-M
    KeyRule{Kind::Extended, 120, 131, Action::Beep, false},  // Alt-1 to Alt-0, Alt-minus, Alt-=
    KeyRule{Kind::Extended, 84, 113, Action::Beep, false},   // Shift, Ctrl, Alt with F1 to F10
    KeyRule{Kind::Extended, 135, 140, Action::Beep, false},  // Shift, Ctrl, Alt with F11, F12
};

constexpr KeyRule kIgnored{Kind::Unreported, 0, 0, Action::Ignore, false};

const KeyRule& RuleFor(const Key& key) {
  for (const auto& rule : kKeyRules) {
    if (rule.kind == key.kind && key.code >= rule.first && key.code <= rule.last) return rule;
  }
  return kIgnored;
}

constexpr std::size_t kPendingLimit = 16;
constexpr std::size_t kTabWidth = 8;

bool IsWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One entry: the line, the position in it, and where on the screen it begins. The line is
// shown from the entry's start and wraps every 80 columns; a scroll while it is printed moves
// its start up, which `trackStart` follows.
class LineEditor {
 public:
  explicit LineEditor(Console& console) : console_(console), screen_(console.screen) {
    if (screen_.cursorColumn() > kScreenColumns) screen_.newLine();
    startRow_ = screen_.cursorRow();
    startColumn_ = screen_.cursorColumn();
  }

  // Edits until Enter and returns the line; throws LineBreak on a break.
  std::string edit() {
    for (;;) {
      if (!pending_.empty() && !console_.keyboard.keyWaiting()) flushPending();
      screen_.showCursor(insert_ ? CursorShape::LowerHalfBlock : CursorShape::Underline);
      const Key key = console_.keyboard.waitRawKey();
      screen_.hideCursor();
      const KeyRule& rule = RuleFor(key);
      if (rule.action == Action::Ignore) continue;
      if (rule.action == Action::Type) {
        if (pending_.size() == kPendingLimit) flushPending();
        pending_.push_back(static_cast<char>(key.code));
        continue;
      }
      flushPending();
      if (rule.insertOff) insert_ = false;
      if (act(rule.action)) return line_;
    }
  }

 private:
  // Applies an editing key; true when the entry is over.
  bool act(Action action) {
    switch (action) {
      case Action::Enter:
        // The line end follows the line's last row, even when Enter was pressed on an
        // earlier row of a long entry, so later output never lands on the entry's tail.
        moveTo(line_.size());
        screen_.newLine();
        return true;
      case Action::Break:
        moveTo(line_.size());
        throw LineBreak{};
      case Action::Backspace:
        if (position_ > 0) {
          --position_;
          erase(position_, 1);
        } else if (!line_.empty()) {
          erase(0, 1);
        }
        break;
      case Action::Delete:
        if (position_ < line_.size()) erase(position_, 1);
        break;
      case Action::Tab:
        put(std::string(kTabWidth - position_ % kTabWidth, ' '));
        break;
      case Action::Clear:
        position_ = 0;
        erase(0, line_.size());
        break;
      case Action::DeleteToEnd:
        erase(position_, line_.size() - position_);
        break;
      case Action::Home:
        moveTo(0);
        break;
      case Action::End:
        moveTo(line_.size());
        break;
      case Action::Left:
        if (position_ > 0) moveTo(position_ - 1);
        break;
      case Action::Right:
        if (position_ < line_.size()) {
          moveTo(position_ + 1);
        } else {
          put(" ");
        }
        break;
      case Action::WordLeft: {
        std::size_t at = position_;
        while (at > 0 && !IsWordCharacter(line_[at - 1])) --at;
        while (at > 0 && IsWordCharacter(line_[at - 1])) --at;
        moveTo(at);
        break;
      }
      case Action::WordRight: {
        std::size_t at = position_;
        while (at < line_.size() && IsWordCharacter(line_[at])) ++at;
        while (at < line_.size() && !IsWordCharacter(line_[at])) ++at;
        moveTo(at);
        break;
      }
      case Action::ToggleInsert:
        insert_ = !insert_;
        break;
      case Action::Beep:
        console_.beep();
        break;
      case Action::Type:
      case Action::Nothing:
      case Action::Ignore:
        break;
    }
    return false;
  }

  void flushPending() {
    if (pending_.empty()) return;
    const std::string group = std::move(pending_);
    pending_.clear();
    put(group);
  }

  // Puts a group of characters into the line at the position, all or none.
  void put(std::string_view group) {
    const std::size_t grown =
        insert_ ? line_.size() + group.size() : std::max(line_.size(), position_ + group.size());
    if (grown > kLineLimit) {
      console_.beep();
      return;
    }
    const std::size_t first = position_;
    if (insert_) {
      line_.insert(first, group);
    } else {
      line_.replace(first, std::min(group.size(), line_.size() - first), group);
    }
    position_ = first + group.size();
    redraw(first, line_.size());
  }

  void erase(std::size_t from, std::size_t count) {
    if (count == 0) return;
    const std::size_t old_length = line_.size();
    line_.erase(from, count);
    redraw(from, old_length);
  }

  // Prints the line again from `from` to its end, blanks what lay beyond it when it was
  // `old_length` long, and puts the cursor back at the position.
  void redraw(std::size_t from, std::size_t old_length) {
    // Printing starts one character early so that the cursor always stands on a cell that
    // has been shown; a character that begins a row then wraps (and scrolls) as typed text.
    const std::size_t print_from = from > 0 ? from - 1 : 0;
    placeAt(print_from);
    screen_.putText(std::string_view(line_).substr(print_from));
    if (old_length > line_.size()) screen_.putText(std::string(old_length - line_.size(), ' '));
    trackStart(std::max(old_length, line_.size()));
    moveTo(position_);
  }

  void moveTo(std::size_t position) {
    position_ = position;
    // Behind a last character in column 80 the cursor waits in the pending wrap, as after
    // typing it, so that the next character wraps (and scrolls) like printed text.
    if (position > 0 && position == line_.size() && offset(position) % kScreenColumns == 0) {
      placeAt(position - 1);
      screen_.putText(std::string_view(line_).substr(position - 1, 1));
      trackStart(position);
      return;
    }
    placeAt(position);
  }

  // Moves the cursor to the cell of line index `index`, which has been shown.
  void placeAt(std::size_t index) {
    const int at = offset(index);
    const int row = std::clamp(startRow_ + at / kScreenColumns, 1, kScreenRows);
    screen_.moveCursor(row, at % kScreenColumns + 1);
  }

  // After printing up to line index `end`, the cursor tells where the entry's start now is.
  void trackStart(std::size_t end) {
    const int rows_before = (offset(end) - (screen_.cursorColumn() - 1)) / kScreenColumns;
    startRow_ = screen_.cursorRow() - rows_before;
  }

  // Cells from column 1 of the start row to line index `index`.
  int offset(std::size_t index) const { return startColumn_ - 1 + static_cast<int>(index); }

  Console& console_;
  TextScreen& screen_;
  std::string line_;
  std::size_t position_ = 0;
  bool insert_ = false;
  std::string pending_;
  int startRow_;
  int startColumn_;
};

}  // namespace

std::optional<std::string> ParseLine(std::string_view line) {
  std::size_t at = line.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::string{};
  if (line[at] == '"') {
    const std::size_t close = line.find('"', at + 1);
    if (close == std::string_view::npos) return std::string(line.substr(at + 1));
    if (line.find_first_not_of(' ', close + 1) != std::string_view::npos) return std::nullopt;
    return std::string(line.substr(at + 1, close - at - 1));
  }
  const std::size_t comma = line.find(',', at);
  if (comma != std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(at);
  value = value.substr(0, value.find_last_not_of(' ') + 1);
  return std::string(value);
}

std::string readLine(Console& console, std::string_view prompt, bool questionMark) {
  for (;;) {
    console.screen.putText(prompt);
    if (questionMark) console.screen.putText("? ");
    const std::string line = LineEditor(console).edit();
    if (auto value = ParseLine(line)) {
      console.screen.hideCursor();
      return std::move(*value);
    }
    console.screen.newLine();
    console.screen.putText("Redo from start");
    console.screen.newLine();
  }
}

}  // namespace console
