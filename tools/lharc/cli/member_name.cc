// Checking and splitting member names, by the rule the small stub shares (extract_core.h).
#include "member_name.h"

#include "extract_core.h"

namespace lharc::cli {

MemberPath CheckMemberPath(std::string_view stored, bool is_folder) {
  std::string joined(stored);
  // Every component is at least one byte and a separator, so half the path and one hold them.
  std::vector<const char*> parts(joined.size() / 2 + 1);
  std::size_t count = 0;
  MemberPath path;
  path.rootLength = RootLength(stored);
  if (const char* why = SplitMemberPath(joined.data(), joined.size(), is_folder, parts.data(),
                                        parts.size(), count)) {
    path.refused = true;
    path.why = why;
    return path;
  }
  path.folders.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
  if (!is_folder) {
    path.name = path.folders.back();
    path.folders.pop_back();
  }
  return path;
}

}  // namespace lharc::cli
