// Checking and splitting member names.
#include "member_name.h"

#include <cctype>

#include "dosfs/cp437_table.h"
#include "name_rules.h"

namespace lharc::cli {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// "C:" or "C:NAME": DOS would take the first component as a drive.
bool HasDriveLetter(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(component[0]));
}

MemberPath Refuse(std::string why) {
  MemberPath path;
  path.refused = true;
  path.why = std::move(why);
  return path;
}

}  // namespace

MemberPath CheckMemberPath(std::string_view stored, bool is_folder) {
  std::string joined(stored);
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  // A control character (an escape sequence's first byte, C1 as well as C0) makes a name no DOS
  // program could create, and one that a later listing of the folder would send to the
  // terminal raw. Names are decoded to UTF-8; a byte that is not is no character to test.
  for (std::size_t pos = 0; pos < joined.size();) {
    const auto cp = dosfs::DecodeUtf8(joined, pos);
    if (!cp) {
      ++pos;
    } else if (IsControlCharacter(*cp)) {
      return Refuse("control character in name");
    }
  }
  if (!joined.empty() && IsSeparator(joined[0])) return Refuse("absolute name");
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string component = joined.substr(start, end - start);
    if (components.empty() && HasDriveLetter(component)) return Refuse("drive letter in name");
    if (component == "..") return Refuse("\"..\" in name");
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  // A folder member with no name (some Unix archivers write them) stands for the target itself.
  if (components.empty() && is_folder) return MemberPath{};
  if (components.empty()) return Refuse("empty name");
  MemberPath path;
  for (std::size_t i = 0; i + (is_folder ? 0 : 1) < components.size(); ++i) {
    if (IsMenuSettingsName(components[i])) return Refuse(kSettingsFolderRefused);
  }
  if (!is_folder) {
    path.name = components.back();
    components.pop_back();
  }
  path.folders = std::move(components);
  return path;
}

}  // namespace lharc::cli
