// The settings file's layout: the item rules that turn its bytes into values, and the one
// line that Setup writes.
#include "settings/settings_file.h"

#include "ports/failure.h"
#include "settings/settings_file_io.h"

namespace settings {
namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kBlank = ' ';
constexpr std::string_view kBlankOrTab = " \t";
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfFile = '\x1a';

}  // namespace

ItemReader::ItemReader(std::string_view data) : data_(data.substr(0, data.find(kEndOfFile))) {}

std::string ItemReader::next() {
  skipBlanks();
  if (atEnd()) {
    ports::RaiseFailure(ports::codes::kInputPastEnd, "the settings file holds too few values");
  }
  if (data_[at_] == kQuote) {
    ++at_;
    return quotedItem();
  }
  return unquotedItem();
}

void ItemReader::skipBlanks() {
  while (!atEnd() && data_[at_] == kBlank) ++at_;
}

// "C:\DOS\LHARC " ,"A "  reads as C:\DOS\LHARC  (blank kept); the blank and comma behind
// the closing quote are consumed, and the next item starts at the second quote.
std::string ItemReader::quotedItem() {
  std::string value;
  while (!atEnd() && data_[at_] != kQuote) {
    if (data_[at_] != kNul) value.push_back(data_[at_]);
    ++at_;
  }
  if (!atEnd()) ++at_;  // the closing quote
  skipBlanks();
  if (atEnd()) return value;
  if (data_[at_] == kComma) {
    ++at_;
  } else if (data_[at_] == kCarriageReturn) {
    ++at_;
    if (!atEnd() && data_[at_] == kLineFeed) ++at_;
  }
  return value;
}

// Collects up to a comma or a CR; LF bytes (and a CR right behind one) and NULs drop out.
// Then the collected bytes are cut: leading blanks and tabs go; a quote there starts a value
// that runs to the next quote; otherwise trailing blanks go.
std::string ItemReader::unquotedItem() {
  std::string collected;
  bool after_line_feed = false;
  while (!atEnd()) {
    const char byte = data_[at_++];
    if (byte == kLineFeed) {
      after_line_feed = true;
      continue;
    }
    if (byte == kCarriageReturn && after_line_feed) {
      after_line_feed = false;
      continue;
    }
    after_line_feed = false;
    if (byte == kComma) break;
    if (byte == kCarriageReturn) {
      if (!atEnd() && data_[at_] == kLineFeed) ++at_;
      break;
    }
    if (byte != kNul) collected.push_back(byte);
  }
  std::string_view value(collected);
  const std::size_t first = value.find_first_not_of(kBlankOrTab);
  value = first == std::string_view::npos ? std::string_view{} : value.substr(first);
  if (!value.empty() && value.front() == kQuote) {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find(kQuote)));
  }
  const std::size_t last = value.find_last_not_of(kBlank);
  return std::string(last == std::string_view::npos ? std::string_view{}
                                                    : value.substr(0, last + 1));
}

std::string SettingsFileBytes(std::string_view archiverCommand, std::string_view compressVerb) {
  std::string bytes;
  bytes.reserve(archiverCommand.size() + compressVerb.size() + 7);
  bytes += kQuote;
  bytes += archiverCommand;
  bytes += kQuote;
  bytes += kComma;
  bytes += kQuote;
  bytes += compressVerb;
  bytes += kQuote;
  bytes += kCarriageReturn;
  bytes += kLineFeed;
  return bytes;
}

void LoadSettings(std::string& archiverCommand, std::string& compressVerb) {
  const std::string data = ReadSettingsFile();
  ItemReader reader(data);
  archiverCommand = reader.next();
  compressVerb = reader.next();
}

void SaveSettings(const std::string& archiverCommand, const std::string& compressVerb) {
  ReplaceSettingsFile(SettingsFileBytes(archiverCommand, compressVerb));
}

}  // namespace settings
