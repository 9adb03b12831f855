// Arguments to host paths, and the expansion of the files to add.
#include "host_paths.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>

#include "dosfs/errno_codes.h"
#include "ports/failure.h"

namespace lharc::cli {
namespace {

bool IsDosSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HasDrive(std::string_view word) {
  return word.size() >= 2 && word[1] == ':' &&
         ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

bool IsRelative(std::string_view word) {
  return !word.empty() && !HasDrive(word) && !IsDosSeparator(word[0]);
}

bool Exists(const std::string& host_path, struct stat* info = nullptr) {
  struct stat local {};
  return ::stat(host_path.c_str(), info != nullptr ? info : &local) == 0;
}

std::string BaseName(const std::string& host_path) {
  auto slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string WorkingFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) dosfs::RaiseErrno(errno, ".", ports::codes::kPathNotFound);
  return cwd.get();
}

// `host_path` relative to `folder` when it lies inside it, else empty.
std::string Inside(const std::string& host_path, const std::string& folder) {
  if (folder.empty()) return {};
  std::string prefix = folder.back() == '/' ? folder : folder + "/";
  if (host_path.compare(0, prefix.size(), prefix) != 0) return {};
  return host_path.substr(prefix.size());
}

std::string Absolute(const std::string& host_path, const std::string& cwd) {
  std::string path = !host_path.empty() && host_path[0] == '/' ? host_path : cwd + "/" + host_path;
  // Drop "./" components so prefixes compare as text.
  std::string clean;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") clean += "/" + part;
    start = end + 1;
  }
  return clean.empty() ? "/" : clean;
}

// One expansion in progress: where stored names are counted from, and what was found.
struct Collector {
  const Excluded* excluded;
  bool keepPaths;
  bool followLinks;
  std::string cwd;
  std::string baseHost;  // stored names count from here when the file lies inside it
  std::vector<FoundFile>* found;
  std::set<std::string> seenPaths;
  std::set<std::string> seenNames;

  // `relative`: the file's path below the pattern's own folder (for files outside the base).
  // A file `named` as it stands may be a FIFO or a device, which the add then refuses by name;
  // a wildcard or a walk finds plain files only, as a DOS listing shows them.
  bool add(const std::string& host_path, const std::string& relative, bool named = false,
           bool folder = false) {
    struct stat info {};
    // A link is packed as a link, as tar packs one, wherever it points.
    const bool link =
        !followLinks && ::lstat(host_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (!link && (!Exists(host_path, &info) || S_ISDIR(info.st_mode) != folder)) return false;
    if (!link && !named && !folder && !S_ISREG(info.st_mode)) return false;
    if (excluded->exists && info.st_dev == excluded->device && info.st_ino == excluded->inode) {
      return true;
    }
    std::string absolute = Absolute(host_path, cwd);
    if (absolute == Absolute(excluded->hostPath, cwd)) return true;
    std::string stored = BaseName(absolute);
    if (keepPaths) {
      std::string inside = Inside(absolute, baseHost);
      stored = inside.empty() ? relative : inside;
    }
    if (!seenPaths.insert(absolute).second || !seenNames.insert(stored).second) return true;
    found->push_back(FoundFile{host_path, stored, named, folder, link});
    return true;
  }

  // A folder named to add brings its whole tree under its own name, with or without /r and
  // /x, as every Unix archiver adds one: flat names would collide and lose where files were.
  bool walkNamedFolder(const std::function<bool()>& walk) {
    const bool keep = keepPaths;
    keepPaths = true;
    const bool any = walk();
    keepPaths = keep;
    return any;
  }

  // A folder named to add is stored itself, ahead of what it holds (as tar stores one), so
  // extraction gives back its mode and time and an empty one is not lost. One reached through a
  // link that is not followed stays out: its contents are stored under its name, as ever, and
  // a link member of that name would stand in their way.
  bool addNamedFolder(const std::string& host_path, const std::string& stored) {
    struct stat info {};
    if (stored.empty() ||
        (!followLinks && (::lstat(host_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))) {
      return false;
    }
    return add(host_path, stored, true, true);
  }

  // A folder a walk of every file enters is stored too, so an empty one comes back; a walk
  // for some files stores only them.
  void addFolder(const std::string& host_path, const std::string& relative,
                 const std::string& pattern) {
    if (keepPaths && (pattern == "*" || pattern == "*.*")) add(host_path, relative, false, true);
  }
};

// Host-form patterns: fnmatch on host names; hidden names only when named.
bool ExpandHost(Collector& out, const std::string& folder, const std::string& pattern,
                const std::string& relative_folder, bool recurse) {
  bool any = false;
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) dosfs::RaiseErrno(errno, folder, ports::codes::kPathNotFound);
  std::vector<std::string> subfolders;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    // Folders reached through links are not entered: a link loop would never end.
    if (recurse && S_ISDIR(info.st_mode) && name[0] != '.') subfolders.push_back(name);
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
      any = out.add(path, relative_folder + name) || any;
    }
  }
  dir.reset();
  for (const auto& name : subfolders) {
    std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    out.addFolder(path, relative_folder + name, pattern);
    any = ExpandHost(out, path, pattern, relative_folder + name + "/", true) || any;
  }
  return any;
}

