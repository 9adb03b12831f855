// The age rule and the overwrite question.
#include "overwrite_rule.h"

#include <unistd.h>

#include <string>

namespace lharc::cli {

Overwrite DecideOverwrite(Existing existing, std::int64_t existing_mtime, std::int64_t member_mtime,
                          const Switches& switches) {
  switch (existing) {
    case Existing::Nothing:
      return Overwrite::Create;
    case Existing::Other:
      return Overwrite::Refuse;
    case Existing::File:
      break;
  }
  if (!switches.ignoreAges && existing_mtime >= member_mtime) return Overwrite::SkipNotOlder;
  return switches.noQuestions ? Overwrite::Replace : Overwrite::Ask;
}

bool AskOverwrite(std::FILE* out, std::FILE* in, std::string_view shown_name) {
  std::string question = "'" + std::string(shown_name) + "' : Already exist. Overwrite? [Y/N] ";
  std::fputs(question.c_str(), out);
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
  bool yes = first == 'Y' || first == 'y';
  // A terminal echoed the reply and its line end; from a pipe the line still needs ending.
  if (!isatty(fileno(in))) {
    std::fputs(yes ? "Y\n" : "N\n", out);
    std::fflush(out);
  }
  return yes;
}

}  // namespace lharc::cli
