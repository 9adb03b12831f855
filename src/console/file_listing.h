// The file listing: the entries of a folder that match a pattern, four 18-column cells a line,
// under a header naming the drive's current folder, followed by the free space.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "dosfs/file_system.h"

namespace console {

// Longest normalised pattern.
inline constexpr std::size_t kPatternLimit = 129;

// The pattern in normalised form ("data\*.lzh" -> "C:\WORK\DATA\*.LZH"): drive, current folder,
// upper case, "." and ".." removed, each component cut into short-name form. Raises 64 for a
// refused character, a control character, a bad dot form, ".." above the root or a result over
// 129 characters; `current_folder(drive)` raises 68 for a drive that does not exist.
std::string NormaliseListPattern(std::string_view pattern, char current_drive,
                                 const std::function<std::string(char)>& current_folder);
// As above with the file system's current drive and folders.
std::string NormaliseListPattern(std::string_view pattern, const dosfs::DosFileSystem& fs);

// The 18-column cell of one entry: name 8, extension 4, "<DIR> " or six blanks.
std::string ListingCell(const dosfs::DirEntry& entry);

// Prints the listing of `pattern` at the cursor. Raises 64 or 68 before printing anything,
// 53 after the header when nothing matches or the folder cannot be searched, and a device
// fault's code whenever one happens.
void ListFiles(TextScreen& screen, const dosfs::DosFileSystem& fs, std::string_view pattern);
inline void ListFiles(Console& console, const dosfs::DosFileSystem& fs, std::string_view pattern) {
  ListFiles(console.screen, fs, pattern);
}

}  // namespace console
