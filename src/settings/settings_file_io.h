// The settings file on disk: reading it (its first 64 KiB) after the
// checks that refuse a planted file, and replacing it safely, through the host library.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The bytes of the settings file up to (not including) its first Ctrl-Z, of its first 64 KiB.
std::string ReadSettingsFile();

// Puts `bytes` in place of the settings file: a temporary file in the same folder is
// written, flushed to disk and renamed over it, so a failure leaves the old file as it was.
void ReplaceSettingsFile(std::string_view bytes);

}  // namespace settings
