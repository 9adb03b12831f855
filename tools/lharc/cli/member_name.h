// Member names from an archive, checked before anything is created: a name may only lead into
// the target folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lharc::cli {

struct MemberPath {
  std::vector<std::string> folders;  // folder components, outermost first
  std::string name;                  // the last component; empty for a folder member
  std::size_t rootLength = 0;        // the leading root dropped from the stored path (RootLength)
  bool refused = false;
  std::string why;  // for a refused name: "\"..\" in name", ...
};

// Splits a stored path ('/' or '\' between components) into components; a folder member's
// last component is a folder too. Refused: "..", a control character (C0 with NUL and escape,
// C1), a folder named as the menu's settings file, a name with nothing in it. "." and empty
// components are dropped, and so is a leading root ("/", "C:\"). The rule is SplitMemberPath's.
MemberPath CheckMemberPath(std::string_view stored, bool is_folder);

// The whole text a formatter of the shared rules writes, `format(out, size)` counting as
// snprintf does.
template <typename Format>
std::string Formatted(Format format) {
  std::string text(static_cast<std::size_t>(format(nullptr, 0)), '\0');
  format(text.data(), text.size() + 1);
  return text;
}

}  // namespace lharc::cli
