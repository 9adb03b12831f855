// The command words that write archives: a, m, u and f add files and d deletes members,
// through a temporary archive put in place when complete, or, when only new members are
// added, appended in place; s puts the extracting stub in front of an archive.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "archive_commands.h"
#include "console_text.h"
#include "dosfs/errno_codes.h"
#include "lzh/archive.h"
#include "name_rules.h"
#include "overwrite_rule.h"
#include "ports/failure.h"
#include "progress_line.h"
#include "safe_files.h"
#include "self_extract.h"

namespace lharc::cli {
namespace {

// What a file to add and the member it replaces have in common: the file's name as the archive
// will give it back (not the host's bytes, where they are not UTF-8). Case counts: names that
// differ only in case are two files here, and extraction makes two.
std::string MemberKey(const std::string& stored_name, lzh::NameEncoding names) {
  return lzh::NameAsRead(stored_name, names);
}

std::string BaseName(const std::string& host_path) {
  auto slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// What an update needs of a member of the old archive.
struct ScannedMember {
  std::string path;
  std::time_t modified = 0;
  std::uint64_t headerOffset = 0;
  std::uint64_t endOffset = 0;
  bool folder = false;
};

// The members of an existing archive, read once.
struct ArchiveScan {
  std::vector<ScannedMember> members;
  std::uint64_t end = 0;     // one past the last member: where the end mark is
  std::uint64_t length = 0;  // of the file
  // Nothing but the end mark after the last member: new members can be appended in place.
  bool endsCleanly() const { return length == end + 1; }
};

// Reads every header once, so a file that is not an archive (or a damaged one) is refused
// before anything is written.
ArchiveScan ScanArchive(int fd, const std::string& shown,
                        lzh::NameEncoding names = lzh::NameEncoding::Auto) {
  ArchiveScan scan;
  try {
    lzh::ArchiveReader reader(fd);
    reader.setNameEncoding(names);
    while (auto header = reader.next()) {
      scan.end = header->endOffset;
      scan.members.push_back({std::move(header->path), header->modified, header->headerOffset,
                              header->endOffset, header->isDirectory});
    }
  } catch (const lzh::Error& error) {
    throw FatalError{"'" + shown +
                     "' : not an LZH archive, or damaged : " + ShowName(error.what())};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) dosfs::RaiseErrno(errno, shown, ports::codes::kAccessError);
  scan.length = static_cast<std::uint64_t>(info.st_size);
  return scan;
}

bool SameFile(const struct stat& before, const struct stat& after) {
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

bool SameNode(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Still the very file that was packed: the same one on the same device, unchanged since.
bool SameInode(const struct stat& before, const struct stat& after) {
  return SameNode(before, after) && SameFile(before, after);
}

bool IsMenuSettings(const std::string& host_path) {
  return IsMenuSettingsName(BaseName(host_path));
}

// The file is the menu's settings, or would be extracted below a folder of that name, which
// extraction refuses as it refuses the file.
bool PacksMenuSettings(const FoundFile& file) {
  if (IsMenuSettings(file.hostPath)) return true;
  for (std::size_t start = 0; start < file.storedName.size();) {
    const std::size_t end = std::min(file.storedName.find('/', start), file.storedName.size());
    if (IsMenuSettings(file.storedName.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

// The archive a writer changes: the file its name leads to through any links (so the link
// stays and its target changes), never the menu's settings.
std::string WritableArchive(const std::string& named_path, const std::string& shown) {
  const std::string target = HostPaths::FollowLinks(named_path, shown);
  if (IsMenuSettings(named_path) || IsMenuSettings(target)) {
    throw FatalError{"'" + shown + "' : not written: it is the menu's settings file"};
  }
  return target;
}

// Refuses the locked archive `fd` unless it is an LZH archive whose owner may write it. `info`
// is its status, taken from the open descriptor; the answer its members.
ArchiveScan CheckForUpdate(int fd, const std::string& archive_path, const std::string& shown,
                           lzh::NameEncoding names, struct stat& info) {
  if (::fstat(fd, &info) != 0) dosfs::RaiseErrno(errno, archive_path, ports::codes::kAccessError);
  RequireLzhArchive(fd, 0, shown);
  ArchiveScan scan = ScanArchive(fd, shown, names);
  // The owner's write bit decides, as for a DOS read-only file, even for root.
  if ((info.st_mode & S_IWUSR) == 0) throw FatalError{"'" + shown + "' : read-only"};
  return scan;
}

// A file system that keeps no locks (some network ones refuse them, or take an exclusive one
// only on a file open for writing): there the run goes on unlocked, as it must to work at all.
bool CannotLock(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == EBADF || err == EINVAL;
}

// Takes the lock `how` of `fd`, waiting while another run holds it; the first wait of a run
// says so (`said`), once.
void TakeLock(int fd, int how, const std::string& shown, const Streams& streams, bool& said) {
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (CannotLock(errno)) return;
    if (errno != EWOULDBLOCK) dosfs::RaiseErrno(errno, shown, ports::codes::kAccessError);
    if (!said) {
      std::fprintf(streams.out, "'%s' : waiting for another LHARC to finish\n", shown.c_str());
      std::fflush(streams.out);
      said = true;
    }
    while (::flock(fd, how) != 0) {
      if (errno != EINTR && !CannotLock(errno)) {
        dosfs::RaiseErrno(errno, shown, ports::codes::kAccessError);
      }
      if (errno != EINTR) return;
    }
    return;
  }
}

// An archive held for a whole run: its lock keeps every other writer waiting until the run
// has put its result in place and deleted what it moved.
struct HeldArchive {
  UniqueFd fd;      // the archive, open and locked; empty when there is none yet
  UniqueFd folder;  // while a new archive is made: its folder, locked, as the archive is no file
                    // yet that could be locked
};

// Opens and locks the archive at `archive_path` (`how`: LOCK_EX to change it, LOCK_SH to read
// it whole). A run that finishes replaces the file under the name, or removes it, so a lock
// won after a wait may be on a file no longer named: the name is checked again, and the file
// it names now locked instead. With `may_be_new` a missing archive is no failure: the folder is
// held while it is made, and a run finding it there on the way treats it as existing.
HeldArchive HoldArchive(const std::string& archive_path, const std::string& shown, int how,
                        bool may_be_new, const Streams& streams) {
  bool said = false;
  for (;;) {
    HeldArchive held;
    struct stat named {};
    if (::lstat(archive_path.c_str(), &named) == 0 || errno != ENOENT || !may_be_new) {
      held.fd = OpenArchive(archive_path, shown);
      TakeLock(held.fd.get(), how, shown, streams, said);
      struct stat locked {};
      if (::fstat(held.fd.get(), &locked) == 0 && ::stat(archive_path.c_str(), &named) == 0 &&
          SameNode(locked, named)) {
        return held;
      }
      continue;
    }
    held.folder = OpenFolder(FolderOfPath(archive_path));
    TakeLock(held.folder.get(), LOCK_EX, shown, streams, said);
    if (::lstat(archive_path.c_str(), &named) != 0 && errno == ENOENT) return held;
  }
}

// The new archive is locked before it takes the archive's name: a run waiting for the name
// then waits on until this one has ended.
void LockNewArchive(const PendingFile& pending, const std::string& folder_host) {
  if (::flock(pending.fd(), LOCK_EX | LOCK_NB) != 0 && !CannotLock(errno)) {
    dosfs::RaiseErrno(errno, folder_host, ports::codes::kAccessError);
  }
}

// The archive opened for writing in place: the very file that was scanned and is locked
// (reopened through its descriptor, so no other file can be swapped in), still as long as it
// was. Empty when that fails: then the archive is rewritten instead.
UniqueFd OpenForAppend(int read_fd, const struct stat& scanned, const ArchiveScan& scan) {
  const std::string self = "/proc/self/fd/" + std::to_string(read_fd);
  UniqueFd fd(::open(self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd) return UniqueFd();
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0 || !SameNode(now, scanned) ||
      static_cast<std::uint64_t>(now.st_size) != scan.length) {
    return UniqueFd();
  }
  return fd;
}

// Gives the complete new archive the old one's permissions (a new one the umask's), flushes it
// and puts it in place.
void PutInPlace(PendingFile& pending, const std::string& archive_path, const struct stat* old_info,
                const std::string& folder_host) {
  const mode_t mode =
      old_info ? (old_info->st_mode & 0777) : (0666 & ~static_cast<mode_t>(CurrentUmask()));
  if (::fchmod(pending.fd(), mode) != 0) {
    dosfs::RaiseErrno(errno, folder_host, ports::codes::kAccessError);
  }
  pending.commit(BaseName(archive_path), true);
}

// For u and f: the files newer than their member (u: or not in the archive yet).
std::vector<FoundFile> NewerThanMembers(std::vector<FoundFile> found, const ArchiveScan* scan,
                                        bool add_new, lzh::NameEncoding names) {
  std::map<std::string, std::time_t> members;
  if (scan) {
    for (const auto& header : scan->members) members[header.path] = header.modified;
  }
  std::vector<FoundFile> newer;
  for (FoundFile& file : found) {
    struct stat info {};
    if (::stat(file.hostPath.c_str(), &info) != 0) continue;
    auto member = members.find(MemberKey(file.storedName, names));
    if (member == members.end() ? add_new : info.st_mtim.tv_sec > member->second) {
      newer.push_back(std::move(file));
    }
  }
  return newer;
}

// Members copied unchanged from the old archive to the new one: neighbours in one copy.
class UnchangedRun {
 public:
  UnchangedRun(int from_fd, lzh::ArchiveWriter& writer) : fromFd_(from_fd), writer_(writer) {}
  void extend(const ScannedMember& header) {
    if (begin_ == end_ || end_ != header.headerOffset) {
      flush();
      begin_ = header.headerOffset;
    }
    end_ = header.endOffset;
  }
  void flush() {
    if (begin_ < end_) writer_.copyRange(fromFd_, begin_, end_);
    begin_ = end_ = 0;
  }

 private:
  int fromFd_;
  lzh::ArchiveWriter& writer_;
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
};

// A file on its way into the archive: checked and open, maybe being packed in memory.
struct InFlight {
  std::optional<std::size_t> file;
  const ScannedMember* old = nullptr;  // kept when the file is not added
  UniqueFd source;                     // empty when the file is not added
  bool folder = false;                 // stored as a folder member: no data
  bool link = false;                   // stored as a link: its target, no data
  struct stat before {};
  lzh::PackedMember packed;
};

// The members between their check and their write, oldest first; a few per thread, so memory
// and open descriptors stay bounded however many files there are. Any still being packed are
// waited for when it goes.
class PackWindow {
 public:
  explicit PackWindow(lzh::ArchiveWriter& writer) : writer_(writer) {}
  PackWindow(const PackWindow&) = delete;
  PackWindow& operator=(const PackWindow&) = delete;
  ~PackWindow() {
    for (auto& entry : entries_) writer_.settle(entry->packed);
  }
  InFlight& push(std::optional<std::size_t> file, const ScannedMember* old) {
    entries_.push_back(std::make_unique<InFlight>());
    entries_.back()->file = file;
    entries_.back()->old = old;
    return *entries_.back();
  }
  bool full() const { return entries_.size() > 4 * writer_.threads() + 1; }
  bool empty() const { return entries_.empty(); }
  InFlight& oldest() { return *entries_.front(); }
  void pop() {
    writer_.settle(entries_.front()->packed);
    entries_.pop_front();
  }

 private:
  lzh::ArchiveWriter& writer_;
  std::deque<std::unique_ptr<InFlight>> entries_;
};

void CopyAll(int from, PendingFile& to, const std::string& shown) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) dosfs::RaiseErrno(errno, shown, ports::codes::kDeviceIoError);
    if (n == 0) return;
    to.write(buffer.data(), static_cast<std::size_t>(n));
  }
}

// An archive held for a change (a, m, u, f and d), and what the run found in it.
struct ArchiveToChange {
  std::string shown;    // as messages name it
  std::string path;     // the file changed: the name followed through its links
  HeldArchive held;     // locked for the whole run; no descriptor while the archive is new
  struct stat info {};  // the old archive's, taken from the open descriptor
  std::optional<ArchiveScan> scan;  // its members, read once
  bool exists() const { return static_cast<bool>(held.fd); }
};

// Holds the archive `named_path` leads to, locked before anything is read (so the files are
// found and the members scanned as the run before this one left them), and refuses one the run
// may not change. With `may_be_new` a missing archive is one to make.
ArchiveToChange HoldForChange(const std::string& named_path, const std::string& shown,
                              bool may_be_new, lzh::NameEncoding names, const Streams& streams) {
  ArchiveToChange archive;
  archive.shown = shown;
  archive.path = WritableArchive(named_path, shown);
  archive.held = HoldArchive(archive.path, shown, LOCK_EX, may_be_new, streams);
  if (archive.exists()) {
    archive.scan = CheckForUpdate(archive.held.fd.get(), archive.path, shown, names, archive.info);
  }
  return archive;
}

// Where the members of a changed archive go: appended in place behind the old archive's last
// member (every reader sees the old archive until the final byte commits them), into a new
// archive beside it, put in place only when complete, or, for the archive "-", to standard
// output in one pass.
class ArchiveOutput {
 public:
  // Appends through `append_fd` (not owned) when it is open, else writes a new archive.
  ArchiveOutput(const ArchiveToChange& archive, int append_fd,
                lzh::PackMethod method = lzh::PackMethod::Lh5)
      : archive_(archive),
        folderHost_(FolderOfPath(archive.path)),
        folder_(OpenFolder(folderHost_)) {
    if (append_fd >= 0) {
      appending_.emplace(append_fd, archive.scan->length, archive.shown);
      writer_.emplace(append_fd, method, archive.scan->end);
    } else {
      pending_.emplace(folder_.get(), folderHost_, kTemporaryTag);
      LockNewArchive(*pending_, folderHost_);
      writer_.emplace(pending_->fd(), method);
    }
  }
  // A new archive to `out` (standard output, which may be a pipe), each large member packed
  // first into a scratch file.
  ArchiveOutput(const ArchiveToChange& archive, std::FILE* out, lzh::PackMethod method)
      : archive_(archive), spool_(std::in_place) {
    writer_.emplace(::fileno(out), method, lzh::Streamed{spool_->fd()});
  }

  lzh::ArchiveWriter& writer() { return *writer_; }

  // Ends the archive and makes it the one under the name, flushed first: the appended members
  // committed by the final byte (that byte flushed too with `flush_commit`), or the new archive
  // put in place; on standard output, its end mark written.
  void commit(bool flush_commit) {
    writer_->finish();
    if (spool_) return;
    if (appending_) {
      appending_->commit(archive_.scan->end, writer_->heldByte(), flush_commit);
    } else {
      PutInPlace(*pending_, archive_.path, archive_.exists() ? &archive_.info : nullptr,
                 folderHost_);
    }
  }

 private:
  const ArchiveToChange& archive_;
  std::string folderHost_;
  UniqueFd folder_;
  std::optional<PendingFile> pending_;
  std::optional<PendingAppend> appending_;  // cut back unless committed
  std::optional<ScratchFile> spool_;        // to standard output only
  std::optional<lzh::ArchiveWriter> writer_;
};

// Which files a, m, u and f add.
enum class WhichFiles {
  Every,
  NewerOrNew,  // u: newer than their member, or not in the archive yet
  NewerOnly,   // f: newer than their member; so f makes no new archive
};

// How a, m, u and f differ.
struct AddRule {
  WhichFiles files = WhichFiles::Every;
  bool deletesOriginals = false;  // m
  bool anew = false;              // c: the old archive's members dropped
};

// A member of the archive being written, in order: a file to pack, an old member to keep, or
// both (the old member kept when the file cannot be read).
struct PlannedMember {
  std::optional<std::size_t> file;  // in AddPlan::found
  const ScannedMember* old = nullptr;
};

// What a run of a, m, u or f has decided so far; each step below decides one thing.
struct AddPlan {
  AddRule rule;
  ArchiveToChange archive;
  std::vector<FoundFile> found;               // the files to add
  int status = kStatusOk;                     // kStatusWarning once anything was left out
  std::map<std::string, std::size_t> byName;  // a file of `found` by its member's name
  UniqueFd appendFd;  // the archive open for appending in place; empty: it is rewritten
  std::vector<PlannedMember> members;  // in the order they are written
  // Each file as it was packed, when it did not change while it was read: what m may delete.
  std::vector<std::optional<struct stat>> packed;
  RunTotals totals;  // the files packed, from the start of the run
};

// Says why something named is not done, and makes the run end with a warning.
void LeaveOut(AddPlan& plan, const Streams& streams, const std::string& message) {
  Complain(streams, message);
  plan.status = kStatusWarning;
}

// The files the words name, the archive itself never among them; a pattern that finds none is
// reported.
void FindFiles(AddPlan& plan, const CommandRun& run) {
  const CommandLine& line = run.line;
  Excluded excluded;
  excluded.hostPath = plan.archive.path;
  if (plan.archive.exists()) {
    excluded.exists = true;
    excluded.device = plan.archive.info.st_dev;
    excluded.inode = plan.archive.info.st_ino;
  }
  std::vector<std::string> unmatched;
  plan.found =
      run.paths.expand(line.files, line.folder ? &*line.folder : nullptr, line.switches.keepPaths,
                       line.switches.recurse, line.switches.followLinks, excluded, unmatched);
  for (const auto& pattern : unmatched) {
    LeaveOut(plan, run.streams, "'" + ShowName(pattern) + "' : No such file.");
  }
}

// The menu's settings are never packed, so never moved: no command would give them back. Only
// a file named so is a failure; "*.*" merely passes it by.
void PassBySettingsFile(AddPlan& plan, const Streams& streams) {
  std::vector<FoundFile> kept;
  for (FoundFile& file : plan.found) {
    if (!PacksMenuSettings(file)) {
      kept.push_back(std::move(file));
      continue;
    }
    const std::string message =
        "'" + ShowName(file.storedName) + "' : not packed: it is the menu's settings file";
    if (file.named) {
      LeaveOut(plan, streams, message);
    } else {
      Complain(streams, message);
    }
  }
  plan.found = std::move(kept);
}

// For u and f: only the files newer than their member (u: or not in the archive yet).
void KeepNewerFiles(AddPlan& plan, lzh::NameEncoding names) {
  if (plan.rule.files == WhichFiles::Every) return;
  plan.found =
      NewerThanMembers(std::move(plan.found), plan.archive.scan ? &*plan.archive.scan : nullptr,
                       plan.rule.files == WhichFiles::NewerOrNew, names);
}

// Appends in place when the old archive ends cleanly and no file replaces one of its members:
// then the old archive is not copied. Otherwise, or when the archive cannot be opened for it,
// the archive is rewritten.
void ChooseAppendOrRewrite(AddPlan& plan, lzh::NameEncoding names) {
  for (std::size_t i = 0; i < plan.found.size(); ++i) {
    plan.byName.emplace(MemberKey(plan.found[i].storedName, names), i);
  }
  const ArchiveToChange& archive = plan.archive;
  if (plan.rule.anew || !archive.scan || !archive.scan->endsCleanly()) return;
  for (const auto& header : archive.scan->members) {
    if (plan.byName.count(header.path) != 0) return;
  }
  plan.appendFd = OpenForAppend(archive.held.fd.get(), archive.info, *archive.scan);
}

// The members in the order they are written: a rewrite keeps the old members' order, each
// replaced by the first file of its name, and puts the other files after them; an append writes
// the files alone.
void OrderMembers(AddPlan& plan) {
  const std::optional<ArchiveScan>& scan = plan.archive.scan;
  std::vector<bool> taken(plan.found.size(), false);
  if (scan && !plan.appendFd) {
    for (const auto& header : scan->members) {
      auto it = plan.byName.find(header.path);
      if (it != plan.byName.end() && !taken[it->second]) {
        taken[it->second] = true;
        plan.members.push_back({it->second, &header});
      } else {
        plan.members.push_back({std::nullopt, &header});
      }
    }
  }
  for (std::size_t i = 0; i < plan.found.size(); ++i) {
    if (!taken[i]) plan.members.push_back({i, nullptr});
  }
}

// Opens the entry's file and starts packing it (a small one into memory, on the writer's
// threads); a file that cannot be read, is no plain file (a FIFO or device swapped in must not
// hang the run) or is over 4 GiB where the archive cannot grow past 4 GiB is left out before a
// byte of it is written.
void OpenToPack(AddPlan& plan, InFlight& entry, lzh::ArchiveWriter& writer,
                const Streams& streams) {
  const FoundFile& file = plan.found[*entry.file];
  const std::string shown = ShowName(file.storedName);
  // A link is held by a descriptor of its own (O_PATH), so its target is read from what was
  // checked.
  const int kind = file.link     ? O_PATH | O_NOFOLLOW
                   : file.folder ? O_DIRECTORY | O_NOFOLLOW
                                 : O_NONBLOCK | O_NOCTTY;
  int fd = ::open(file.hostPath.c_str(), O_RDONLY | kind | O_CLOEXEC);
  if (fd < 0) {
    LeaveOut(plan, streams, "'" + shown + "' : cannot be read : " + std::strerror(errno));
    return;
  }
  entry.source = UniqueFd(fd);
  entry.folder = file.folder;
  entry.link = file.link;
  if (::fstat(fd, &entry.before) != 0 ||
      (file.link ? !S_ISLNK(entry.before.st_mode)
                 : !file.folder && !S_ISREG(entry.before.st_mode))) {
    LeaveOut(plan, streams, "'" + shown + "' : not a plain file; not added.");
    entry.source = UniqueFd();
    return;
  }
  lzh::NewMember& member = entry.packed.member;
  member.path = file.storedName;
  member.modified = entry.before.st_mtim.tv_sec;
  member.unixMode = static_cast<std::uint16_t>(entry.before.st_mode & 0777);
  member.uid = static_cast<std::uint16_t>(entry.before.st_uid);
  member.gid = static_cast<std::uint16_t>(entry.before.st_gid);
  member.size = file.folder || file.link ? 0 : static_cast<std::uint64_t>(entry.before.st_size);
  if (file.link) {
    std::string target(static_cast<std::size_t>(entry.before.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
      LeaveOut(plan, streams, "'" + shown + "' : cannot be read : " + std::strerror(errno));
      entry.source = UniqueFd();
      return;
    }
    target.resize(static_cast<std::size_t>(n));
    member.linkTarget = target;
  }
  // What the header level or the names' encoding cannot hold is left out, never stored cut or
  // as another name.
  if (auto why = writer.whyNotWritable(member, file.folder)) {
    LeaveOut(plan, streams, "'" + shown + "' : " + ShowName(*why) + "; not added.");
    entry.source = UniqueFd();
    return;
  }
  if (file.folder || file.link) return;
  // A member over 4 GiB is written with 64-bit sizes, where the archive's file system and the
  // file size limit let the archive hold it stored whole behind what is written so far.
  // (A header and the end mark take at most 64 KiB.)
  const std::uint64_t largest = writer.largestArchive();
  const std::uint64_t room = largest - std::min(largest, writer.offset() + (1 << 16));
  if (member.size > 0xFFFFFFFFu && member.size > room) {
    LeaveOut(plan, streams,
             "'" + shown + "' : larger than the archive's file may grow; not added.");
    entry.source = UniqueFd();
    return;
  }
  entry.packed.sourceFd = fd;
  if (member.size <= lzh::ArchiveWriter::kPackedInMemory) writer.pack(entry.packed);
}

// Writes the entry: its file packed, with the progress line, and noted for m when it did not
// change while it was read; or, for a file left out, the old member of its name kept.
void WriteEntry(AddPlan& plan, InFlight& entry, lzh::ArchiveWriter& writer, UnchangedRun& kept,
                const Streams& streams) {
  if (!entry.source) {
    if (entry.old) kept.extend(*entry.old);
    return;
  }
  kept.flush();
  const std::size_t i = *entry.file;
  const std::string shown = ShowName(plan.found[i].storedName);
  const lzh::NewMember& member = entry.packed.member;
  if (entry.folder || entry.link) {
    if (entry.folder) writer.addDirectory(member);
    if (entry.link) writer.addLink(member);
    ProgressLine(streams.progress(), "Freezing",
                 entry.folder ? shown + "/" : shown + " -> " + ShowName(member.linkTarget), 0)
        .finish("Frozen");
    plan.packed[i] = entry.before;
    return;
  }
  ProgressLine progress(streams.progress(), "Freezing", shown, member.size);
  lzh::MemberHeader header;
  try {
    if (member.size <= lzh::ArchiveWriter::kPackedInMemory) {
      header = writer.write(entry.packed);
    } else {
      header = writer.addMember(member, entry.source.get(),
                                [&](std::uint64_t done, std::uint64_t) { progress.advance(done); });
    }
  } catch (...) {
    progress.finish("failed");
    throw;
  }
  progress.advance(header.originalSize);
  char ending[32];
  std::snprintf(ending, sizeof ending, "Frozen(%3d%%)",
                RatioPercent(header.originalSize, header.packedSize));
  progress.finish(ending);
  plan.totals.add(header.originalSize, header.packedSize);
  struct stat after {};
  if (::fstat(entry.source.get(), &after) != 0 || !SameFile(entry.before, after) ||
      static_cast<std::uint64_t>(after.st_size) != header.originalSize) {
    LeaveOut(plan, streams, "'" + shown + "' : changed while it was read; the original is kept.");
  } else {
    plan.packed[i] = after;
  }
}

// Writes the planned members in order: each file opened and checked in order, packed ahead in a
// bounded window on the writer's threads; old members kept a run of neighbours at a time.
void WriteMembers(AddPlan& plan, lzh::ArchiveWriter& writer, const Streams& streams) {
  plan.packed.assign(plan.found.size(), std::nullopt);
  PackWindow window(writer);
  UnchangedRun kept(plan.archive.exists() ? plan.archive.held.fd.get() : -1, writer);
  for (const PlannedMember& planned : plan.members) {
    InFlight& entry = window.push(planned.file, planned.old);
    if (entry.file) OpenToPack(plan, entry, writer, streams);
    while (window.full()) {
      WriteEntry(plan, window.oldest(), writer, kept, streams);
      window.pop();
    }
  }
  while (!window.empty()) {
    WriteEntry(plan, window.oldest(), writer, kept, streams);
    window.pop();
  }
  kept.flush();
}

// How many folders deep `host_path` lies, counted on its absolute form.
std::ptrdiff_t FolderDepth(const std::string& host_path) {
  std::error_code error;
  const std::string path = std::filesystem::absolute(host_path, error).lexically_normal().string();
  return std::count(path.begin(), path.end(), '/');
}

// m, after the files and links: each folder packed goes once it is empty, deepest first, as tar
// removes one. A folder that still holds anything not moved (a file kept or left out, one made
// meanwhile, a hidden one no walk packs) stays, and says nothing: that is what it holds, not a
// fault. Never the current folder, nor a folder no longer the one packed (a link put in its
// place is not followed).
void RemoveMovedFolders(AddPlan& plan, const std::vector<std::size_t>& folders,
                        const Streams& streams) {
  std::vector<std::pair<std::ptrdiff_t, std::size_t>> deepest_first;
  for (const std::size_t i : folders) {
    deepest_first.emplace_back(-FolderDepth(plan.found[i].hostPath), i);
  }
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  struct stat here {};
  const bool knows_here = ::stat(".", &here) == 0;
  for (const auto& [depth, i] : deepest_first) {
    const std::string& path = plan.found[i].hostPath;
    const std::string shown = ShowName(plan.found[i].storedName);
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) ||
        !SameNode(*plan.packed[i], now)) {
      LeaveOut(plan, streams,
               "'" + shown + "' : not the folder that was packed any more; not removed.");
    } else if (knows_here && SameNode(now, here)) {
      continue;
    } else if ((now.st_mode & S_IWUSR) == 0) {
      LeaveOut(plan, streams, "'" + shown + "' : read-only: packed, not deleted.");
    } else if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) {
      LeaveOut(plan, streams, "'" + shown + "' : not removed : " + std::strerror(errno));
    }
  }
}

// m, once the archive is in place: each original packed unchanged goes (a link stored as a link
// itself, never what it leads to), unless it is not the file that was packed any more, or
// read-only (the owner's write bit, even for root); then the folders packed, once empty.
void DeleteMovedOriginals(AddPlan& plan, const Streams& streams) {
  std::vector<std::size_t> folders;
  for (std::size_t i = 0; i < plan.found.size(); ++i) {
    if (!plan.packed[i]) continue;
    if (plan.found[i].folder) {
      folders.push_back(i);
      continue;
    }
    const std::string shown = ShowName(plan.found[i].storedName);
    struct stat now {};
    if (::lstat(plan.found[i].hostPath.c_str(), &now) != 0 || !SameInode(*plan.packed[i], now)) {
      LeaveOut(plan, streams,
               "'" + shown + "' : not the file that was packed any more; not deleted.");
    } else if ((now.st_mode & S_IWUSR) == 0) {
      LeaveOut(plan, streams, "'" + shown + "' : read-only: packed, not deleted.");
    } else if (::unlink(plan.found[i].hostPath.c_str()) != 0) {
      LeaveOut(plan, streams, "'" + shown + "' : not deleted : " + std::strerror(errno));
    }
  }
  RemoveMovedFolders(plan, folders, streams);
}

// a, m, u and f: each step decides one thing; the archive stays locked until the plan goes.
int AddToArchive(const CommandRun& run, AddRule rule) {
  const CommandLine& line = run.line;
  const Streams& streams = run.streams;
  // Standard output: a new archive, nothing to hold.
  const bool to_output = streams.archiveOut != nullptr;
  const std::string shown = to_output ? "-" : ShowName(WithArchiveExtension(line.archive));
  AddPlan plan;
  plan.rule = rule;
  if (to_output) {
    plan.archive.shown = "-";
  } else {
    plan.archive = HoldForChange(run.paths.archiveForUpdate(line.archive), shown,
                                 rule.files != WhichFiles::NewerOnly, line.switches.names, streams);
  }
  // c replaces only what a would update: an LZH archive (checked above), never another file.
  if (rule.anew && plan.archive.scan) plan.archive.scan->members.clear();
  FindFiles(plan, run);
  PassBySettingsFile(plan, streams);
  if (plan.found.empty()) {
    Complain(streams, "'" + shown + "' : no file to add; the archive is unchanged.");
    return kStatusWarning;
  }
  KeepNewerFiles(plan, line.switches.names);
  if (plan.found.empty()) {
    std::fprintf(streams.out, "'%s' : nothing newer to add; the archive is unchanged.\n",
                 shown.c_str());
    std::fflush(streams.out);
    return plan.status;
  }
  if (line.switches.dryRun) {
    for (const auto& file : plan.found)
      std::fprintf(streams.out, "Would freeze : %s\n", ShowName(file.storedName).c_str());
    std::fprintf(streams.out, "'%s' : a dry run; the archive is unchanged.\n", shown.c_str());
    std::fflush(streams.out);
    return plan.status;
  }
  if (!streams.quiet) {
    std::fprintf(streams.out, "%s archive : '%s'\n",
                 plan.archive.exists() && !rule.anew ? "Updating" : "Creating", shown.c_str());
    std::fflush(streams.out);
  }

  ChooseAppendOrRewrite(plan, line.switches.names);
  OrderMembers(plan);
  std::optional<ArchiveOutput> written;
  if (to_output) {
    written.emplace(plan.archive, streams.archiveOut, line.switches.method);
  } else {
    written.emplace(plan.archive, plan.appendFd ? plan.appendFd.get() : -1, line.switches.method);
  }
  ArchiveOutput& output = *written;
  output.writer().setThreads(WorkThreads(line.switches));
  output.writer().setForm(
      {line.switches.headerLevel, line.switches.storeOnly, line.switches.names});
  WriteMembers(plan, output.writer(), streams);
  // In place before any original goes: a crash leaves the old archive or the complete new one,
  // and every original not yet in a complete archive. An append's commit itself is flushed only
  // when originals are deleted on the strength of it.
  output.commit(rule.deletesOriginals);
  if (rule.deletesOriginals) DeleteMovedOriginals(plan, streams);
  // A long run on a person's screen ends with its totals (never one of a single file).
  if (char totals[160]; plan.totals.format(streams.progress(), totals, sizeof totals) != 0) {
    std::fprintf(streams.out, "%llu files frozen%s\n",
                 static_cast<unsigned long long>(plan.totals.members()), totals);
    std::fflush(streams.out);
  }
  return plan.status;
}

// d: which members of the scan the patterns name. A folder named takes what is stored below it
// along, as tar deletes one: its members would come back without it otherwise.
std::vector<bool> MembersThatGo(const ArchiveScan& scan, MemberFilter& filter) {
  std::vector<bool> goes;
  std::vector<std::string> folders;
  for (const auto& header : scan.members) {
    goes.push_back(filter.matches(header.path));
    if (goes.back() && header.folder && !header.path.empty()) folders.push_back(header.path + "/");
  }
  for (std::size_t i = 0; i < goes.size() && !folders.empty(); ++i) {
    const std::string& path = scan.members[i].path;
    goes[i] = goes[i] || std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
                return path.compare(0, f.size(), f) == 0;
              });
  }
  return goes;
}

// d: says each member that goes, and copies the others to `writer` (none when nothing stays).
void KeepTheOthers(const ArchiveToChange& archive, const std::vector<bool>& goes,
                   lzh::ArchiveWriter* writer, const Streams& streams) {
  std::optional<UnchangedRun> kept;
  if (writer) kept.emplace(archive.held.fd.get(), *writer);
  const std::vector<ScannedMember>& members = archive.scan->members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!goes[i]) {
      kept->extend(members[i]);
    } else if (!streams.quiet) {
      std::fprintf(streams.out, "Deleting : %s\n", ShowName(members[i].path).c_str());
    }
  }
  if (kept) kept->flush();
  std::fflush(streams.out);
}

