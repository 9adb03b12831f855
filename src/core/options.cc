// Option parsing and the help text. The program takes no arguments of its own beyond these:
// everything else is chosen on its screens.
#include "core/options.h"

namespace core {

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      options.action = Options::Action::Help;
    } else if (argument == "--version") {
      options.action = Options::Action::Version;
    } else {
      options.action = Options::Action::UsageError;
      options.error = argument.starts_with("-") ? "unknown option '" + argument + "'"
                                                : "unexpected argument '" + argument + "'";
      return options;
    }
  }
  return options;
}

std::string VersionText() {
  return "corvandelix 2.0\n";
}

std::string UsageErrorText(const std::string& error) {
  return "corvandelix: " + error + "\nUsage: corvandelix [--help | --version]\n";
}

std::string HelpText() {
  return R"(Usage: corvandelix [--help | --version]

A full-screen menu for LZH archives on an 80x25 text screen. It asks for a folder,
lists it, asks for names, and runs the archiver (LHARC) through the command
interpreter (COMMAND.COM); the archiver's report appears on the same screen.

Menu keys (either case):
  F  FREEZE FILES      add files to an archive, one name at a time ("*.*" for all,
                       "." to list the folder again)
  M  MELT FILES        extract an archive into its folder
  V  VIEW ARCHIVE      list an archive's contents
  X  MAKE SFX ARCHIVE  make a self-extracting archive (NAME.EXE)
  T  TEST ARCHIVE      check every member's CRC
  S  SETUP             where the archiver lives; delete originals after freezing
  E  EXIT              leave the program

At any prompt "-" goes back to the menu; Ctrl-C or Ctrl-Break ends the program.
Line entry: Left/Right, Home/End, Ctrl-Left/Ctrl-Right (words), Ins (insert mode),
Del, Backspace, Ctrl-End (delete to end), Esc (empty the line), Tab.

Configuration:
  KVOR.STP            settings file in the current folder: the archiver's command
                      prefix and the freeze verb, e.g. "C:\DOS\LHARC ","A "
  CORVANDELIX_MOUNTS  DOS drives as host folders, e.g. C:\=/;C:\DOS=/opt/dos;D:\=/mnt
                      (default: C:\ is /, C:\DOS is the bundled dos folder)
  COMSPEC             the command interpreter (default C:\DOS\COMMAND.COM)

Files:
  KVOR.STP in the current folder; the bundled dos folder beside the program
  (build/dos, or PREFIX/lib/corvandelix/dos when installed) with COMMAND.COM and LHARC.

Exit status:
  0    the menu's EXIT, a break (Ctrl-C), or the end of input
  2    a wrong option or a malformed CORVANDELIX_MOUNTS
  1-255 otherwise: the failure code that ended the program, named on standard error
       (for example 62 for a damaged settings file, 75 for a refused one)
)";
}

}  // namespace core
