// DOS paths over the host: canonical text, the walk from a mount's host folder one component
// at a time, the streaming directory search and free space.
#include "dosfs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "dosfs/cp437.h"
#include "dosfs/errno_codes.h"
#include "dosfs/folder_names.h"
#include "dosfs/short_names.h"
#include "dosfs/wildcard.h"
#include "ports/failure.h"

namespace dosfs {
namespace {

std::string JoinHost(const std::string& folder, std::string_view name) {
  // Sized once: a search joins a path for every entry it delivers.
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::vector<std::string> SplitDos(std::string_view canonical_path, std::size_t from) {
  std::vector<std::string> parts;
  std::string_view rest = canonical_path.substr(std::min(from, canonical_path.size()));
  while (!rest.empty()) {
    const auto sep = rest.find('\\');
    parts.emplace_back(rest.substr(0, sep));
    if (sep == std::string_view::npos) break;
    rest = rest.substr(sep + 1);
  }
  return parts;
}

// Opens the folder `name` of the folder open as `at` for looking names up in it. A folder that
// is missing, not a folder or out of reach raises 76 for `canonical`; running out of descriptors
// raises its own code.
detail::UniqueFd OpenFolder(int at, const std::string& name, const std::string& host_path,
                            const std::string& canonical) {
  detail::UniqueFd fd(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == EMFILE || errno == ENFILE)
      RaiseErrno(errno, host_path, ports::codes::kPathNotFound);
    ports::RaiseFailure(ports::codes::kPathNotFound, Cp437ToUtf8(canonical));
  }
  return fd;
}

// Whether `name` is in the folder open as `folder_fd` (one fstatat); a folder that may not be
// searched raises 75.
bool Present(int folder_fd, const std::string& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == EACCES) RaiseErrno(errno, JoinHost(folder, name), ports::codes::kAccessError);
  return false;
}

// Whether a component as typed may be taken as a host name: a wildcard makes it a pattern, and
// no host name holds a control character (a NUL would cut the name short).
bool IsHostText(std::string_view spelling) {
  return !spelling.empty() && spelling.find_first_of("*?") == std::string_view::npos &&
         std::none_of(spelling.begin(), spelling.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// The host name of the entry `dos_name` (upper case) in `folder` (open as `folder_fd`), typed
// as `spelling`: its upper-case spelling, its lower-case spelling, the spelling as typed (one
// system call each), else what the folder's names say; nullopt when there is none. A valid
// short name means its DOS name first; any other text names no DOS name, so it is first the host
// name typed, and only then a case twin of it. With `child`, a folder found by a spelling is
// opened in the same call (the common case of a walk); `child` stays empty for any other
// outcome.
std::optional<std::string> LookupChild(detail::FolderCaches& caches, int folder_fd,
                                       const std::string& folder, const std::string& dos_name,
                                       std::string_view spelling,
                                       detail::UniqueFd* child = nullptr) {
  const bool short_name = IsValidShortName(dos_name);
  if (short_name || IsHostText(spelling)) {
    const std::string upper = Cp437ToUtf8(dos_name);
    const std::string exact = Cp437ToUtf8(spelling);
    std::array<std::string, 3> spellings{upper, LowerAscii(upper), exact};
    if (!short_name) std::rotate(spellings.begin(), spellings.begin() + 2, spellings.end());
    for (auto next = spellings.begin(); next != spellings.end(); ++next) {
      const std::string& name = *next;
      if (std::find(spellings.begin(), next, name) != next) continue;  // tried already
      if (child != nullptr) {
        *child =
            detail::UniqueFd(::openat(folder_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (*child) return name;
        if (errno == ENOENT) continue;  // not there (a folder is open: no parent is missing)
      }
      if (Present(folder_fd, folder, name)) return name;
    }
  }
  detail::FolderNamer namer(caches, folder, folder_fd);
  return namer.hostName(dos_name);
}

// The parent DOS folder of a canonical path that is not a root, and its last component.
std::pair<std::string, std::string> SplitLast(const std::string& canonical) {
  const auto last = canonical.rfind('\\');
  return {canonical.substr(0, last == 2 ? 3 : last), canonical.substr(last + 1)};
}

// Copies, so a search never points into a table it may outlive.
std::vector<Mount> ChildMounts(const MountTable& mounts, const std::string& canonical) {
  std::vector<Mount> children;
  for (const Mount* mount : mounts.childMounts(canonical)) children.push_back(*mount);
  return children;
}

// The components of a path, lexically: empty ones and "." dropped, ".." taking back the one
// before it (never a host ".." followed). The views point into `path`.
std::vector<std::string_view> LexicalParts(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto sep = path.find_first_of(separators);
    const std::string_view part = path.substr(0, sep);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (sep == std::string_view::npos) break;
    path.remove_prefix(sep + 1);
  }
  return parts;
}

}  // namespace

bool IsAbsoluteDosPath(std::string_view dos_path) {
  return dos_path.size() >= 3 &&
         ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') ||
          (dos_path[0] >= 'a' && dos_path[0] <= 'z')) &&
         dos_path[1] == ':' && (dos_path[2] == '\\' || dos_path[2] == '/');
}

std::optional<Attributes> AttributesOf(std::uint32_t st_mode, std::string_view host_name) {
  Attributes attributes = 0;
  if (S_ISDIR(st_mode)) {
    attributes |= attr::kDirectory;
  } else if (S_ISREG(st_mode)) {
    attributes |= attr::kArchive;
  } else {
    return std::nullopt;
  }
  if (!host_name.empty() && host_name[0] == '.') attributes |= attr::kHidden;
  if ((st_mode & S_IWUSR) == 0) attributes |= attr::kReadOnly;
  return attributes;
}

// --- Search -------------------------------------------------------------------------------

class DirectorySearchState {
 public:
  DirectorySearchState(detail::FolderCaches& caches, std::string host_folder, bool at_root,
                       std::string template_11, Attributes mask, std::vector<Mount> child_mounts,
                       DIR* dir)
      : host_(std::move(host_folder)),
        atRoot_(at_root),
        template_(std::move(template_11)),
        matchesAll_(
            std::all_of(template_.begin(), template_.end(), [](char c) { return c == '?'; })),
        mask_(mask),
        mounts_(std::move(child_mounts)),
        dir_(dir),
        namer_(caches, host_, ::dirfd(dir_)) {
    namer_.namesEveryEntry();
    for (const Mount& mount : mounts_) {
      mountNames_.push_back(mount.dosFolder.substr(mount.dosFolder.rfind('\\') + 1));
    }
  }
  DirectorySearchState(const DirectorySearchState&) = delete;
  DirectorySearchState& operator=(const DirectorySearchState&) = delete;
  ~DirectorySearchState() { ::closedir(dir_); }

  std::optional<DirEntry> next() {
    while (step_ < 2) {
      const std::string name = step_ == 0 ? "." : "..";
      ++step_;
      if (!atRoot_ && (mask_ & attr::kDirectory) != 0 && MatchesTemplate(template_, name)) {
        return DirEntry{name, attr::kDirectory, host_, 0, 0};
      }
    }
    while (mountIndex_ < mounts_.size()) {
      const std::size_t i = mountIndex_++;
      if ((mask_ & attr::kDirectory) == 0 || !MatchesTemplate(template_, mountNames_[i])) continue;
      DirEntry entry{mountNames_[i], attr::kDirectory, mounts_[i].hostFolder, 0, 0};
      struct stat info {};
      if (::stat(entry.hostPath.c_str(), &info) == 0) {
        entry.attributes = AttributesOf(info.st_mode, "").value_or(attr::kDirectory);
        entry.modified = info.st_mtim.tv_sec;
      }
      return entry;
    }
    while (true) {
      errno = 0;
      const dirent* found = ::readdir(dir_);
      if (found == nullptr) {
        if (errno != 0) RaiseErrno(errno, host_, ports::codes::kDeviceIoError);
        return std::nullopt;
      }
      const std::string_view host_name = found->d_name;
      if (host_name == "." || host_name == "..") continue;
      std::string name = namer_.dosName(host_name);
      if (!matchesAll_ && !MatchesTemplate(template_, name)) continue;
      if (!mountNames_.empty() &&
          std::find(mountNames_.begin(), mountNames_.end(), name) != mountNames_.end()) {
        continue;
      }
      struct stat info {};
      if (::fstatat(::dirfd(dir_), found->d_name, &info, 0) != 0) {
        // Dangling links, link loops and entries removed meanwhile are not listed.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EACCES) continue;
        RaiseErrno(errno, JoinHost(host_, host_name), ports::codes::kDeviceIoError);
      }
      const auto attributes = AttributesOf(info.st_mode, host_name);
      if (!attributes) continue;
      constexpr Attributes kAskedFor = attr::kHidden | attr::kSystem | attr::kDirectory;
      if ((*attributes & kAskedFor & ~mask_) != 0) continue;
      return DirEntry{std::move(name), *attributes, JoinHost(host_, host_name),
                      S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0,
                      info.st_mtim.tv_sec};
    }
  }

 private:
  std::string host_;
  bool atRoot_;
  std::string template_;
  bool matchesAll_;  // "*.*": every name matches, so none is matched
  Attributes mask_;
  std::vector<Mount> mounts_;
  std::vector<std::string> mountNames_;
  DIR* dir_;
  detail::FolderNamer namer_;
  int step_ = 0;
  std::size_t mountIndex_ = 0;
};

DirectorySearch::DirectorySearch(std::unique_ptr<DirectorySearchState> state)
    : state_(std::move(state)) {}
DirectorySearch::DirectorySearch(DirectorySearch&&) noexcept = default;
DirectorySearch& DirectorySearch::operator=(DirectorySearch&&) noexcept = default;
DirectorySearch::~DirectorySearch() = default;

std::optional<DirEntry> DirectorySearch::next() {
  return state_->next();
}

// --- DosFileSystem ------------------------------------------------------------------------

DosFileSystem::DosFileSystem(MountTable mounts) : mounts_(std::move(mounts)) {
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    cwd = "/";
  } else {
    cwd.resize(cwd.find('\0'));
  }
  *this = DosFileSystem(std::move(mounts_), cwd);
}

DosFileSystem::DosFileSystem(MountTable mounts, const std::string& host_cwd)
    : DosFileSystem(std::move(mounts), host_cwd, detail::WallClockNow) {}

DosFileSystem::DosFileSystem(MountTable mounts, const std::string& host_cwd, WallClock clock)
    : mounts_(std::move(mounts)), names_(std::make_unique<detail::FolderCaches>(std::move(clock))) {
  if (const auto path = dosPath(host_cwd)) {
    currentDrive_ = (*path)[0];
    currentFolder_ = path->substr(3);
  } else if (!mounts_.entries().empty()) {
    // A working directory outside every mount: the first drive, at its root.
    currentDrive_ = mounts_.entries().front().drive();
  }
}

DosFileSystem::DosFileSystem(DosFileSystem&&) noexcept = default;
DosFileSystem& DosFileSystem::operator=(DosFileSystem&&) noexcept = default;
DosFileSystem::~DosFileSystem() = default;

DosFileSystem DosFileSystem::FromEnvironment() {
  return DosFileSystem(MountTable::FromEnvironment());
}

std::string DosFileSystem::currentFolder(char drive) const {
  if (!mounts_.hasDrive(drive)) {
    ports::RaiseFailure(ports::codes::kDeviceUnavailable,
                        std::string("drive ") + drive + ": does not exist");
  }
  return drive == currentDrive_ ? currentFolder_ : std::string();
}

std::string DosFileSystem::canonicalize(std::string_view dos_path) const {
  return UpperAscii(canonicalSpelling(dos_path));
}

std::string DosFileSystem::canonicalSpelling(std::string_view dos_path) const {
  char drive = currentDrive_;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    drive = dos_path[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
    dos_path.remove_prefix(2);
  }
  std::string text;
  if (dos_path.empty() || (dos_path[0] != '\\' && dos_path[0] != '/')) {
    text = currentFolder(drive);
    text.push_back('\\');
  }
  text += dos_path;
  const std::vector<std::string_view> parts = LexicalParts(text, "\\/");
  std::string canonical{drive, ':', '\\'};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) canonical.push_back('\\');
    canonical += parts[i];
  }
  return canonical;
}