// d with no member left: the archive goes, as an empty archive is of no use.
void RemoveArchive(const ArchiveToChange& archive, const Streams& streams) {
  if (::unlink(archive.path.c_str()) != 0) {
    dosfs::RaiseErrno(errno, archive.path, ports::codes::kAccessError);
  }
  std::fprintf(streams.out, "'%s' : no member left; the archive is removed.\n",
               archive.shown.c_str());
  std::fflush(streams.out);
}

}  // namespace

std::string ExistingArchive(const HostPaths& paths, const std::string& word,
                            const std::string& shown) {
  try {
    return paths.archiveExisting(word);
  } catch (const ports::Failure& failure) {
    throw FatalError{"'" + shown + "' : archive not found (" + ports::FailureName(failure.code()) +
                     ")"};
  }
}

UniqueFd OpenArchive(const std::string& host_path, const std::string& shown) {
  // Without blocking: a FIFO named as the archive must not hang the run.
  int fd = ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw FatalError{"'" + shown + "' : archive not found"};
    // A socket cannot be opened at all.
    if (errno == ENXIO) throw FatalError{"'" + shown + "' : not an LZH archive"};
    dosfs::RaiseErrno(errno, host_path, ports::codes::kAccessError);
  }
  UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) dosfs::RaiseErrno(errno, host_path, ports::codes::kAccessError);
  if (S_ISDIR(info.st_mode)) throw FatalError{"'" + shown + "' is a folder, not an archive"};
  if (!S_ISREG(info.st_mode)) throw FatalError{"'" + shown + "' : not an LZH archive"};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    dosfs::RaiseErrno(errno, host_path, ports::codes::kAccessError);
  }
  return owned;
}

