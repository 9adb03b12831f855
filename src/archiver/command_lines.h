// The archiver's command words and the command lines the menu operations hand to the command
// interpreter. F is a folder prefix ending in "\"; names are used as typed.
#pragma once

#include <string>
#include <string_view>

namespace archiver {

// Freeze: prefix + compressVerb ("A " or "M ") + archive + " " + file.
std::string FreezeCommand(std::string_view archiverCommand, std::string_view compressVerb,
                          std::string_view archive, std::string_view file);

enum class ArchiveCommand { View, Melt, MakeSfx, Test };

// The command line of one archive command for folder prefix `folder` and archive `name`.
std::string ArchiveCommandLine(ArchiveCommand command, std::string_view archiverCommand,
                               std::string_view folder, std::string_view name);

}  // namespace archiver
