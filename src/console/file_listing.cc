// The file listing: normalising the pattern, the header, the cells and the free-space line.
#include "console/file_listing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ports/failure.h"

namespace console {
namespace {

constexpr int kCellWidth = 18;
constexpr int kLineWidth = 80;
constexpr std::string_view kRefused = "\"+,:;<=>[]|";
constexpr std::array kDeviceFaults{
    ports::codes::kDiskNotReady,     ports::codes::kDiskMediaError,
    ports::codes::kPermissionDenied, ports::codes::kDeviceUnavailable,
    ports::codes::kDeviceIoError,    ports::codes::kDeviceFault};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

[[noreturn]] void BadName(std::string why) {
  ports::RaiseFailure(ports::codes::kBadFileName, std::move(why));
}

bool IsDeviceFault(ports::FailureCode code) {
  return std::find(kDeviceFaults.begin(), kDeviceFaults.end(), code) != kDeviceFaults.end();
}

// One component copied into short-name form; the text has passed the character checks.
std::string ShortForm(std::string_view component) {
  if (component.size() > 1 && component[0] == '.') BadName("a name may not begin with a dot");
  std::string out;
  bool in_extension = false;
  int extension_length = 0;
  int name_length = 0;
  for (const char c : component) {
    if (c == '.') {
      if (in_extension) BadName("a name holds one dot at most");
      in_extension = true;
      out.push_back('.');
    } else if (!in_extension) {
      if (name_length == 8) {
        // A ninth character starts the extension.
        in_extension = true;
        out.push_back('.');
        out.push_back(c);
        extension_length = 1;
      } else {
        out.push_back(c);
        ++name_length;
      }
    } else if (extension_length < 3) {
      out.push_back(c);
      ++extension_length;
    }
  }
  return out;
}

}  // namespace

std::string NormaliseListPattern(std::string_view pattern, char current_drive,
                                 const std::function<std::string(char)>& current_folder) {
  char drive = current_drive;
  if (pattern.size() >= 2 && pattern[1] == ':') {
    drive = pattern[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
    pattern.remove_prefix(2);
  }
  // The path after "D:", always starting at the root: the current folder comes first when the
  // pattern is relative.
  std::string path;
  if (pattern.empty() || !IsSeparator(pattern[0])) {
    path = "\\" + current_folder(drive);
    if (path.back() != '\\') path.push_back('\\');
  }
  for (const char c : pattern) {
    if (static_cast<unsigned char>(c) < 32) BadName("a control character");
    if (kRefused.find(c) != std::string_view::npos) BadName(std::string("the character ") + c);
    path.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  }

  std::vector<std::string> components;
  std::string_view rest = std::string_view(path).substr(1);
  while (true) {
    const auto sep = std::find_if(rest.begin(), rest.end(), IsSeparator);
    const std::string_view component(rest.data(), static_cast<std::size_t>(sep - rest.begin()));
    const bool last = sep == rest.end();
    if (component == "." || component == "..") {
      if (component == "..") {
        if (components.empty()) BadName("\"..\" above the root");
        components.pop_back();
      }
      // Removed as the last component, it leaves the folder itself: the pattern ends in "\".
      if (last) components.emplace_back();
    } else {
      components.push_back(ShortForm(component));
    }
    if (last) break;
    rest.remove_prefix(component.size() + 1);
  }

  std::string normal{drive, ':'};
  for (const auto& component : components) normal += "\\" + component;
  if (components.empty()) normal.push_back('\\');
  if (normal.size() > kPatternLimit) BadName("the pattern is longer than 129 characters");
  return normal;
}

std::string NormaliseListPattern(std::string_view pattern, const dosfs::DosFileSystem& fs) {
  return NormaliseListPattern(pattern, fs.currentDrive(),
                              [&fs](char drive) { return fs.currentFolder(drive); });
}

std::string ListingCell(const dosfs::DirEntry& entry) {
  std::string base;
  std::string extension;
  if (entry.name == "." || entry.name == "..") {
    extension = entry.name;
  } else {
    const auto dot = entry.name.find('.');
    base = entry.name.substr(0, dot);
    if (dot != std::string::npos) extension = entry.name.substr(dot);
  }
  base.resize(8, ' ');
  extension.resize(4, ' ');
  const bool plain_folder = entry.attributes == dosfs::attr::kDirectory;
  return base + extension + (plain_folder ? "<DIR> " : "      ");
}

void ListFiles(TextScreen& screen, const dosfs::DosFileSystem& fs, std::string_view pattern) {
  std::string normal = NormaliseListPattern(pattern, fs);
  const char drive = normal[0];
  screen.putText(std::string{drive, ':', '\\'} + fs.currentFolder(drive));
  screen.newLine();
  if (normal.back() == '\\') normal += "*.*";

  // Before the first entry any failure but a device fault is "file not found"; after it, such
  // a failure just ends the listing.
  std::optional<dosfs::DirectorySearch> search;
  std::optional<dosfs::DirEntry> entry;
  try {
    search.emplace(fs.search(normal, dosfs::attr::kDirectory));
    entry = search->next();
  } catch (const ports::Failure& failure) {
    if (IsDeviceFault(failure.code())) throw;
    ports::RaiseFailure(ports::codes::kFileNotFound, failure.reason());
  }
  if (!entry) ports::RaiseFailure(ports::codes::kFileNotFound, "no match for " + normal);
  while (entry) {
    screen.putText(ListingCell(*entry));
    if (screen.cursorColumn() - 1 + kCellWidth >= kLineWidth) screen.newLine();
    try {
      entry = search->next();
    } catch (const ports::Failure& failure) {
      if (IsDeviceFault(failure.code())) throw;
      entry.reset();
    }
  }
  screen.newLine();

  const std::string folder = normal.substr(0, normal.rfind('\\') + 1);
  screen.printText(" " + std::to_string(fs.freeSpace(folder)) + " ", false);
  screen.putText("Bytes free");
  screen.newLine();
}

}  // namespace console
