// The age rule, the read-only rule and the overwrite question.
#include "overwrite_rule.h"

#include <unistd.h>

namespace lharc::cli {

Overwrite DecideOverwrite(const HostEntry& existing, std::int64_t member_mtime,
                          OverwriteSwitches switches) {
  if (existing.kind == EntryKind::None) return Overwrite::Create;
  if (existing.kind != EntryKind::File) return Overwrite::Refuse;
  if (!switches.ignoreAges && existing.modified >= member_mtime) return Overwrite::SkipNotOlder;
  if (existing.readOnly) return Overwrite::KeepReadOnly;
  return switches.noQuestions ? Overwrite::Replace : Overwrite::Ask;
}

bool AskOverwrite(std::FILE* out, std::FILE* in, std::string_view shown_name) {
  std::fprintf(out, "'%.*s' : Already exist. Overwrite? [Y/N] ",
               static_cast<int>(shown_name.size()), shown_name.data());
  std::fflush(out);
  int first = EOF;
  bool at_line_start = true;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c == '\n') break;
    if (at_line_start && c != ' ' && c != '\t') {
      first = c;
      at_line_start = false;
    }
  }
  const bool yes = first == 'Y' || first == 'y';
  // A terminal echoed the reply and its line end; from a pipe the line still needs ending.
  if (!isatty(fileno(in))) {
    std::fputs(yes ? "Y\n" : "N\n", out);
    std::fflush(out);
  }
  return yes;
}

}  // namespace lharc::cli