int AddFiles(const CommandRun& run) {
  return AddToArchive(run, {});
}

int CreateFiles(const CommandRun& run) {
  return AddToArchive(run, {WhichFiles::Every, false, true});
}

int MoveFiles(const CommandRun& run) {
  return AddToArchive(run, {WhichFiles::Every, true});
}

int UpdateFiles(const CommandRun& run) {
  return AddToArchive(run, {WhichFiles::NewerOrNew});
}

int FreshenFiles(const CommandRun& run) {
  return AddToArchive(run, {WhichFiles::NewerOnly});
}

int DeleteMembers(const CommandRun& run) {
  const CommandLine& line = run.line;
  const std::string shown = ShowName(WithArchiveExtension(line.archive));
  if (line.files.empty()) throw UsageError{"No member named to delete"};
  const ArchiveToChange archive = HoldForChange(ExistingArchive(run.paths, line.archive, shown),
                                                shown, false, line.switches.names, run.streams);
  // Which members go, decided before anything is written.
  MemberFilter filter(line.files);
  const std::vector<bool> goes = MembersThatGo(*archive.scan, filter);
  const int status = filter.reportUnused(run.streams) ? kStatusWarning : kStatusOk;
  const auto going = std::count(goes.begin(), goes.end(), true);
  if (going == 0) {
    Complain(run.streams, "'" + shown + "' : no member to delete; the archive is unchanged.");
    return kStatusWarning;
  }

  if (line.switches.dryRun) {
    for (std::size_t i = 0; i < goes.size(); ++i)
      if (goes[i])
        std::fprintf(run.streams.out, "Would delete : %s\n",
                     ShowName(archive.scan->members[i].path).c_str());
    std::fprintf(run.streams.out, "'%s' : a dry run; the archive is unchanged.\n", shown.c_str());
    std::fflush(run.streams.out);
    return status;
  }
  if (!run.streams.quiet) std::fprintf(run.streams.out, "Updating archive : '%s'\n", shown.c_str());
  std::optional<ArchiveOutput> output;
  if (static_cast<std::size_t>(going) < goes.size()) output.emplace(archive, -1);
  KeepTheOthers(archive, goes, output ? &output->writer() : nullptr, run.streams);
  if (output) {
    output->commit(false);
  } else {
    RemoveArchive(archive, run.streams);
  }
  return status;
}

