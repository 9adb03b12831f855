// The age rule, the read-only rule and the overwrite question.
#include "overwrite_rule.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace lharc::cli {

Overwrite DecideOverwrite(const HostEntry& existing, std::int64_t member_mtime,
                          OverwriteSwitches switches) {
  if (existing.kind == EntryKind::None) return Overwrite::Create;
  if (existing.kind != EntryKind::File) return Overwrite::Refuse;
  if (!switches.ignoreAges && existing.modified >= member_mtime) return Overwrite::SkipNotOlder;
  if (existing.readOnly) return Overwrite::KeepReadOnly;
  return switches.noQuestions ? Overwrite::Replace : Overwrite::Ask;
}

namespace {

// One key from the terminal on `fd`: line mode and echo off for this read only, restored
// before the answer is used. -1 when it cannot be read.
int OneKey(int fd) {
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return -1;
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return -1;
  unsigned char key = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd, &key, 1);
  } while (got < 0 && errno == EINTR);
  ::tcsetattr(fd, TCSANOW, &saved);
  return got == 1 ? key : -1;
}

// The first character of one line that is not a blank; the rest of the line is read too.
int FirstOfLine(std::FILE* in) {
  int first = EOF;
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
    if (first == EOF && c != ' ' && c != '\t') first = c;
  }
  return first;
}

char Upper(int c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
}

}  // namespace

int OverwriteQuestion::reply() {
  const int fd = fileno(in_);
  // A terminal gives one key; a pipe or a file, one line.
  if (fd >= 0 && isatty(fd)) {
    const int key = OneKey(fd);
    if (key >= 0) return key;
  }
  return FirstOfLine(in_);
}

bool OverwriteQuestion::ask(std::string_view shown_name) {
  const int width = static_cast<int>(shown_name.size());
  if (standing_ == Standing::All) return true;
  if (standing_ == Standing::None) {
    std::fprintf(out_, "Skipped : '%.*s' : exists; not overwritten.\n", width, shown_name.data());
    std::fflush(out_);
    return false;
  }
  std::fprintf(out_, "'%.*s' : Already exist. Overwrite? [Y/N/A/S] ", width, shown_name.data());
  std::fflush(out_);
  const char answer = Upper(reply());
  const bool yes = answer == 'Y' || answer == 'A';
  if (answer == 'A') standing_ = Standing::All;
  if (answer == 'S') standing_ = Standing::None;
  const char shown = answer == 'A' || answer == 'S' ? answer : (yes ? 'Y' : 'N');
  // The key was not echoed, and from a pipe the line still needs ending: the answer as taken.
  std::fprintf(out_, "%c\n", shown);
  std::fflush(out_);
  return yes;
}

}  // namespace lharc::cli
