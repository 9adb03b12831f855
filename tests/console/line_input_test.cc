// Line entry: every row of the key table, the pending group and the 255-character limit,
// lines over several rows, parsing with "Redo from start", the break, and random keys.
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <random>
#include <variant>
#include <vector>

#include "support/scripted_terminal.h"

namespace console {
namespace {

using ports::Key;
using testing_support::RowText;
using testing_support::ScriptedTerminal;

// Keys by their PC scan codes (BIOS), as the keyboard reports them.
const Key kEnter = Key::Character(13);
const Key kBackspace = Key::Character(8);
const Key kTab = Key::Character(9);
const Key kEsc = Key::Character(27);
const Key kCtrlC = Key::Character(3);
// The number in an extended key is a scan code, not a character, so the two kinds never stand for
// each other: Extended(120) only beeps in the tests below, while Character(120) types an x.
const Key kDel = Key::Extended(83);
const Key kIns = Key::Extended(82);
const Key kHome = Key::Extended(71);
const Key kEnd = Key::Extended(79);
const Key kLeft = Key::Extended(75);
const Key kRight = Key::Extended(77);
const Key kCtrlLeft = Key::Extended(115);
const Key kCtrlRight = Key::Extended(116);
const Key kCtrlEnd = Key::Extended(117);
const Key kF1 = Key::Extended(59);
const Key kF12 = Key::Extended(134);

// Keeps the low five bits of the letter, as the Ctrl key does: 'M' is 0x4D, and 0x4D & 0x1f is 13,
// the same key as kEnter. 'H' gives 8 and 'I' gives 9 in the same way, so the table can check both
// names of one key.
Key Ctrl(char letter) {
  return Key::Character(static_cast<std::uint8_t>(letter & 0x1f));
}

// A key script: texts are typed one character a key, keys are pressed as they are.
using Step = std::variant<std::string, Key>;
// Flattens the steps in their order into one list of keys. Two texts side by side leave no key
// between them, so the entry sees one unbroken run of characters; an editing key between them
// breaks that run.
std::vector<Key> Script(std::initializer_list<Step> steps) {
  std::vector<Key> keys;
  for (const auto& step : steps) {
    if (const auto* text = std::get_if<std::string>(&step)) {
      // The cast keeps bytes above 127 in the range 128 to 255 where char is signed.
      for (char c : *text) keys.push_back(Key::Character(static_cast<std::uint8_t>(c)));
    } else {
      keys.push_back(std::get<Key>(step));
    }
  }
  return keys;
}

// One entry with its own terminal and screen, so no test sees another's beeps or rows. The
// terminal must stay declared before the console, because the console is built from it and members
// are initialised in the order of their declaration.
struct Entry {
  ScriptedTerminal terminal;
  Console console{terminal};
  std::string value;

