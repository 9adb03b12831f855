// Naming a folder's entries without reading the whole folder in the common cases: an exact
// upper-case spelling always keeps its name, an all-lower-case one unless its upper-case twin
// exists (one fstatat), and any other name keeps its first name unless the folder's one-pass
// summary shows its first name shared (4 bytes an entry while it is made). Only looking up a
// DOS name that neither spelling finds builds the folder's full index.
#include "dosfs/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <map>
#include <unordered_map>
#include <vector>

#include "dosfs/short_names.h"

namespace dosfs::detail {

struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FolderStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// Hashing that lets a map keyed by std::string be asked with a std::string_view, so naming an
// entry copies no host name.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};
using NameMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

struct FolderCache {
  FolderStamp stamp;
  // Names of the entries that compete for a name (case twins, equal aliases); every other
  // entry holds its first name.
  bool summarised = false;
  NameMap contested;
  // DOS names to host names given out one at a time (a host path turned into a DOS path), so
  // walking that path back reads no folder; bounded by kKnownNames.
  std::unordered_map<std::string, std::string> known;
  // The whole folder, built when a DOS name is looked up that neither spelling finds.
  bool indexed = false;
  std::unordered_map<std::string, std::string> dosToHost;
  NameMap hostToDos;
};

namespace {

// Folders remembered per file system; enough for a session's working set, small enough to forget.
constexpr std::size_t kCachedFolders = 32;
// File times tick coarsely (a kernel clock tick), so a folder changed this recently may change
// again without its times moving: what was learnt about it is used once and not kept.
constexpr long kRacyWindowNs = 1'000'000'000;
// Names kept per folder for look-ups: a session's handful, never a folder's worth.
constexpr std::size_t kKnownNames = 64;

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool IsRacy(const FolderStamp& stamp, std::int64_t now) {
  return now - std::max(Nanoseconds(stamp.mtime), Nanoseconds(stamp.ctime)) < kRacyWindowNs;
}

// Calls `visit` with every name of the folder but "." and ".." until it returns false; false
// when the folder cannot be read. Straight from getdents64 into a buffer on the stack: a DIR
// stream would cost three more system calls a pass and a copy of every name.
template <typename Visit>
bool ForEachName(int folder_fd, Visit visit) {
  const UniqueFd fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  alignas(dirent64) std::array<char, 32768> buffer;
  while (true) {
    const ssize_t got = ::getdents64(fd.get(), buffer.data(), buffer.size());
    if (got <= 0) return true;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!visit(name)) return true;
    }
  }
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool HasAscii(std::string_view s, char from, char to) {
  return std::any_of(s.begin(), s.end(), [=](char c) { return c >= from && c <= to; });
}

}  // namespace

std::int64_t WallClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

FolderCaches::FolderCaches(std::function<std::int64_t()> now) : now_(std::move(now)) {}
FolderCaches::~FolderCaches() = default;

std::shared_ptr<FolderCache> FolderCaches::use(const std::string& folder, int fd, bool& kept) {
  struct stat info {};
  ::fstat(fd, &info);
  const FolderStamp stamp{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim};
  const auto it = folders_.find(folder);
  if (it != folders_.end() && it->second->stamp == stamp) {
    kept = true;
    return it->second;
  }
  auto cache = std::make_shared<FolderCache>();
  cache->stamp = stamp;
  if (it != folders_.end()) folders_.erase(it);
  kept = !IsRacy(stamp, now_());
  if (!kept) return cache;
  if (folders_.size() >= kCachedFolders) folders_.erase(folders_.begin());
  folders_.emplace(folder, cache);
  return cache;
}

std::string DosNameOf(FolderCaches& caches, const std::string& host_folder,
                      std::string_view host_name) {
  auto natural = NaturalName(host_name);
  if (natural && !HasAscii(host_name, 'a', 'z')) return std::move(*natural);
  if (natural && !HasAscii(host_name, 'A', 'Z')) {
    // As the namer's twin probe, by path: no upper-case twin, or the same entry under both
    // spellings (a case-insensitive folder), keeps the natural name.
    const std::string folder = host_folder.back() == '/' ? host_folder : host_folder + "/";
    const std::string upper = folder + UpperAscii(host_name);
    struct stat twin {};
    if (::lstat(upper.c_str(), &twin) != 0) return std::move(*natural);
    const std::string self_path = folder + std::string(host_name);
    struct stat self {};
    if (::lstat(self_path.c_str(), &self) == 0 && self.st_ino == twin.st_ino &&
        self.st_dev == twin.st_dev) {
      return std::move(*natural);
    }
  }
  FolderNamer namer(caches, host_folder);
  return namer.dosName(host_name, true);
}

std::string FirstName(std::string_view host_name) {
  if (auto natural = NaturalName(host_name)) return *natural;
  return HashedAlias(host_name);
}

FolderNamer::FolderNamer(FolderCaches& caches, std::string host_folder)
    : folder_(std::move(host_folder)) {
  owned_ = UniqueFd(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!owned_) {
    openErrno_ = errno;
    cache_ = std::make_shared<FolderCache>();
    return;
  }
  fd_ = owned_.get();
  cache_ = caches.use(folder_, fd_, kept_);
}

FolderNamer::FolderNamer(FolderCaches& caches, std::string host_folder, int folder_fd)
    : folder_(std::move(host_folder)), fd_(folder_fd), cache_(caches.use(folder_, fd_, kept_)) {}

FolderNamer::FolderNamer(FolderNamer&&) noexcept = default;
FolderNamer::~FolderNamer() = default;

