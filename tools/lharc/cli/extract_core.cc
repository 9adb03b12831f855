// Member paths checked and split, the plan of a member's extraction, the refusals' lines.
#include "extract_core.h"

#include <stdio.h>
#include <string.h>

#include "dosfs/cp437_table.h"
#include "name_rules.h"

namespace lharc::cli {
namespace {

// "C:" or "C:NAME": DOS would take the first component as a drive.
bool HasDriveLetter(const char* part) {
  // The second byte is read only once the first is a letter, so a NUL-terminated one-letter part
  // is safe to test; a view without a NUL needs two bytes left, which RootLength checks first.
  return ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')) &&
         part[1] == ':';
}

// The precision of "%.*s" is an int, and a view need not end in a NUL, so each one is printed with
// its length passed through here.
int Clamp(std::string_view text) {
  return static_cast<int>(text.size());
}

}  // namespace

std::size_t RootLength(std::string_view path) {
  std::size_t length = 0;
  // Loops because dropping one root can uncover another: in "//C:/DIR" the two separators give 2,
  // the drive 4, the next separator 5, and "DIR" ends the run.
  while (length < path.size()) {
    if (path[length] == '/' || path[length] == '\\') {
      ++length;
    } else if (length + 1 < path.size() && HasDriveLetter(path.data() + length)) {
      length += 2;
    } else {
      break;
    }
  }
  return length;
}

int FormatRootRemoved(std::string_view shown, std::size_t root_length, char* out,
                      std::size_t size) {
  // The cut keeps the root's view inside `shown` when that text is shorter than `root_length`.
  const std::string_view root(shown.data(),
                              root_length < shown.size() ? root_length : shown.size());
  return snprintf(out, size, "'%.*s' : leading '%.*s' removed", Clamp(shown), shown.data(),
                  Clamp(root), root.data());
}

// The parts point into `path`, which is overwritten, so the buffer must outlive them. After a
// refusal the path may be partly cut and `count` may cover only the parts found so far.
const char* SplitMemberPath(char* path, std::size_t size, bool is_folder, const char** parts,
                            std::size_t capacity, std::size_t& count) {
  count = 0;
  // A control character (an escape sequence's first byte, C1 as well as C0) makes a name no DOS
  // program could create, and one that a later listing of the folder would send to the
  // terminal raw. Names are decoded to UTF-8; a byte that is not is no character to test.
  for (std::size_t pos = 0; pos < size;) {
    const auto cp = dosfs::DecodeUtf8(std::string_view(path, size), pos);
    if (!cp) {
      ++pos;
    } else if (IsControlCharacter(*cp)) {
      return "control character in name";
    }
  }
  for (std::size_t i = 0; i < size; ++i) {
    // A UTF-16 name may still hold '\\': a separator here too.
    if (path[i] == '\\') path[i] = '/';
  }
  // Given "C:/A/./B", the walk starts at "A" and yields "A" and "B". The last component has no
  // slash after it and ends the loop.
  for (char* part = path + RootLength(std::string_view(path, size));;) {
    char* slash = strchr(part, '/');
    if (slash != nullptr) *slash = '\0';
    // Refused wherever it stands, even in "A/../B", rather than resolved against the part before.
    if (strcmp(part, "..") == 0) return "\"..\" in name";
    // A trailing separator, as in "DIR/", leaves an empty last component, which must not count as
    // a name.
    if (part[0] != '\0' && strcmp(part, ".") != 0) {
      // Tested before the store, so exactly `capacity` parts fit and the array is never overrun.
      if (count == capacity) return "too many folders in name";
      parts[count++] = part;
    }
    if (slash == nullptr) break;
    part = slash + 1;
  }
  if (count == 0) return is_folder ? nullptr : "empty name";
  // For a file the last part is left out, since PlanMember tests the name itself; for a folder
  // every part is tested. "A/B" checks only "A" as a file, both as a folder.
  for (std::size_t i = 0; i + (is_folder ? 0 : 1) < count; ++i) {
    if (IsMenuSettingsName(parts[i])) return kSettingsFolderRefused;
  }
  return nullptr;
}

// The refusal holds a view of `why`, not a copy, so the text must live until the refusal has been
// reported. The same goes for the other functions here that take a detail.
Refusal NotExtracted(std::string_view why) {
  return {kNotExtracted, why, "", "not extracted"};
}

Refusal UnsupportedMethod(std::string_view method) {
  return {"unsupported method ", method, "; skipped", "unsupported method"};
}

Refusal DamagedData(std::string_view why) {
  return {"", why, "", "CRC err"};
}

Refusal NotPlaced(std::string_view why) {
  return {nullptr, why, "", "not placed"};
}

int FormatRefusal(const Refusal& refusal, std::string_view shown, std::string_view shown_detail,
                  char* out, std::size_t size) {
  // A null `says` differs from an empty one: null drops the member's name too, while the empty one
  // of DamagedData still gives "'NAME' : WHY".
  if (refusal.says == nullptr) {
    return snprintf(out, size, "%.*s", Clamp(shown_detail), shown_detail.data());
  }
  return snprintf(out, size, "'%.*s' : %s%.*s%s", Clamp(shown), shown.data(), refusal.says,
                  Clamp(shown_detail), shown_detail.data(), refusal.tail);
}

Refusal NotPlainFile(std::string_view host_name) {
  return {"not extracted : '", host_name, "' exists and is not a plain file", "not extracted"};
}

bool LinkStaysInside(std::string_view target, std::size_t depth) {
  if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
  for (std::size_t pos = 0; pos < target.size();) {
    const auto cp = dosfs::DecodeUtf8(target, pos);
    if (!cp) {
      ++pos;
    } else if (IsControlCharacter(*cp)) {
      return false;
    }
  }
  bool named = false;  // a component other than ".." and "." came before
  for (std::size_t at = 0; at <= target.size();) {
    std::size_t end = target.find('/', at);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view part(target.data() + at, end - at);
    if (part == "..") {
      // With `depth` 2, "../../X" uses up both levels and passes, while a third ".." finds 0 and
      // is refused. Testing before the decrement also keeps the unsigned depth from wrapping.
      if (named || depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    at = end + 1;
  }
  return true;
}

MemberPlan PlanMember(const MemberFacts& facts) {
  if (facts.pathRefused != nullptr) return {MemberStep::Refuse, NotExtracted(facts.pathRefused)};
  // Links and folders are settled before the method is looked at, so an unknown method does not
  // refuse them.
  if (facts.isLink) {
    if (!LinkStaysInside(facts.linkTarget, facts.linkDepth)) {
      return {MemberStep::Refuse, kLinkOutside};
    }
    if (IsMenuSettingsName(facts.name)) return {MemberStep::Refuse, kSettingsFile};
    return {MemberStep::Link, {}};
  }
  if (facts.isFolder) return {facts.keepPaths ? MemberStep::MakeFolders : MemberStep::Pass, {}};
  if (!facts.decodable) return {MemberStep::Refuse, UnsupportedMethod(facts.method)};
  if (IsMenuSettingsName(facts.name)) return {MemberStep::Refuse, kSettingsFile};
  return {MemberStep::Write, {}};
}

MemberPlan PlanOverwrite(const HostEntry& existing, std::int64_t member_mtime,
                         OverwriteSwitches switches) {
  switch (DecideOverwrite(existing, member_mtime, switches)) {
    case Overwrite::Create:
    case Overwrite::Replace:
      break;
    case Overwrite::Ask:
      return {MemberStep::Ask, {}};
    case Overwrite::SkipNotOlder:
      return {MemberStep::Skip, {}};
    case Overwrite::KeepReadOnly:
      return {MemberStep::Refuse, kReadOnlyKept};
    case Overwrite::Refuse:
      // The detail views the name inside `existing`, so the plan must not be used after that entry
      // is gone.
      return {MemberStep::Refuse, NotPlainFile(existing.hostName)};
  }
  return {MemberStep::Write, {}};
}

}  // namespace lharc::cli
