// The rules of extracting a member, as "LHARC e" and the small self-extracting stub both take
// them: its stored path split and checked, then what is done with it before the disk is touched,
// and how a member that is not extracted is reported. Without strings, exceptions or allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "folder_core.h"
#include "overwrite_rule.h"

namespace lharc::cli {

// Splits the stored path in `path[0, size)` (NUL-terminated) in place ('/' or '\' between
// components, each ending in a NUL) into `parts`, of which it sets `count`: the folders
// outermost first, then the name unless `is_folder`. "." and empty components are dropped, and
// so is the root a name starts from (RootLength), as tar drops it: other tools store "/dir/x".
// A refused path returns why: "..", a control character (C0 with NUL and escape, C1), a folder
// named as the menu's settings file, a name with nothing in it, more components than
// `capacity`; nullptr otherwise. A folder member with no name stands for the target itself.
const char* SplitMemberPath(char* path, std::size_t size, bool is_folder, const char** parts,
                            std::size_t capacity, std::size_t& count);

// How many leading bytes of `path` name a root the member is not extracted from: separators
// ('/' or '\') and drive letters ("C:"), in any run ("C:\", "/", "//C:/"); 0 for most names.
std::size_t RootLength(std::string_view path);

// The line that says the root was dropped: "'NAME' : leading 'ROOT' removed", the root being
// the first `root_length` bytes of the name shown; the length it needs, as snprintf counts.
int FormatRootRemoved(std::string_view shown, std::size_t root_length, char* out, std::size_t size);

// A member not extracted, as it is reported: "'NAME' : " `says`, the `detail` (from the archive
// or the disk, so shown as names are), `tail` on the error stream (without `says`, the detail
// alone, if any), and "NAME (`label`)" in the summary line.
struct Refusal {
  const char* says = nullptr;
  std::string_view detail;
  const char* tail = "";
  const char* label = "";
};

inline constexpr const char* kNotExtracted = "not extracted : ";

Refusal NotExtracted(std::string_view why);
Refusal UnsupportedMethod(std::string_view method);
Refusal DamagedData(std::string_view why);
Refusal NotPlaced(std::string_view why);
inline constexpr Refusal kSettingsFile{
    "not extracted: it is the menu's settings file", {}, "", "not extracted"};
inline constexpr Refusal kReadOnlyKept{
    "not extracted : the existing file is read-only", {}, "", "read-only"};
inline constexpr Refusal kLinkOverEntry{
    "not extracted : a file or folder of its name exists", {}, "", "not extracted"};
inline constexpr Refusal kLinkOutside{
    "not extracted : its link leads outside the target folder", {}, "", "not extracted"};
inline constexpr Refusal kCrcError{nullptr, {}, "", "CRC err"};
inline constexpr Refusal kNotPlaced{nullptr, {}, "", "not placed"};

// The refusal's line for the member shown as `shown`, its detail as `shown_detail`, into `out`
// (cut to `size`); the length it needs, as snprintf counts.
int FormatRefusal(const Refusal& refusal, std::string_view shown, std::string_view shown_detail,
                  char* out, std::size_t size);

// An existing entry that is not a plain file stays: "'NAME' : not extracted : 'HOST' exists and
// is not a plain file".
Refusal NotPlainFile(std::string_view host_name);

// The line of a file skipped because one as new or newer is there, for printf with the name.
inline constexpr const char* kSkippedLine = "Skipped : '%s' : New or same file exists.\n";

// Permission bits a restored file is created with: the stored ones (or rw for everyone), never
// setuid, setgid or sticky; the umask masks them.
constexpr unsigned RestoredMode(bool has_mode, unsigned mode) {
  return has_mode ? mode & 0777 : 0666;
}

// What is known of a member before the disk is touched.
struct MemberFacts {
  const char* pathRefused = nullptr;  // why its path is refused, if it is
  bool isLink = false;
  bool isFolder = false;
  bool decodable = true;    // its method is one the extractor has
  std::string_view method;  // "-lh5-" and the like
  bool keepPaths = false;
  std::string_view name;        // the last component, for a file
  std::string_view linkTarget;  // of a link, as stored
  std::size_t linkDepth = 0;    // how many folders below the target the link is made in
};

enum class MemberStep { Refuse, Pass, MakeFolders, Write, Ask, Skip, Link };

// Whether a link made `depth` folders below the target, pointing at `target`, stays inside the
// target folder: a relative target whose ".." components all come first (a ".." after a name
// would climb out of whatever that name is, a link the archive made a moment before included)
// and climb no higher than the target; with no control character. The kernel resolves it so
// too, as every folder on the way is a real one (walks refuse links).
bool LinkStaysInside(std::string_view target, std::size_t depth);

// The first step of a member's extraction, in the order e takes them: a refused path, a link
// (made when it stays inside, LinkStaysInside), a folder (made only with /x, else passed over),
// an unknown method, the menu's settings file; else the file is written. `refusal` says how a
// refused one is reported.
struct MemberPlan {
  MemberStep step = MemberStep::Write;
  Refusal refusal;
};
MemberPlan PlanMember(const MemberFacts& facts);

// The step of a file to be written once the entry of its name is looked up, by the overwrite
// rule (overwrite_rule.h): written, asked about, skipped (kSkippedLine, counted as skipped), or
// refused (a read-only file, or an entry that is not a plain file).
MemberPlan PlanOverwrite(const HostEntry& existing, std::int64_t member_mtime,
                         OverwriteSwitches switches);

}  // namespace lharc::cli