std::string FolderNamer::dosName(std::string_view host_name, bool remember) {
  if (cache_->indexed) {
    const auto it = cache_->hostToDos.find(host_name);
    if (it != cache_->hostToDos.end()) return it->second;
  }
  auto natural = NaturalName(host_name);
  if (natural && !HasAscii(host_name, 'a', 'z')) return std::move(*natural);
  if (!opened()) return natural ? std::move(*natural) : HashedAlias(host_name);
  if (!cache_->summarised && natural && !HasAscii(host_name, 'A', 'Z') &&
      twinProbes_ < kTwinProbes) {
    ++twinProbes_;
    // Only the exact upper-case spelling can take the name from an all-lower-case one.
    const std::string upper = UpperAscii(host_name);
    struct stat twin {};
    if (::fstatat(fd_, upper.c_str(), &twin, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::move(*natural);
    }
    const std::string self_name(host_name);
    struct stat self {};
    if (::fstatat(fd_, self_name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0 &&
        self.st_ino == twin.st_ino && self.st_dev == twin.st_dev) {
      return std::move(*natural);  // a case-insensitive host folder: the same entry
    }
  }
  summarise();
  // Only names the walk finds by neither spelling are worth keeping: mixed case and aliases.
  const bool findable = natural && !HasAscii(host_name, 'A', 'Z');
  std::string name = contestedOrFirst(host_name, std::move(natural));
  if (remember && (!findable || name.find('~') != std::string::npos)) {
    // A name that is not in the folder must not be found later: kept only when it exists.
    const std::string self_name(host_name);
    struct stat self {};
    if (::fstatat(fd_, self_name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0) {
      keep(name, host_name);
    }
  }
  return name;
}

std::string FolderNamer::contestedOrFirst(std::string_view host_name,
                                          std::optional<std::string> natural) {
  if (!cache_->contested.empty()) {
    const auto it = cache_->contested.find(host_name);
    if (it != cache_->contested.end()) return it->second;
  }
  return natural ? std::move(*natural) : HashedAlias(host_name);
}

void FolderNamer::keep(const std::string& dos_name, std::string_view host_name) {
  if (cache_->known.size() >= kKnownNames) cache_->known.clear();
  cache_->known.insert_or_assign(dos_name, std::string(host_name));
}

std::optional<std::string> FolderNamer::hostName(std::string_view dos_name) {
  if (!opened()) return std::nullopt;
  const std::string wanted(dos_name);
  if (!cache_->indexed) {
    if (const auto it = cache_->known.find(wanted); it != cache_->known.end()) return it->second;
    if (!kept_) return scanFor(wanted);
  }
  buildIndex();
  const auto it = cache_->dosToHost.find(wanted);
  if (it == cache_->dosToHost.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FolderNamer::scanFor(const std::string& dos_name) {
  // A folder whose cache is not kept is looked up once: the summary and one pass that stops at
  // the entry cost less than the index. Every entry holds its contested name or its first name,
  // and DOS names are unique, so the first match is the one.
  summarise();
  for (const auto& [host, name] : cache_->contested) {
    if (name == dos_name) return host;
  }
  std::optional<std::string> found;
  ForEachName(fd_, [&](std::string_view name) {
    if (FirstName(name) != dos_name || cache_->contested.count(name) != 0) return true;
    found = std::string(name);
    return false;
  });
  return found;
}

void FolderNamer::summarise() {
  if (cache_->summarised) return;
  cache_->summarised = true;
  // The 32-bit TakenHash of every first name, sorted: 4 bytes an entry, dropped once the
  // contested entries are named. A false match only names an entry by the exact rule.
  std::vector<std::uint32_t> hashes;
  ForEachName(fd_, [&](std::string_view name) {
    hashes.push_back(TakenHash(FirstName(name)));
    return true;
  });
  std::sort(hashes.begin(), hashes.end());
  if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return;
  const auto shared = [&](std::uint32_t hash) {
    const auto from = std::lower_bound(hashes.begin(), hashes.end(), hash);
    return from != hashes.end() && from + 1 != hashes.end() && from[1] == hash;
  };

  std::vector<std::string> part;
  ForEachName(fd_, [&](std::string_view name) {
    if (shared(TakenHash(FirstName(name)))) part.emplace_back(name);
    return true;
  });
  // A case twin that loses takes its alias, which may equal the first name of an entry outside
  // the part: such entries join the part.
  std::vector<std::uint32_t> twin_aliases;
  for (const auto& name : part) {
    if (NaturalName(name)) twin_aliases.push_back(TakenHash(HashedAlias(name)));
  }
  std::sort(twin_aliases.begin(), twin_aliases.end());
  const bool reach_out = std::any_of(
      twin_aliases.begin(), twin_aliases.end(),
      [&](std::uint32_t h) { return std::binary_search(hashes.begin(), hashes.end(), h); });
  if (reach_out) {
    ForEachName(fd_, [&](std::string_view name) {
      const std::uint32_t hash = TakenHash(FirstName(name));
      if (!shared(hash) && std::binary_search(twin_aliases.begin(), twin_aliases.end(), hash)) {
        part.emplace_back(name);
      }
      return true;
    });
  }
  const auto names = AssignShortNamesWithin(part, [&](std::uint32_t hash) {
    return std::binary_search(hashes.begin(), hashes.end(), hash);
  });
  for (std::size_t i = 0; i < part.size(); ++i) cache_->contested.emplace(part[i], names[i]);
}

void FolderNamer::buildIndex() {
  if (cache_->indexed) return;
  std::vector<std::string> names;
  ForEachName(fd_, [&](std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  const std::vector<std::string> dos = AssignShortNames(names);
  cache_->dosToHost.reserve(names.size());
  cache_->hostToDos.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    cache_->dosToHost.emplace(dos[i], names[i]);
    cache_->hostToDos.emplace(names[i], dos[i]);
  }
  cache_->indexed = true;
}

}  // namespace dosfs::detail
