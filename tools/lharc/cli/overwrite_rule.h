// What extracting does when the member's file already exists: the age rule and the question.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "command_line.h"

namespace lharc::cli {

enum class Existing { Nothing, File, Other };
enum class Overwrite { Create, Replace, SkipNotOlder, Ask, Refuse };

// `existing_mtime` and `member_mtime` in seconds since 1970. A file as new as the member or
// newer is skipped unless /c; an older one (or any, with /c) is asked about unless /m. An
// existing folder, link or device is never replaced.
Overwrite DecideOverwrite(Existing existing, std::int64_t existing_mtime, std::int64_t member_mtime,
                          const Switches& switches);

// Prints "'NAME' : Already exist. Overwrite? [Y/N] " and reads one line from `in`; true only
// for a reply starting with Y or y. The end of input is no.
bool AskOverwrite(std::FILE* out, std::FILE* in, std::string_view shown_name);

}  // namespace lharc::cli
