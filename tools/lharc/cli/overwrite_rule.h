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

// The overwrite question of one run: "'NAME' : Already exist. Overwrite? [Y/N/A/S] ". From a
// terminal it takes one key, read with the terminal out of line mode for that read only, so
// the keys typed after it stay for what reads next; from a pipe or file, one line, its first
// character deciding. Y yes, N no, A yes to this and every later question, S no to this and
// every later one; any other reply and the end of input are no. Once All or None is given no
// question is printed again; with None (or /k from the start) each file kept says so.
class OverwriteQuestion {
 public:
  enum class Standing { Asking, All, None };
  OverwriteQuestion(std::FILE* out, std::FILE* in, Standing standing = Standing::Asking)
      : out_(out), in_(in), standing_(standing) {}
  // True when the file `shown_name` is to be replaced.
  bool ask(std::string_view shown_name);

 private:
  int reply();
  std::FILE* out_;
  std::FILE* in_;
  Standing standing_;
};

}  // namespace lharc::cli
