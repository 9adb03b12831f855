// Inside the library: the DOS names of one host folder's entries, with the file system's cache
// (contested names, names given out, folder index) checked against the folder's times.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dosfs/unique_fd.h"

namespace dosfs::detail {

using dosfs::UniqueFd;

struct FolderCache;

// The host's wall clock in nanoseconds since 1970, as file times count.
std::int64_t WallClockNow();

// What the namers learnt about folders, for the next use of the same unchanged folder: one per
// DosFileSystem, made with it. Not for use from two threads at once.
class FolderCaches {
 public:
  // `now` is the wall clock the folders' change times are checked against.
  explicit FolderCaches(std::function<std::int64_t()> now);
  FolderCaches(const FolderCaches&) = delete;
  FolderCaches& operator=(const FolderCaches&) = delete;
  ~FolderCaches();

  // The cache for the folder `folder`, open as `fd`; `kept` tells whether it outlives this use
  // (a folder changed since it was last seen, or too recently, starts afresh).
  std::shared_ptr<FolderCache> use(const std::string& folder, int fd, bool& kept);

 private:
  std::function<std::int64_t()> now_;
  std::map<std::string, std::shared_ptr<FolderCache>> folders_;
};

// Lower-case names probed for an upper-case twin (one fstatat each) before the namer reads the
// folder's summary instead, which answers every later entry without a system call.
inline constexpr int kTwinProbes = 8;

// One use of a folder: stamped once when made, then asked for names.
class FolderNamer {
 public:
  // Never raises: a folder that cannot be opened names its entries without looking at
  // their siblings.
  FolderNamer(FolderCaches& caches, std::string host_folder);
  // The folder open as `folder_fd`, which the caller keeps open while the namer lives.
  FolderNamer(FolderCaches& caches, std::string host_folder, int folder_fd);
  FolderNamer(FolderNamer&&) noexcept;
  ~FolderNamer();

  bool opened() const { return fd_ >= 0; }
  int openErrno() const { return openErrno_; }
  // A descriptor of the folder (O_PATH unless borrowed), for fstatat.
  int fd() const { return fd_; }
  const std::string& folder() const { return folder_; }

  // The DOS name (code page 437) of the entry `host_name`. With `remember`, a name the walk
  // cannot find by its spelling is kept for hostName when the entry exists (single look-ups;
  // a search names too many entries to keep them).
  std::string dosName(std::string_view host_name, bool remember = false);
  // The host name of the entry whose DOS name is `dos_name` (code page 437, upper case).
  std::optional<std::string> hostName(std::string_view dos_name);
  // The caller names every entry (a search): no twin is probed for, the folder's summary
  // answers each name without a system call.
  void namesEveryEntry() { twinProbes_ = kTwinProbes; }

 private:
  void summarise();
  std::string contestedOrFirst(std::string_view host_name, std::optional<std::string> natural);
  void keep(const std::string& dos_name, std::string_view host_name);
  void buildIndex();
  std::optional<std::string> scanFor(const std::string& dos_name);

  std::string folder_;
  UniqueFd owned_;
  int fd_ = -1;
  int openErrno_ = 0;
  int twinProbes_ = 0;
  bool kept_ = false;  // cache_ is kept by the file system's caches, so an index outlives this use
  std::shared_ptr<FolderCache> cache_;
};

// The DOS name of the entry `host_name` of `host_folder` for a single look-up (kept for the
// walk back): the folder is opened only when the name's spelling does not settle it.
std::string DosNameOf(FolderCaches& caches, const std::string& host_folder,
                      std::string_view host_name);

// The name an entry holds when no other entry of its folder competes for it.
std::string FirstName(std::string_view host_name);

}  // namespace dosfs::detail
