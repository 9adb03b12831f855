// The test archiver's behaviours and the lines it prints, shared by the program and the tests
// that predict its screen.
#pragma once

#include <string>

namespace e2e::fake {

// The first argument picks the behaviour; the rest are what the menu appended.
inline constexpr const char* kLines = "LINES";    // LINES<n>: prints n lines
inline constexpr const char* kBottom = "BOTTOM";  // ends with its cursor on row 25
inline constexpr const char* kAsk = "ASK";        // reads a line from the keyboard, echoes it
inline constexpr const char* kArgs = "ARGS";      // prints each later argument in brackets
// Leaves its terminal in disorder: alternate screen on, cursor hidden, colours set.
inline constexpr const char* kDisorder = "DISORDER";

// Every run appends its arguments, tab-separated, as one line to this file in its folder.
inline constexpr const char* kRecordFile = "FAKEARGS.TXT";
// And writes its own process id and its parent's (the interpreter) here, overwriting.
inline constexpr const char* kPidFile = "FAKEPID.TXT";
inline constexpr const char* kBottomText = "ON ROW 25";
inline constexpr const char* kAskPrompt = "YOUR NAME? ";
inline constexpr const char* kDisorderText = "RED ON BLUE";

// Line k of LINES<n>; every 20th is 100 columns wide, so it wraps onto a second row.
inline std::string LineText(int k) {
  std::string text = "LINE " + std::to_string(k);
  if (k % 20 == 0) text.resize(100, '=');
  return text;
}

}  // namespace e2e::fake