// DOS-form patterns: the host DOS file system's search, so "*.*" and aliases match as listed.
// `dos_folder` is empty or ends in '\' or ':', ready for a name to follow.
bool ExpandDos(Collector& out, const dosfs::DosFileSystem& fs, const std::string& dos_folder,
               const std::string& pattern, const std::string& relative_folder, bool recurse) {
  bool any = false;
  auto files = fs.search(dos_folder + pattern, 0);
  while (auto entry = files.next()) {
    if ((entry->attributes & dosfs::attr::kDirectory) != 0) continue;
    any = out.add(entry->hostPath, relative_folder + BaseName(entry->hostPath)) || any;
  }
  if (!recurse) return any;
  auto folders = fs.search(dos_folder + "*.*", dosfs::attr::kDirectory);
  std::vector<dosfs::DirEntry> subfolders;
  while (auto entry = folders.next()) {
    if ((entry->attributes & dosfs::attr::kDirectory) == 0) continue;
    if (entry->name == "." || entry->name == "..") continue;
    // Folders reached through links are not entered: a link loop would never end.
    struct stat info {};
    if (::lstat(entry->hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    subfolders.push_back(*entry);
  }
  for (const auto& sub : subfolders) {
    out.addFolder(sub.hostPath, relative_folder + BaseName(sub.hostPath), pattern);
    any = ExpandDos(out, fs, dos_folder + sub.name + "\\", pattern,
                    relative_folder + BaseName(sub.hostPath) + "/", true) ||
          any;
  }
  return any;
}

// "C:\DATA\*.TXT" to ("C:\DATA\", "*.TXT"); "*.TXT" to ("", "*.TXT"); "C:*.*" to ("C:", "*.*").
std::pair<std::string, std::string> SplitDos(const std::string& word) {
  auto cut = word.find_last_of("\\/");
  if (cut == std::string::npos && HasDrive(word)) cut = 1;
  if (cut == std::string::npos) return {std::string(), word};
  return {word.substr(0, cut + 1), word.substr(cut + 1)};
}

}  // namespace

HostPaths::HostPaths(dosfs::DosFileSystem fs) : fs_(std::move(fs)) {}

bool HostPaths::IsHostForm(std::string_view word) {
  return word.find('/') != std::string_view::npos && word.find('\\') == std::string_view::npos &&
         !HasDrive(word);
}

bool HostPaths::IsBareName(std::string_view word) {
  return word.find_first_of("/\\") == std::string_view::npos && !HasDrive(word);
}

std::string HostPaths::existing(std::string_view word) const {
  std::string text(word);
  if (IsHostForm(word)) {
    if (!Exists(text)) dosfs::RaiseErrno(errno, text, ports::codes::kFileNotFound);
    return text;
  }
  if (IsBareName(word) && Exists(text)) return text;
  return fs_.resolve(word);
}

std::string HostPaths::forCreate(std::string_view word) const {
  std::string text(word);
  if (IsHostForm(word)) return text;
  if (IsBareName(word)) {
    if (Exists(text)) return text;
    try {
      return fs_.resolve(word);
    } catch (const ports::Failure&) {
      return text;
    }
  }
  return fs_.resolveForCreate(word);
}

std::string HostPaths::inFolderForCreate(std::string_view folder_word,
                                         std::string_view name) const {
  std::string folder(folder_word);
  if (IsHostForm(folder)) {
    if (folder.back() != '/') folder += '/';
    return folder + std::string(name);
  }
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') {
    folder += '\\';
  }
  return fs_.resolveForCreate(folder + std::string(name));
}

std::string HostPaths::archiveForUpdate(std::string_view word) const {
  std::string named = WithArchiveExtension(word);
  try {
    return existing(named);
  } catch (const ports::Failure&) {
  }
  if (IsHostForm(named) && named != word) {
    std::string lower = std::string(word) + ".lzh";
    if (Exists(lower)) return lower;
  }
  return forCreate(named);
}

