// The mount table: parsing CORVANDELIX_MOUNTS strictly, longest-prefix lookups, the bundled
// dos folder.
#include "dosfs/mounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "dosfs/cp437.h"
#include "dosfs/short_names.h"

namespace dosfs {
namespace {

[[noreturn]] void Malformed(std::string_view entry, const std::string& why) {
  throw ConfigurationError(std::string(kMountsVariable) + ": malformed entry \"" +
                           std::string(entry) + "\": " + why);
}

// "c:\dos\" or "C:/DOS" becomes "C:\DOS"; every component must be a valid short name.
std::string CanonicalDosFolder(std::string_view text, std::string_view entry) {
  if (text.size() < 3 || text[1] != ':' || (text[2] != '\\' && text[2] != '/')) {
    Malformed(entry, "the DOS folder must start with a drive letter, a colon and a backslash");
  }
  const char letter = text[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    Malformed(entry, "the drive must be a letter A to Z");
  }
  std::string folder;
  folder.push_back(static_cast<char>(letter & ~0x20));
  folder += ":\\";
  std::string_view rest = text.substr(3);
  while (!rest.empty()) {
    const auto sep = rest.find_first_of("\\/");
    const std::string_view component = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (component.empty()) {
      if (rest.empty()) break;
      Malformed(entry, "the DOS folder has an empty component");
    }
    const auto name = NaturalName(component);
    if (!name) {
      Malformed(entry, "\"" + std::string(component) + "\" is not a DOS 8.3 folder name");
    }
    if (folder.size() > 3) folder.push_back('\\');
    folder += *name;
  }
  return folder;
}

std::string CanonicalHostFolder(std::string_view text, std::string_view entry) {
  if (text.empty() || text[0] != '/') Malformed(entry, "the host folder must be an absolute path");
  std::string folder(text);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Whether `path` is `folder` or lies inside it; `sep` is the separator after the folder.
bool Holds(std::string_view folder, std::string_view path, char sep) {
  if (path.substr(0, folder.size()) != folder) return false;
  if (path.size() == folder.size()) return true;
  return folder.back() == sep || path[folder.size()] == sep;
}

}  // namespace

MountTable::MountTable(std::vector<Mount> mounts) : mounts_(std::move(mounts)) {
  std::set<std::string> seen;
  for (auto& mount : mounts_) {
    const std::string entry = mount.dosFolder + "=" + mount.hostFolder;
    mount.dosFolder = CanonicalDosFolder(Cp437ToUtf8(mount.dosFolder), entry);
    mount.hostFolder = CanonicalHostFolder(mount.hostFolder, entry);
    if (!seen.insert(mount.dosFolder).second) Malformed(entry, "the DOS folder is mounted twice");
  }
  for (const auto& mount : mounts_) {
    if (!seen.count(mount.dosFolder.substr(0, 3))) {
      Malformed(mount.dosFolder + "=" + mount.hostFolder,
                std::string("drive ") + mount.drive() + ": has no mount for its root");
    }
  }
}

MountTable MountTable::Default(const std::string& dos_folder) {
  return MountTable({Mount{"C:\\", "/"}, Mount{"C:\\DOS", dos_folder}});
}

MountTable MountTable::Parse(std::string_view text) {
  if (text.empty()) throw ConfigurationError(std::string(kMountsVariable) + " is empty");
  std::vector<Mount> mounts;
  while (true) {
    const auto semicolon = text.find(';');
    const std::string_view entry = text.substr(0, semicolon);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) Malformed(entry, "expected DOSFOLDER=HOSTFOLDER");
    const std::string_view dos_text = entry.substr(0, equals);
    // The DOS folder is checked as code page 437, the variable being UTF-8.
    mounts.push_back(Mount{CanonicalDosFolder(dos_text, entry),
                           CanonicalHostFolder(entry.substr(equals + 1), entry)});
    if (semicolon == std::string_view::npos) break;
    text = text.substr(semicolon + 1);
  }
  return MountTable(std::move(mounts));
}

MountTable MountTable::FromEnvironment() {
  const char* value = std::getenv(kMountsVariable);
  if (value != nullptr) return Parse(value);
  return Default(FindBundledDosFolder());
}

std::string MountTable::format() const {
  std::string text;
  for (const auto& mount : mounts_) {
    if (!text.empty()) text.push_back(';');
    text += Cp437ToUtf8(mount.dosFolder) + "=" + mount.hostFolder;
  }
  return text;
}

bool MountTable::hasDrive(char drive) const {
  return std::any_of(mounts_.begin(), mounts_.end(),
                     [drive](const Mount& m) { return m.drive() == drive; });
}

// The mount whose folder (its DOS or its host side) holds `path` and is the longest.
const Mount* MountTable::longestHolding(std::string Mount::*folder, std::string_view path,
                                        char separator) const {
  const Mount* best = nullptr;
  for (const auto& mount : mounts_) {
    if (Holds(mount.*folder, path, separator) &&
        (best == nullptr || (mount.*folder).size() > (best->*folder).size())) {
      best = &mount;
    }
  }
  return best;
}

const Mount* MountTable::findByDosPath(std::string_view canonical_dos_path) const {
  return longestHolding(&Mount::dosFolder, canonical_dos_path, '\\');
}

const Mount* MountTable::findByHostPath(std::string_view host_path) const {
  return longestHolding(&Mount::hostFolder, host_path, '/');
}

std::vector<const Mount*> MountTable::childMounts(std::string_view canonical_dos_folder) const {
  std::vector<const Mount*> children;
  for (const auto& mount : mounts_) {
    if (mount.isRoot() || !Holds(canonical_dos_folder, mount.dosFolder, '\\')) continue;
    const auto last = mount.dosFolder.rfind('\\');
    const std::size_t parent_size = last == 2 ? 3 : last;
    if (parent_size == canonical_dos_folder.size()) children.push_back(&mount);
  }
  return children;
}

std::string FindBundledDosFolder() {
  std::string exe(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (length <= 0) return "/usr/lib/corvandelix/dos";
  exe.resize(static_cast<std::size_t>(length));
  const std::string dir = exe.substr(0, exe.rfind('/'));
  const std::string dir_name = dir.substr(dir.rfind('/') + 1);
  if (dir_name == "dos") return dir.empty() ? "/" : dir;
  struct stat info {};
  const std::string beside = dir + "/dos";
  if (::stat(beside.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return beside;
  const std::string prefix = dir.substr(0, dir.rfind('/'));
  return prefix + "/lib/corvandelix/dos";
}

}  // namespace dosfs
