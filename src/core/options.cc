// Option parsing and the help text. The program takes no arguments of its own beyond these:
// everything else is chosen on its screens.
#include "core/options.h"

#include "corvandelix_version.h"

namespace core {

// Turns the command-line words into a single Options value and builds the texts for version, usage
// error and help. The functions only return their results; printing them and ending the program
// are left to the caller. ParseOptions reads the words from left to right, and its error string is
// in the form UsageErrorText expects. With no words, or only "--", the action keeps its default.
Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool options_ended = false;  // by "--": what follows is no option
  for (const std::string& argument : arguments) {
    // Only the first "--" is consumed here; a second one falls through to the last branch and is
    // reported as an unexpected argument.
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && (argument == "--help" || argument == "-h")) {
      // There is no return here, so the remaining words are still checked and a later one replaces
      // this choice: "--help --version" ends as Version, and "--help x" as a usage error.
      options.action = Options::Action::Help;
    } else if (!options_ended && argument == "--version") {
      options.action = Options::Action::Version;
    } else {
      options.action = Options::Action::UsageError;
      // The wording depends on the leading dash and on whether "--" came before: "-x" is an
      // unknown option, while "-- -x" gives "unexpected argument '-x'". An empty word has no dash
      // and is reported as unexpected too.
      options.error = !options_ended && argument.starts_with("-")
                          ? "unknown option '" + argument + "'"
                          : "unexpected argument '" + argument + "'";
      // Stopping here makes the message name the first bad word, and keeps a later "--help" from
      // overwriting the error: "-x --help" still reports "-x".
      return options;
    }
  }
  return options;
}

std::string VersionText() {
  // The pieces join as adjacent literals during compilation, so CORVANDELIX_VERSION must expand to
  // a quoted string.
  return "corvandelix " CORVANDELIX_VERSION "\n";
}

// Expects `error` without program name or line end, since both are added here. The usage line
// repeats the first line of HelpText, so a new option has to be added to both.
std::string UsageErrorText(const std::string& error) {
  return "corvandelix: " + error + "\nUsage: corvandelix [--help | --version]\n";
}

std::string HelpText() {
  // In a raw string, backslashes and line breaks stand as typed, so DOS paths need no escaping.
  // The text ends at the first closing parenthesis directly followed by a double quote, so that
  // pair must not occur inside it. The menu letters and the 255-character limit repeat kMenuItems
  // and kLineLimit by hand and must be changed along with them.
  return R"(Usage: corvandelix [--help | --version]

A full-screen menu for LZH archives on an 80x25 text screen. It asks for a
folder, lists it, asks for names, and runs the archiver (LHARC) through the
command interpreter (COMMAND.COM); the archiver's report appears on the same
screen.

Options:
  -h, --help     print this text and exit
  --version      print the version and exit

Menu keys (either case):
  F  FREEZE FILES      add files to an archive, one name at a time ("*.*" adds
                       every file, "." lists the folder again, "-" ends)
  M  MELT FILES        extract an archive into the folder it is in
  V  VIEW ARCHIVE      list an archive's contents
  X  MAKE SFX ARCHIVE  make NAME.EXE, a program that extracts itself
  T  TEST ARCHIVE      check every member's CRC
  S  SETUP             where LHARC lives; whether freezing deletes originals
  E  EXIT              leave the program

Each operation asks for a folder (PATH:, "." for the current one; an empty
answer asks again), lists it, then asks for the archive's name. At any prompt
"-" goes back to the menu; Ctrl-C or Ctrl-Break ends the program after
"*Break*" and a key. Ctrl-L redraws the terminal. A name with blanks may be
typed in double quotes.
Line entry: Left/Right, Home/End, Ctrl-Left/Ctrl-Right (words), Ins (insert
mode), Del, Backspace, Ctrl-End (delete to the end), Esc (empty the line), Tab;
at most 255 characters.

Configuration:
  KVOR.STP            settings file in the current folder, one line holding the
                      archiver's command prefix and the freeze verb ("A " keeps
                      the originals, "M " deletes them): "C:\DOS\LHARC ","A "
                      Written by SETUP; without it the defaults are used. A
                      file owned by another user or writable by others is
                      refused.
  CORVANDELIX_MOUNTS  DOS drives as host folders, DOSFOLDER=HOSTFOLDER joined
                      by ";", e.g. C:\=/;C:\DOS=/opt/dos;D:\=/mnt/usb
                      (default: C:\ is /, C:\DOS is the bundled dos folder).
                      A host name that is no valid 8.3 name gets an alias:
                      "Meeting notes.txt" is MEE~RXX9.TXT, the same every run.
  COMSPEC             the command interpreter (default C:\DOS\COMMAND.COM)
  LC_ALL, LC_CTYPE, LANG
                      the first one set decides: a UTF-8 locale gets UTF-8,
                      any other plain ASCII with the terminal's line drawing
  CORVANDELIX_UTF8    1: UTF-8 whatever the locale
  TERM                dumb is refused (status 2); unset means xterm-like

Files:
  ./KVOR.STP        the settings
  PREFIX/lib/corvandelix/dos
                    the bundled COMMAND.COM, LHARC and LHARCSFX.BIN, shown as
                    C:\DOS (the folder dos beside an uninstalled build)

Exit status:
  0     the menu's EXIT, a break (Ctrl-C), or the end of input
  2     a wrong option, a malformed CORVANDELIX_MOUNTS, or TERM=dumb
  1-255 otherwise: the failure code that ended the program, named on standard
        error (for example 62 for a damaged settings file, 75 for a refused
        one, 61 when the disk is full)
)";
}

}  // namespace core