std::string HostPaths::archiveExisting(std::string_view word) const {
  std::string named = WithArchiveExtension(word);
  if (IsHostForm(named) && named != word) {
    std::string lower = std::string(word) + ".lzh";
    if (!Exists(named) && Exists(lower)) return lower;
  }
  return existing(named);
}

std::vector<FoundFile> HostPaths::expand(const std::vector<std::string>& patterns,
                                         const std::string* folder_word, bool keep_paths,
                                         bool recurse, bool follow_links, const Excluded& excluded,
                                         std::vector<std::string>& unmatched) const {
  std::vector<FoundFile> found;
  Collector out{&excluded, keep_paths, follow_links, WorkingFolder(), {}, &found, {}, {}};
  std::vector<std::string> words = patterns;
  if (words.empty())
    words.push_back(folder_word != nullptr && IsHostForm(*folder_word) ? "*" : "*.*");
  for (const auto& pattern : words) {
    std::string word = pattern;
    if (folder_word != nullptr && IsRelative(pattern)) {
      word = *folder_word + pattern;
    }
    // Stored names count from the base folder, else from the working folder for a relative
    // pattern, else from the pattern's own folder.
    if (folder_word != nullptr) {
      out.baseHost = Absolute(existing(*folder_word), out.cwd);
    } else {
      out.baseHost = IsRelative(pattern) ? out.cwd : std::string();
    }
    bool any = false;
    if (IsHostForm(word) || (IsBareName(word) && !HasWildcard(word) && Exists(word))) {
      auto slash = word.find_last_of('/');
      std::string folder = slash == std::string::npos ? "." : word.substr(0, slash);
      if (folder.empty()) folder = "/";
      std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
      struct stat info {};
      if (HasWildcard(name)) {
        any = ExpandHost(out, folder, name, "", recurse);
      } else if (Exists(word, &info) && S_ISDIR(info.st_mode)) {
        const std::string top = BaseName(Absolute(word, out.cwd));
        any = out.walkNamedFolder([&] {
          const bool itself = out.addNamedFolder(word, top);
          return ExpandHost(out, word, "*", top + "/", true) || itself;
        });
      } else {
        any = out.add(word, name, true);
      }
    } else {
      auto [dos_folder, name] = SplitDos(word);
      if (HasWildcard(name) || name.empty()) {
        any = ExpandDos(out, fs_, dos_folder, name.empty() ? "*.*" : name, "", recurse);
      } else {
        std::string host;
        try {
          host = fs_.resolve(word);
        } catch (const ports::Failure& failure) {
          if (failure.code() != ports::codes::kFileNotFound) throw;
        }
        struct stat info {};
        if (!host.empty() && Exists(host, &info) && S_ISDIR(info.st_mode)) {
          any = out.walkNamedFolder([&] {
            const bool itself = out.addNamedFolder(host, BaseName(host));
            return ExpandDos(out, fs_, word + "\\", "*.*", BaseName(host) + "/", true) || itself;
          });
        } else if (!host.empty()) {
          any = out.add(host, BaseName(host), true);
        }
      }
    }
    if (!any) unmatched.push_back(pattern);
  }
  return found;
}

std::string HostPaths::FollowLinks(const std::string& host_path, const std::string& shown) {
  std::string path = host_path;
  bool all_ours = true;
  // As many links as the kernel follows in one look-up.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT && hop > 0 && !all_ours) {
        ports::RaiseFailure(ports::codes::kAccessError,
                            shown + ": a link to a missing file, made by another user");
      }
      return path;
    }
    if (!S_ISLNK(info.st_mode)) return path;
    all_ours = all_ours && info.st_uid == ::geteuid();
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) dosfs::RaiseErrno(errno, path, ports::codes::kAccessError);
    if (static_cast<std::size_t>(length) == sizeof target) {
      dosfs::RaiseErrno(ENAMETOOLONG, path, ports::codes::kAccessError);
    }
    const std::string next(target, static_cast<std::size_t>(length));
    const auto slash = path.find_last_of('/');
    if ((!next.empty() && next.front() == '/') || slash == std::string::npos) {
      path = next;
    } else {
      path = path.substr(0, slash + 1) + next;
    }
  }
  dosfs::RaiseErrno(ELOOP, host_path, ports::codes::kAccessError);
}

std::string WithArchiveExtension(std::string_view word) {
  std::string text(word);
  auto cut = text.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? text : text.substr(cut + 1);
  if (last.find('.') == std::string::npos || last == "." || last == "..") text += ".LZH";
  return text;
}

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

}  // namespace lharc::cli
