// The archiver's command words and the command lines the menu operations hand to the command
// interpreter. F is a folder prefix ending in "\"; a file or folder argument that holds a blank
// is put in double quotes, so the interpreter keeps it one word.
#pragma once

#include <string>
#include <string_view>

namespace archiver {

// A name or folder as typed at a prompt, made ready to join and quote: no DOS name or path
// holds a double quote, and the interpreter takes every one off, so the name is the text
// between them (My" "Dir is My Dir; line entry itself takes off a pair around the whole line).
std::string TypedName(std::string_view typed);

// One file or folder argument of a command line: in double quotes when it holds a blank.
std::string Argument(std::string_view path);

// Freeze: prefix + compressVerb ("A " or "M ") + archive + " " + file, the paths as arguments.
std::string FreezeCommand(std::string_view archiverCommand, std::string_view compressVerb,
                          std::string_view archive, std::string_view file);

// An archive command: its word and where the folder goes.
struct CommandForm {
  const char* word = "";              // letters in the case the archiver is given them
  bool folderAsLastArgument = false;  // the command names the folder to work in
};

inline constexpr CommandForm kList{.word = "L "};
inline constexpr CommandForm kExtract{.word = "E ", .folderAsLastArgument = true};
inline constexpr CommandForm kSelfExtracting{.word = "s /x ", .folderAsLastArgument = true};
inline constexpr CommandForm kTest{.word = "T "};

// The command line of archive command `form` for folder prefix `folder` and archive `name` (a
// name as TypedName gives it), the paths as arguments.
std::string ArchiveCommandLine(const CommandForm& form, std::string_view archiverCommand,
                               std::string_view folder, std::string_view name);

}  // namespace archiver