namespace {

// Walks a canonical DOS path, spelled as typed, to its host path, one open folder to the next,
// so each component costs a lookup relative to its folder and no path is resolved from "/"
// again. A missing last component raises `missing_last`, a missing or non-folder component
// before it 76.
std::string Walk(detail::FolderCaches& caches, const MountTable& mounts,
                 const std::string& spelling, ports::FailureCode missing_last) {
  const std::string canonical = UpperAscii(spelling);
  const Mount* mount = mounts.findByDosPath(canonical);
  if (mount == nullptr) {
    ports::RaiseFailure(ports::codes::kDeviceUnavailable,
                        std::string("drive ") + canonical[0] + ": does not exist");
  }
  const std::vector<std::string> parts =
      SplitDos(spelling, mount->isRoot() ? 3 : mount->dosFolder.size() + 1);
  std::string host = mount->hostFolder;
  if (parts.empty()) return host;
  detail::UniqueFd folder(::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      ports::RaiseFailure(parts.size() == 1 ? missing_last : ports::codes::kPathNotFound,
                          Cp437ToUtf8(canonical));
    }
    RaiseErrno(err, host, ports::codes::kPathNotFound);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    detail::UniqueFd next;
    const auto child = LookupChild(caches, folder.get(), host, UpperAscii(parts[i]), parts[i],
                                   last ? nullptr : &next);
    if (!child) {
      ports::RaiseFailure(last ? missing_last : ports::codes::kPathNotFound,
                          Cp437ToUtf8(canonical));
    }
    host = JoinHost(host, *child);
    if (last) break;
    if (!next) next = OpenFolder(folder.get(), *child, host, canonical);
    folder = std::move(next);
  }
  return host;
}

}  // namespace

