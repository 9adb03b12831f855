// What extracting does when the member's file already exists: the age rule, the read-only rule
// and the question. Free of strings and exceptions: the small self-extracting stub builds it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "folder_core.h"

namespace lharc::cli {

enum class Overwrite { Create, Replace, SkipNotOlder, Ask, Refuse, KeepReadOnly };

// The switches the rule reads: /m and /c.
struct OverwriteSwitches {
  bool noQuestions = false;
  bool ignoreAges = false;
};

// Times in seconds since 1970. A file as new as the member or newer is skipped unless /c; an
// older one (or any, with /c) is asked about unless /m; a read-only one that would be asked
// about or replaced is kept, even with /m. An existing folder, link or device is never replaced.
Overwrite DecideOverwrite(const HostEntry& existing, std::int64_t member_mtime,
                          OverwriteSwitches switches);

// Prints "'NAME' : Already exist. Overwrite? [Y/N] " and reads one line from `in`; true only
// for a reply starting with Y or y. The end of input is no.
bool AskOverwrite(std::FILE* out, std::FILE* in, std::string_view shown_name);

}  // namespace lharc::cli
