// The rules a member's name is held to, on disk and on a terminal: header-only and without
// strings, so that the archiver and the small self-extracting stub keep one copy of each.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "dosfs/cp437_table.h"

namespace lharc::cli {

// The menu reads its settings, and the program they name, from a file of this name in any
// case: no archive may plant it, nor a folder of that name (the menu could not start in a
// folder holding one).
constexpr bool IsMenuSettingsName(std::string_view component) {
  constexpr std::string_view kName = "KVOR.STP";
  if (component.size() != kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char c = component[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
  }
  return true;
}

// Why a member with such a folder on its path is not extracted.
inline constexpr const char* kSettingsFolderRefused =
    "a folder on its path is named as the menu's settings file";

// C0, DEL and C1 (ISO 6429): a terminal obeys them; U+009B is a CSI to a UTF-8 terminal.
constexpr bool IsControlCharacter(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// The embeddings, overrides and isolates of the bidirectional algorithm (Unicode UAX #9,
// U+202A-U+202E and U+2066-U+2069): they reorder what follows them on the screen, so that
// "evil" U+202E "gnp.exe" reads as "evilexe.png".
constexpr bool IsBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Whether a character of a name may reach a terminal as it is; every other one shows as '?'.
constexpr bool ShowsOnTerminal(char32_t cp) {
  return !IsControlCharacter(cp) && !IsBidiControl(cp);
}

// Whether messages and progress lines may show a name with every character a terminal
// prints: in a UTF-8 locale, but not on the menu's screen (code page 437 only).
inline bool TerminalShowsEveryCharacter() {
  const char* screen = std::getenv(dosfs::kScreenVariable);
  if (screen != nullptr && std::string_view(screen) == dosfs::kCp437Screen) return false;
  return dosfs::EnvironmentLocaleIsUtf8();
}

}  // namespace lharc::cli