std::string DosFileSystem::resolve(std::string_view dos_path) const {
  return Walk(*names_, mounts_, canonicalSpelling(dos_path), ports::codes::kFileNotFound);
}

std::string DosFileSystem::resolveForCreate(std::string_view dos_path) const {
  const std::string spelling = canonicalSpelling(dos_path);
  if (spelling.size() == 3) return Walk(*names_, mounts_, spelling, ports::codes::kPathNotFound);
  const auto [parent, last] = SplitLast(spelling);
  const std::string host_parent = Walk(*names_, mounts_, parent, ports::codes::kPathNotFound);
  const detail::UniqueFd folder = OpenFolder(AT_FDCWD, host_parent, host_parent, parent);
  const std::string dos_name = UpperAscii(last);
  if (const auto child = LookupChild(*names_, folder.get(), host_parent, dos_name, last)) {
    return JoinHost(host_parent, *child);
  }
  return JoinHost(host_parent, Cp437ToUtf8(dos_name));
}

std::string DosFileSystem::dosName(const std::string& host_folder,
                                   const std::string& host_name) const {
  return detail::DosNameOf(*names_, host_folder, host_name);
}

std::optional<std::string> DosFileSystem::dosPath(std::string_view host_path) const {
  if (host_path.empty() || host_path[0] != '/') return std::nullopt;
  std::string normal;
  for (const std::string_view part : LexicalParts(host_path, "/")) {
    normal += '/';
    normal += part;
  }
  if (normal.empty()) normal = "/";
  const Mount* mount = mounts_.findByHostPath(normal);
  if (mount == nullptr) return std::nullopt;
  std::string dos = mount->dosFolder;
  std::string host = mount->hostFolder;
  // The components below the mount's host folder, each after its "/"; none for the folder itself
  // (the root mount "/" included).
  std::string_view tail = std::string_view(normal).substr(host.size() == 1 ? 0 : host.size());
  if (tail == "/") tail = {};
  while (!tail.empty()) {
    tail.remove_prefix(1);
    const auto sep = tail.find('/');
    const std::string part(tail.substr(0, sep));
    tail = sep == std::string_view::npos ? std::string_view() : tail.substr(sep);
    if (dos.back() != '\\') dos.push_back('\\');
    dos += dosName(host, part);
    host = JoinHost(host, part);
  }
  return dos;
}