int MakeSelfExtractor(const CommandRun& run) {
  const CommandLine& line = run.line;
  const HostPaths& paths = run.paths;
  const Streams& streams = run.streams;
  const std::string shown_archive = ShowName(WithArchiveExtension(line.archive));
  const std::string archive_path = ExistingArchive(paths, line.archive, shown_archive);
  // Held while it is read, so no writer replaces it half-way.
  const UniqueFd archive =
      std::move(HoldArchive(archive_path, shown_archive, LOCK_SH, false, streams).fd);
  RequireLzhArchive(archive.get(), 0, shown_archive);
  struct stat archive_info {};
  if (::fstat(archive.get(), &archive_info) != 0) {
    dosfs::RaiseErrno(errno, archive_path, ports::codes::kAccessError);
  }

  const std::string stub_path = FolderOfPath(OwnExecutable()) + "/" + kStubName;
  int stub_fd = ::open(stub_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (stub_fd < 0) throw FatalError{"the extracting stub " + ShowName(stub_path) + " is missing"};
  UniqueFd stub(stub_fd);
  struct stat stub_info {};
  ::fstat(stub_fd, &stub_info);
  auto image_end = ElfImageEnd(stub_fd);
  if (!image_end || *image_end != static_cast<std::uint64_t>(stub_info.st_size)) {
    throw FatalError{"the extracting stub " + ShowName(stub_path) + " is damaged"};
  }

  std::string base = BaseName(archive_path);
  if (auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  const std::string exe_name = base + ".EXE";
  const std::string exe_path =
      line.folder ? paths.inFolderForCreate(*line.folder, exe_name) : paths.forCreate(exe_name);
  const std::string shown_exe =
      ShowName((line.folder ? *line.folder : std::string()) + BaseName(exe_path));
  // A self-extracting file of a damaged archive would fail only when it is run, elsewhere.
  if (!IsSoundArchive({archive.get(), 0, shown_archive, line.switches.names})) {
    Complain(streams, "'" + shown_archive + "' : damaged: " + shown_exe + " not made");
    return kStatusWarning;
  }

  const std::string folder_host = FolderOfPath(exe_path);
  UniqueFd folder = OpenFolder(folder_host);
  struct stat existing {};
  if (::fstatat(folder.get(), BaseName(exe_path).c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      throw FatalError{"'" + shown_exe + "' : exists and is not a plain file"};
    }
    if ((existing.st_mode & S_IWUSR) == 0) throw FatalError{"'" + shown_exe + "' : read-only"};
    OverwriteQuestion question(streams.out, streams.in, QuestionStanding(line.switches));
    if (!line.switches.noQuestions && !question.ask(shown_exe)) {
      Complain(streams, "'" + shown_exe + "' : not replaced.");
      return kStatusWarning;
    }
  }
  RequireFreeSpace(folder.get(),
                   static_cast<std::uint64_t>(stub_info.st_size) + kSfxBlockSize +
                       static_cast<std::uint64_t>(archive_info.st_size),
                   shown_exe);
  PendingFile pending(folder.get(), folder_host, kTemporaryTag);
  CopyAll(stub_fd, pending, stub_path);
  unsigned char block[kSfxBlockSize] = {};
  std::memcpy(block, kSfxMagic, sizeof kSfxMagic);
  block[8] = line.switches.keepPaths ? static_cast<unsigned char>(kSfxKeepPaths) : 0;
  pending.write(block, sizeof block);
  CopyAll(archive.get(), pending, archive_path);
  if (::fchmod(pending.fd(), 0755 & ~static_cast<mode_t>(CurrentUmask())) != 0) {
    dosfs::RaiseErrno(errno, folder_host, ports::codes::kAccessError);
  }
  pending.commit(BaseName(exe_path), true);
  std::fprintf(streams.out, "Created : '%s'\n", shown_exe.c_str());
  std::fflush(streams.out);
  return kStatusOk;
}

}  // namespace lharc::cli
