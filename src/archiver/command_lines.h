// The archiver's command words and the command lines the menu operations hand to the command
// interpreter. F is a folder prefix ending in "\"; names are used as typed.
#pragma once

#include <string>
#include <string_view>

namespace archiver {

// Freeze: prefix + compressVerb ("A " or "M ") + archive + " " + file.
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

// The command line of archive command `form` for folder prefix `folder` and archive `name`.
std::string ArchiveCommandLine(const CommandForm& form, std::string_view archiverCommand,
                               std::string_view folder, std::string_view name);

}  // namespace archiver