  // Queues the whole script before anything is read, so characters in a run are already waiting
  // when the first one is taken, which is what forms the pending groups. The cursor is placed
  // after the clearing, since clearing puts it back at the top left.
  explicit Entry(const std::vector<Key>& keys, int row = 1, int column = 1) {
    for (const auto& key : keys) terminal.press(key);
    console.screen.clearScreen();
    console.screen.moveCursor(row, column);
  }
  // Stores the line only when readLine returns. If it throws, value keeps what it held before,
  // while the screen and the terminal's last image can still be looked at.
  Entry& read(std::string_view prompt = "P: ", bool questionMark = false) {
    value = readLine(console, prompt, questionMark);
    return *this;
  }
  // Blanks at the end of the row do not show up in the result: with nothing typed behind the
  // prompt "P: ", the expected text is "P:".
  std::string row(int r) const { return RowText(console.screen.image(), r); }
};

struct EditCase {
  const char* what;
  std::vector<Key> keys;
  // The parsed value, which can be shorter than the row. In "tab overwrites" the tab puts eight
  // blanks over abcdefgh and x follows, so the row shows nine blanks after the colon, one of them
  // the prompt's, but the value is just x.
  std::string value;
  std::string row1;  // the entry's row as left on the screen (prompt "P: ")
  // Checked in every case, so a row of the table that leaves it out also claims silence. The
  // "beeps" row expects 2, one for Ctrl-G and one for Extended(72).
  int beeps = 0;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of EditCase. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.what;
}

// The table's cases run under the suite name KeyTable/LineEditing. The plain tests below use
// LineEditing without this class, so the two kinds do not collide.
class LineEditing : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditing, GivesTheValueAndLeavesTheRow) {
  const EditCase& c = GetParam();
  Entry entry(c.keys);
  entry.read();
  EXPECT_EQ(entry.value, c.value);
  EXPECT_EQ(entry.row(1), c.row1);
  // Each entry in the table fits on row 1 behind the three columns of the prompt. Anything on row
  // 2 would be a stray character, and the line end after Enter must leave the cursor at the start
  // of that row.
  EXPECT_EQ(entry.row(2), "");
  EXPECT_EQ(entry.terminal.beeps, c.beeps);
  EXPECT_EQ(entry.console.screen.cursorRow(), 2);
  EXPECT_EQ(entry.console.screen.cursorColumn(), 1);
  EXPECT_FALSE(entry.console.screen.cursorVisible());
}

// Expected values follow the key table and parsing rules of line entry.
INSTANTIATE_TEST_SUITE_P(
    KeyTable, LineEditing,
    ::testing::Values(
        EditCase{"plain", Script({"c:\\data", kEnter}), "c:\\data", "P: c:\\data"},
        EditCase{"blanks around", Script({"  c:\\data  ", kEnter}), "c:\\data", "P:   c:\\data"},
        EditCase{"empty", Script({kEnter}), "", "P:"},
        EditCase{"blanks only", Script({"    ", kEnter}), "", "P:"},
        EditCase{"ctrl-m is enter", Script({"ab", Ctrl('M')}), "ab", "P: ab"},
        EditCase{"quoted comma", Script({"\"A,B\"", kEnter}), "A,B", "P: \"A,B\""},
        EditCase{"quoted blanks", Script({" \" x \" ", kEnter}), " x ", "P:  \" x \""},
        EditCase{"open quote", Script({"\"ABC", kEnter}), "ABC", "P: \"ABC"},
        EditCase{"inner quote", Script({"a\"b", kEnter}), "a\"b", "P: a\"b"},
        EditCase{"backspace", Script({"abc", kBackspace, kEnter}), "ab", "P: ab"},
        EditCase{"ctrl-h", Script({"abc", Ctrl('H'), kEnter}), "ab", "P: ab"},
        EditCase{"backspace at 0", Script({"abc", kHome, kBackspace, kEnter}), "bc", "P: bc"},
        EditCase{"backspace empty", Script({kBackspace, "x", kEnter}), "x", "P: x"},
        EditCase{"backspace mid", Script({"abcd", kLeft, kBackspace, "X", kEnter}), "abX",
                 "P: abX"},
        EditCase{"del", Script({"abc", kHome, kDel, kEnter}), "bc", "P: bc"},
        EditCase{"del at end", Script({"abc", kDel, kEnter}), "abc", "P: abc"},
        EditCase{"tab from 3", Script({"abc", kTab, "x", kEnter}), "abc     x", "P: abc     x"},
        EditCase{"tab from 8", Script({"abcdefgh", Ctrl('I'), "x", kEnter}), "abcdefgh        x",
                 "P: abcdefgh        x"},
        EditCase{"tab overwrites", Script({"abcdefgh", kHome, kTab, "x", kEnter}), "x",
                 "P:         x"},
        EditCase{"esc", Script({"abcdef", kEsc, "d", kEnter}), "d", "P: d"},
        EditCase{"ctrl-u", Script({"abc", Ctrl('U'), kEnter}), "", "P:"},
        EditCase{"ctrl-end", Script({"abcdef", kLeft, kLeft, kLeft, kCtrlEnd, kEnter}), "abc",
                 "P: abc"},
        EditCase{"ctrl-e", Script({"abcdef", kHome, Ctrl('E'), "z", kEnter}), "z", "P: z"},
        EditCase{"home overwrites", Script({"abc", kHome, "X", kEnter}), "Xbc", "P: Xbc"},
        EditCase{"ctrl-k", Script({"abc", Ctrl('K'), "X", kEnter}), "Xbc", "P: Xbc"},
        EditCase{"end", Script({"abc", kHome, kEnd, "d", kEnter}), "abcd", "P: abcd"},
        EditCase{"ctrl-n", Script({"abc", kHome, Ctrl('N'), "d", kEnter}), "abcd", "P: abcd"},
        EditCase{"left", Script({"abc", kLeft, "X", kEnter}), "abX", "P: abX"},
        EditCase{"left at 0", Script({"abc", kHome, kLeft, "X", kEnter}), "Xbc", "P: Xbc"},
        EditCase{"ctrl-]", Script({"abc", Key::Character(29), "X", kEnter}), "abX", "P: abX"},
        EditCase{"right", Script({"abc", kHome, kRight, "X", kEnter}), "aXc", "P: aXc"},
        EditCase{"right at end types a blank", Script({"abc", kRight, "d", kEnter}), "abc d",
                 "P: abc d"},
        EditCase{"ctrl-backslash",
                 Script({"abc", Key::Character(28), Key::Character(28), "d", kEnter}), "abc  d",
                 "P: abc  d"},
        EditCase{"word left", Script({"one two", kCtrlLeft, "X", kEnter}), "one Xwo", "P: one Xwo"},
        EditCase{"word left over blanks", Script({"one. two  ", Ctrl('B'), Ctrl('B'), "X", kEnter}),
                 "Xne. two", "P: Xne. two"},
        EditCase{"word right", Script({"one two", kHome, kCtrlRight, "X", kEnter}), "one Xwo",
                 "P: one Xwo"},
        EditCase{"word right to end",
                 Script({"a..b", kHome, Ctrl('F'), Ctrl('F'), Ctrl('F'), "X", kEnter}), "a..bX",
                 "P: a..bX"},
        EditCase{"ins inserts", Script({"abc", kHome, kIns, "XY", kEnter}), "XYabc", "P: XYabc"},
        EditCase{"left ends insert", Script({"abcd", kHome, kIns, "X", kLeft, "Y", kEnter}),
                 "Yabcd", "P: Yabcd"},
        EditCase{"ctrl-r twice", Script({"abc", kHome, Ctrl('R'), Ctrl('R'), "X", kEnter}), "Xbc",
                 "P: Xbc"},
        EditCase{"backspace keeps insert", Script({"abc", kLeft, kIns, kBackspace, "X", kEnter}),
                 "aXc", "P: aXc"},
        EditCase{"tab keeps insert", Script({"ab", kHome, kIns, kTab, kEnter}), "ab",
                 "P:         ab"},
        EditCase{"del keeps insert", Script({"abc", kHome, kIns, kDel, "X", kEnter}), "Xbc",
                 "P: Xbc"},
        EditCase{"ctrl-j does nothing", Script({"ab", Ctrl('J'), "c", kEnter}), "abc", "P: abc"},
        EditCase{"ctrl-j ends insert", Script({"abc", kHome, kIns, Ctrl('J'), "X", kEnter}), "Xbc",
                 "P: Xbc"},
        EditCase{"ctrl-t does nothing", Script({"ab", Ctrl('T'), "c", kEnter}), "abc", "P: abc"},
        EditCase{"f1 does nothing", Script({"ab", kF1, "c", kF12, kEnter}), "abc", "P: abc"},
        EditCase{"ignored keys",
                 Script({"ab", Key::UnreportedKey(), Key::Extended(200), "c", Key::Character(0),
                         kEnter}),
                 "abc", "P: abc"},
        EditCase{"control characters type", Script({"a", Ctrl('A'), Ctrl('D'), Ctrl('Z'), kEnter}),
                 "a\x01\x04\x1a", "P: a\x01\x04\x1a"},
        EditCase{"beeps", Script({"ab", Ctrl('G'), Key::Extended(72), "c", kEnter}), "abc",
                 "P: abc", 2}));

// Each of these keys beeps once and changes nothing.
TEST(LineEditing, KeysWithoutAMeaningBeep) {
  const std::vector<Key> beeping = {
      Ctrl('G'),          Ctrl('L'),          Key::Character(30), Key::Character(31),
      Key::Extended(72),  Key::Extended(80),  Key::Extended(119), Key::Extended(118),
      Key::Extended(73),  Key::Extended(81),  Key::Extended(132), Key::Extended(15),
      Key::Extended(114), Key::Extended(3),   Key::Extended(30),  Key::Extended(50),
      Key::Extended(120), Key::Extended(130), Key::Extended(131), Key::Extended(84),
      Key::Extended(94),  Key::Extended(113), Key::Extended(135), Key::Extended(140)};
  for (const Key& key : beeping) {
    // A new entry for each key keeps the beep count at one per key. The key stands between "ab"
    // and Enter, so one that typed, deleted or ended the line would change the value.
    Entry entry(Script({"ab", key, kEnter}));
    entry.read();
    EXPECT_EQ(entry.value, "ab") << key;
    EXPECT_EQ(entry.terminal.beeps, 1) << key;
  }
}

TEST(LineEditing, LineOfTwoHundredFiftyFiveRefusesOneMore) {
  const std::string full(255, 'a');
  // End splits the run, so x comes alone and is refused alone. Directly behind the letters it
  // would complete the sixteenth group of 16, and the refusal would take 15 letters with it and
  // leave 240.
  Entry entry(Script({full, kEnd, "x", kEnter}));
  entry.read();
  EXPECT_EQ(entry.value, full);
  EXPECT_EQ(entry.terminal.beeps, 1);
  // The prompt takes 3 of the 80 columns, so row 1 holds 77 letters. Rows 2 and 3 hold 80 each,
  // which makes 237, and the remaining 18 stand on row 4.
  EXPECT_EQ(entry.row(1), "P: " + std::string(77, 'a'));
  EXPECT_EQ(entry.row(4), std::string(18, 'a'));
  EXPECT_EQ(entry.row(5), "");
}

// Keys typed while more are waiting go in as groups of 16; a group that would overflow the
// line is refused as a whole.
TEST(LineEditing, PendingGroupIsRefusedAsAWhole) {
  struct Case {
    std::size_t more;
    std::size_t length;
    int beeps;
  };
  // The 240 letters are exactly 15 groups, so the b's start a group of their own. Fifteen of them
  // reach 255 and fit; sixteen would make 256, so none of them goes in and the length stays 240,
  // with one beep for the whole group.
  for (const Case& c : {Case{15, 255, 0}, Case{16, 240, 1}}) {
    Entry entry(Script({std::string(240, 'a'), std::string(c.more, 'b'), kEnter}));
    entry.read();
    EXPECT_EQ(entry.value.size(), c.length) << c.more;
    EXPECT_EQ(entry.terminal.beeps, c.beeps) << c.more;
  }
}

TEST(LineEditing, InsertOverTheLimitIsRefused) {
  // Home ends the run of letters, so the line is already full when x is to be inserted. Inserting
  // would push it to 256, so the key beeps and no letter is shifted out at the end.
  Entry entry(Script({std::string(255, 'a'), kHome, kIns, "x", kEnter}));
  entry.read();
  EXPECT_EQ(entry.value, std::string(255, 'a'));
  EXPECT_EQ(entry.terminal.beeps, 1);
}

TEST(LineEditing, EntryOverTwoRowsIsEditedAcrossTheRowEnd) {
  // "P: " and 77 letters fill row 1; "bcd" continues on row 2.
  Entry entry(Script({std::string(77, 'a'), "bcd", kLeft, kLeft, kLeft, kLeft, kIns, "Z"}));
  // The script has no Enter, so the entry stops with InputEnded when the keys run out. That leaves
  // the screen as it was in the middle of editing, before a line end could move the cursor.
  try {
    entry.read();
  } catch (const ports::InputEnded&) {
  }
  // The line is 80 characters long, and four times Left leads from position 80 to 76, the last a,
  // in column 80 of row 1. Z takes that cell and pushes the a to the start of row 2, in front of
  // bcd.
  EXPECT_EQ(entry.row(1), "P: " + std::string(76, 'a') + "Z");
  EXPECT_EQ(entry.row(2), "abcd");
  // The position is behind Z, the first cell of row 2.
  EXPECT_EQ(entry.terminal.lastImage.cursorRow, 2);
  EXPECT_EQ(entry.terminal.lastImage.cursorColumn, 1);

  // Backspace twice across the row end: Z and the a before it go, and the line's tail
  // moves back from row 2 to row 1.
  Entry again(Script({std::string(77, 'a'), "bcd", kLeft, kLeft, kLeft, kLeft, kIns, "Z",
                      kBackspace, kBackspace, kEnter}));
  again.read();
  // The first Backspace takes Z, the second the a at position 75. That leaves 76 letters and bcd,
  // 79 characters: 77 of them fill row 1 up to the b, and cd remains on row 2.
  EXPECT_EQ(again.value, std::string(76, 'a') + "bcd");
  EXPECT_EQ(again.row(1), "P: " + std::string(76, 'a') + "b");
  EXPECT_EQ(again.row(2), "cd");
  // Enter comes with the position still on row 1, but the line reaches into row 2, so the line end
  // has to start from there.
  EXPECT_EQ(again.console.screen.cursorRow(), 3);
}

TEST(LineEditing, EnterOrBreakOnAnEarlierRowEndsBehindTheLastRow) {
  Entry entry(Script({std::string(77, 'a'), "bcd", kHome, kEnter}));
  entry.read();
  EXPECT_EQ(entry.row(2), "bcd");
  EXPECT_EQ(entry.console.screen.cursorRow(), 3);
  EXPECT_EQ(entry.console.screen.cursorColumn(), 1);

  Entry broken(Script({std::string(77, 'a'), "bcd", kHome, kCtrlC}));
  EXPECT_THROW(broken.read(), LineBreak);
  // A break moves behind the last character but adds no line end. The letters bcd fill columns 1
  // to 3 of row 2, which leaves the cursor in column 4 although Home had taken it to row 1.
  EXPECT_EQ(broken.console.screen.cursorRow(), 2);
  EXPECT_EQ(broken.console.screen.cursorColumn(), 4);
}

TEST(LineEditing, CursorBehindColumnEightyWaitsThenWraps) {
  // Left goes to the last a in column 80, and Right steps back over it to the end of the line.
  // Because a character was there to step over, Right types no blank, and z follows the letters
  // directly.
  Entry entry(Script({std::string(77, 'a'), kLeft, kRight, "z"}));
  try {
    entry.read();
  } catch (const ports::InputEnded&) {
  }
  EXPECT_EQ(entry.row(1), "P: " + std::string(77, 'a'));
  EXPECT_EQ(entry.row(2), "z");
  EXPECT_EQ(entry.terminal.lastImage.cursorRow, 2);
  EXPECT_EQ(entry.terminal.lastImage.cursorColumn, 2);

  Entry full(Script({std::string(77, 'a'), kEnter}));
  full.read();
  EXPECT_EQ(full.console.screen.cursorRow(), 2);  // one line end after a full row, not two
}

TEST(LineEditing, EntryWrappingOnTheLastRowScrollsAndStaysEditable) {
  Entry entry(Script({std::string(100, 'a'), kHome, "X", kEnter}), 24, 1);
  entry.console.screen.moveCursor(1, 1);
  entry.console.screen.putText("top");
  // Writing "top" left the cursor on row 1, so it has to go back to row 24 for the entry to start
  // on the last row of the scrolling area.
  entry.console.screen.moveCursor(24, 1);
  entry.read();
  // When Home and X come, the start of the entry has already moved up from row 24 to row 23 with
  // the wrap. The X only lands on the first letter if the entry keeps track of that scroll.
  EXPECT_EQ(entry.value, "X" + std::string(99, 'a'));
  // Two scrolls: one for the wrap, one for the line end after Enter.
  EXPECT_EQ(entry.row(22), "P: X" + std::string(76, 'a'));
  // Of the 100 characters, 77 fit behind the prompt, so 23 are left for the second row.
  EXPECT_EQ(entry.row(23), std::string(23, 'a'));
  EXPECT_EQ(entry.row(24), "");
  EXPECT_EQ(entry.console.screen.cursorRow(), 24);
}

TEST(LineEditing, PromptEndingInColumnEightyStartsTheEntryOnTheNextRow) {
  // Esc goes back to the start of the entry, which must be row 2, column 1 here. If the start were
  // still counted from the full prompt row, cd would not replace ab in the same cells.
  Entry entry(Script({"ab", kEsc, "cd", kEnter}));
  entry.read(std::string(80, '>'));
  EXPECT_EQ(entry.value, "cd");
  EXPECT_EQ(entry.row(1), std::string(80, '>'));
  EXPECT_EQ(entry.row(2), "cd");
}

TEST(LineEditing, EscBlanksTheTextAndReturnsToTheStart) {
  Entry entry(Script({"hello", kEsc}));
  // Without an Enter the read ends by running out of keys, so the last image shows the state right
  // after Esc: the text is blanked and the cursor stands in column 4, directly behind the three
  // columns of the prompt.
  EXPECT_THROW(entry.read(), ports::InputEnded);
  EXPECT_EQ(entry.row(1), "P:");
  EXPECT_EQ(entry.terminal.lastImage.cursorColumn, 4);
}

TEST(LineEditing, SetupPromptLeavesTheCursorInColumnThirtyNine) {
  // With no keys at all, the entry ends at its first request for one. The last image is therefore
  // what stands on the screen before anything is typed.
  Entry entry({});
  EXPECT_THROW(entry.read("WHERE IS LHARC LOCATED: (EX. C:\\DOS)", true), ports::InputEnded);
  EXPECT_EQ(entry.row(1), "WHERE IS LHARC LOCATED: (EX. C:\\DOS)?");
  const auto& shown = entry.terminal.lastImage;
  EXPECT_EQ(shown.cursorRow, 1);
  // The prompt is 36 characters long, and the question mark brings a blank with it, which makes
  // 38, so typing starts in column 39.
  EXPECT_EQ(shown.cursorColumn, 39);
  EXPECT_TRUE(shown.cursorVisible);
  EXPECT_EQ(shown.cursorShape, ports::CursorShape::Underline);
}

TEST(LineEditing, InsertModeShowsTheHalfBlockCursor) {
  Entry entry(Script({"ab", kIns}));
  EXPECT_THROW(entry.read(), ports::InputEnded);
  EXPECT_EQ(entry.terminal.lastImage.cursorShape, ports::CursorShape::LowerHalfBlock);
}

TEST(LineEditing, UnusableLineIsAskedAgain) {
  // Three ways to be unusable: a comma outside quotes, text behind a closing quote, and a comma
  // with blanks around it.
  for (const char* typed : {"A,B", "\"A\"X", "  x , y"}) {
    Entry entry(Script({typed, kEnter, "ok", kEnter}));
    entry.read();
    EXPECT_EQ(entry.value, "ok") << typed;
    EXPECT_EQ(entry.row(1), std::string("P: ") + typed);
    // Enter already moves to row 2, and the message still starts a row further down, so a blank
    // row separates it from the typed line. The prompt then comes again on row 4, and its own line
    // end leads to row 5.
    EXPECT_EQ(entry.row(2), "");
    EXPECT_EQ(entry.row(3), "Redo from start");
    EXPECT_EQ(entry.row(4), "P: ok");
    EXPECT_EQ(entry.console.screen.cursorRow(), 5);
  }
}

TEST(LineEditing, BreakShowsTheLineAndLeavesTheCursorBehindIt) {
  for (const Key& brk : {kCtrlC, Key::BreakKey()}) {
    // "ab" is still pending when the break comes; "cd" was moved over with Home.
    Entry entry(Script({"cd", kHome, kIns, "ab", brk}));
    EXPECT_THROW(entry.read("PATH: "), LineBreak) << brk;
    // The waiting "ab" has to be inserted before the break is raised. Otherwise the row would show
    // only cd, and characters already typed would be missing from the screen.
    EXPECT_EQ(entry.row(1), "PATH: abcd");
    EXPECT_EQ(entry.console.screen.cursorRow(), 1);
    // Six columns of prompt and four characters end in column 10. The cursor goes behind the whole
    // line, not behind the inserted ab, which would be column 9.
    EXPECT_EQ(entry.console.screen.cursorColumn(), 11);
    EXPECT_FALSE(entry.console.screen.cursorVisible());
  }
}

// Blanks around the text are dropped, but those inside quotes stay. A quote counts only as the
// first character after the leading blanks, so Ab"c keeps its quote, and a missing closing quote
// is accepted.
TEST(ParseLine, FollowsTheRules) {
  struct Case {
    const char* line;
    // No value means the line has to be asked for again. An empty string is a valid answer, as for
    // "" or a line of blanks.
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"c:\\data", "c:\\data"},
      {"  C:\\DOS  ", "C:\\DOS"},
      {"\"A,B\"", "A,B"},
      {"\"ABC", "ABC"},
      {"A,B", std::nullopt},
      {"\"A\"X", std::nullopt},
      {"\"A\"  ", "A"},
      {"", ""},
      {"   ", ""},
      {"Ab\"c", "Ab\"c"},
      {"a\tb ", "a\tb"},
      {"\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLine(c.line), c.value) << c.line;
}

// Random keys from a fixed seed: the entry never fails, never crashes, never exceeds the limit.
TEST(LineEditing, RandomKeysNeverBreakTheEntry) {
  // The fixed seed gives the same sequence of raw numbers everywhere, but the standard leaves it
  // to the library how distributions use them, so the keys may differ between standard libraries.
  std::mt19937 random(20240611);
  const std::vector<Key> editing = {kEnter,
                                    kBackspace,
                                    kTab,
                                    kEsc,
                                    kDel,
                                    kIns,
                                    kHome,
                                    kEnd,
                                    kLeft,
                                    kRight,
                                    kCtrlLeft,
                                    kCtrlRight,
                                    kCtrlEnd,
                                    kF1,
                                    Key::Extended(72),
                                    Key::UnreportedKey()};
  for (int round = 0; round < 300; ++round) {
    std::vector<Key> keys;
    // Up to 600 keys, well over the limit of 255, and sometimes none.
    const int count = std::uniform_int_distribution(0, 600)(random);
    for (int i = 0; i < count; ++i) {
      // Of a hundred picks, 60 are printable characters, 30 are editing keys, 9 are any extended
      // code, assigned or not, and one is a control character.
      const int pick = std::uniform_int_distribution(0, 99)(random);
      if (pick < 60) {
        keys.push_back(Key::Character(
            static_cast<std::uint8_t>(std::uniform_int_distribution(32, 126)(random))));
      } else if (pick < 90) {
        // Every other round has no Enter, so that lines grow to the limit.
        const Key key = editing[static_cast<std::size_t>(
            std::uniform_int_distribution<int>(0, static_cast<int>(editing.size()) - 1)(random))];
        if (round % 2 == 0 || key != kEnter) keys.push_back(key);
      } else if (pick < 99) {
        keys.push_back(Key::Extended(
            static_cast<std::uint8_t>(std::uniform_int_distribution(0, 255)(random))));
      } else {
        const int code = std::uniform_int_distribution(1, 31)(random);
        // Code 3 is Ctrl-C, which would end the round by a break and leave the keys behind it
        // untested.
        if (code != 3) keys.push_back(Key::Character(static_cast<std::uint8_t>(code)));
      }
    }
    const int row = std::uniform_int_distribution(1, 25)(random);
    const int column = std::uniform_int_distribution(1, 80)(random);
    // The lengths include no prompt, exactly one full row at 80, and prompts that run over a row
    // by themselves.
    const std::string prompt(static_cast<std::size_t>(std::uniform_int_distribution(0, 90)(random)),
                             '>');
    Entry entry(keys, row, column);
    // One script can hold several lines, so reading goes on until the keys run out. Each line that
    // returns has used up at least its Enter, so the loop ends. An exception of another kind is
    // not caught here and fails the test.
    for (;;) {
      try {
        entry.read(prompt);
        ASSERT_LE(entry.value.size(), kLineLimit);
      } catch (const ports::InputEnded&) {
        break;
      } catch (const LineBreak&) {
        break;
      }
    }
    EXPECT_GE(entry.console.screen.cursorRow(), 1);
    EXPECT_LE(entry.console.screen.cursorRow(), 25);
  }
}

}  // namespace
}  // namespace console