DirectorySearch DosFileSystem::search(std::string_view dos_folder, std::string_view name_pattern,
                                      Attributes attributes) const {
  const std::string spelling = canonicalSpelling(dos_folder);
  const std::string canonical = UpperAscii(spelling);
  const std::string host = Walk(*names_, mounts_, spelling, ports::codes::kPathNotFound);
  DIR* dir = ::opendir(host.c_str());
  if (dir == nullptr) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) ports::RaiseFailure(ports::codes::kPathNotFound, host);
    RaiseErrno(err, host, ports::codes::kPathNotFound);
  }
  return DirectorySearch(std::make_unique<DirectorySearchState>(
      *names_, host, canonical.size() == 3, WildcardTemplate(name_pattern), attributes,
      ChildMounts(mounts_, canonical), dir));
}

DirectorySearch DosFileSystem::search(std::string_view dos_pattern, Attributes attributes) const {
  const std::string spelling = canonicalSpelling(dos_pattern);
  // The pattern's own last component, as typed: canonicalising would drop a trailing "\".
  const auto sep = dos_pattern.find_last_of("\\/:");
  const std::string_view name =
      sep == std::string_view::npos ? dos_pattern : dos_pattern.substr(sep + 1);
  if (name.empty() || name == "." || name == "..") {
    return search(spelling, "*.*", attributes);
  }
  return search(SplitLast(spelling).first, name, attributes);
}

std::uint64_t DosFileSystem::freeSpace(std::string_view dos_folder) const {
  const std::string host =
      Walk(*names_, mounts_, canonicalSpelling(dos_folder), ports::codes::kPathNotFound);
  struct statvfs info {};
  if (::statvfs(host.c_str(), &info) != 0) RaiseErrno(errno, host, ports::codes::kDeviceIoError);
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace dosfs
