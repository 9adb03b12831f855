// The settings file KVOR.STP in the current folder: the archiver command and the compress
// verb, one line of two quoted values. Read at every start, written only by Setup.
#pragma once

#include <string>
#include <string_view>

namespace settings {

// The bare name, looked up in the current folder at each call.
inline constexpr const char* kSettingsFileName = "KVOR.STP";

// Reads the file; stores the first value in `archiverCommand` as soon as it is read, then
// the second in `compressVerb`. Raises ports::Failure (53 missing, 62 too few items, 75
// refused, including a file another user could have planted, ...).
void LoadSettings(std::string& archiverCommand, std::string& compressVerb);

// Replaces the file with the two values. The old file stays exactly as it was when this
// raises (61 disk full, 75 read-only or refused, 76, 67, ...).
void SaveSettings(const std::string& archiverCommand, const std::string& compressVerb);

// The bytes SaveSettings writes: quote, value, quote, comma, quote, value, quote, CR LF.
std::string SettingsFileBytes(std::string_view archiverCommand, std::string_view compressVerb);

// Reads the items of a settings file's bytes one at a time. The data ends at its last byte
// or at the first Ctrl-Z (0x1A).
class ItemReader {
 public:
  explicit ItemReader(std::string_view data);
  // The next item; raises 62 when the data ends before the item's first non-blank byte.
  std::string next();

 private:
  bool atEnd() const { return at_ >= data_.size(); }
  void skipBlanks();
  std::string quotedItem();
  std::string unquotedItem();

  std::string_view data_;
  std::size_t at_ = 0;
};

}  // namespace settings
