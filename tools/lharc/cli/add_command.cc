// The command words that write archives: a and m add files through a temporary archive renamed
// into place, s puts the extracting stub in front of an archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "archive_commands.h"
#include "console_text.h"
#include "host/dosfs/errno_codes.h"
#include "host/dosfs/failure.h"
#include "lzh/archive.h"
#include "overwrite_rule.h"
#include "safe_files.h"
#include "self_extract.h"

namespace lharc::cli {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::toupper(c));
  }
  return text;
}

std::string BaseName(const std::string& host_path) {
  auto slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

UniqueFd OpenArchiveFile(const std::string& host_path, const std::string& shown) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw FatalError{"'" + shown + "' : archive not found"};
    dosfs::RaiseErrno(errno, host_path, dosfs::codes::kAccessError);
  }
  UniqueFd owned(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) dosfs::RaiseErrno(errno, host_path, dosfs::codes::kAccessError);
  if (S_ISDIR(info.st_mode)) throw FatalError{"'" + shown + "' is a folder, not an archive"};
  return owned;
}

// Reads every header once, so a file that is not an archive (or a damaged one) is refused
// before anything is written.
void CheckIsArchive(int fd, std::uint64_t offset, const std::string& shown) {
  try {
    lzh::ArchiveReader reader(fd, offset);
    while (reader.next()) {
    }
  } catch (const lzh::Error& error) {
    throw FatalError{"'" + shown +
                     "' : not an LZH archive, or damaged : " + ShowName(error.what())};
  }
}

bool SameFile(const struct stat& before, const struct stat& after) {
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// Still the very file that was packed: the same one on the same device, unchanged since.
bool SameInode(const struct stat& before, const struct stat& after) {
  return before.st_dev == after.st_dev && before.st_ino == after.st_ino && SameFile(before, after);
}

bool IsMenuSettings(const std::string& host_path) {
  return Upper(BaseName(host_path)) == "KVOR.STP";
}

void CopyAll(int from, PendingFile& to, const std::string& shown) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) dosfs::RaiseErrno(errno, shown, dosfs::codes::kDeviceIoError);
    if (n == 0) return;
    to.write(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

int AddToArchive(const CommandLine& line, const HostPaths& paths, const Console& console) {
  const bool move = line.command == Command::kMove;
  const std::string shown_archive = ShowName(WithArchiveExtension(line.archive));
  const std::string archive_path = paths.archiveForUpdate(line.archive);
  if (IsMenuSettings(archive_path)) {
    throw FatalError{"'" + shown_archive + "' : not written: it is the menu's settings file"};
  }

  Excluded excluded;
  excluded.hostPath = archive_path;
  struct stat archive_info {};
  UniqueFd old_fd;
  if (::stat(archive_path.c_str(), &archive_info) == 0) {
    old_fd = OpenArchiveFile(archive_path, shown_archive);
    if (::fstat(old_fd.get(), &archive_info) != 0) {
      dosfs::RaiseErrno(errno, archive_path, dosfs::codes::kAccessError);
    }
    excluded.exists = true;
    excluded.device = archive_info.st_dev;
    excluded.inode = archive_info.st_ino;
    RequireLzhArchive(old_fd.get(), 0, shown_archive);
    CheckIsArchive(old_fd.get(), 0, shown_archive);
    // The owner's write bit decides, as for a DOS read-only file, even for root.
    if ((archive_info.st_mode & S_IWUSR) == 0)
      throw FatalError{"'" + shown_archive + "' : read-only"};
  }

  int status = kStatusOk;
  std::vector<std::string> unmatched;
  std::vector<FoundFile> found =
      paths.expand(line.files, line.folder ? &*line.folder : nullptr, line.switches.keepPaths,
                   line.switches.recurse, excluded, unmatched);
  for (const auto& pattern : unmatched) {
    Complain(console, "'" + ShowName(pattern) + "' : No such file.");
    status = kStatusWarning;
  }
  if (found.empty()) {
    Complain(console, "'" + shown_archive + "' : no file to add; the archive is unchanged.");
    return kStatusWarning;
  }

  std::fprintf(console.out, "%s archive : '%s'\n", old_fd ? "Updating" : "Creating",
               shown_archive.c_str());
  std::fflush(console.out);

  const std::string folder_host = FolderOfPath(archive_path);
  UniqueFd folder = OpenFolder(folder_host);
  PendingFile pending(folder.get(), folder_host);
  lzh::ArchiveWriter writer(pending.fd());

  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < found.size(); ++i) by_name.emplace(Upper(found[i].storedName), i);
  std::vector<bool> added(found.size(), false);
  std::vector<bool> deletable(found.size(), false);
  std::vector<struct stat> packed(found.size());

  auto add = [&](std::size_t i) -> bool {
    added[i] = true;
    const FoundFile& file = found[i];
    const std::string shown = ShowName(file.storedName);
    // Without blocking: a FIFO or device swapped in for the file must not hang the run.
    int fd = ::open(file.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      Complain(console, "'" + shown + "' : cannot be read : " + std::strerror(errno));
      status = kStatusWarning;
      return false;
    }
    UniqueFd source(fd);
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
      Complain(console, "'" + shown + "' : not a plain file; not added.");
      status = kStatusWarning;
      return false;
    }
    lzh::NewMember member;
    member.path = file.storedName;
    member.modified = before.st_mtim.tv_sec;
    member.unixMode = static_cast<std::uint16_t>(before.st_mode & 0777);
    member.uid = static_cast<std::uint16_t>(before.st_uid);
    member.gid = static_cast<std::uint16_t>(before.st_gid);
    member.size = static_cast<std::uint64_t>(before.st_size);
    ProgressLine progress(console.out, "Freezing", shown,
                          static_cast<std::uint64_t>(before.st_size));
    lzh::MemberHeader header;
    try {
      header = writer.addMember(member, fd,
                                [&](std::uint64_t done, std::uint64_t) { progress.advance(done); });
    } catch (...) {
      progress.finish("failed");
      throw;
    }
    char ending[32];
    std::snprintf(ending, sizeof ending, "Frozen(%3d%%)",
                  RatioPercent(header.originalSize, header.packedSize));
    progress.finish(ending);
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !SameFile(before, after) ||
        static_cast<std::uint64_t>(after.st_size) != header.originalSize) {
      Complain(console, "'" + shown + "' : changed while it was read; the original is kept.");
      status = kStatusWarning;
    } else {
      deletable[i] = true;
      packed[i] = after;
    }
    return true;
  };

  if (old_fd) {
    lzh::ArchiveReader reader(old_fd.get());
    while (auto header = reader.next()) {
      auto it = by_name.find(Upper(header->path));
      if (it != by_name.end() && !added[it->second] && add(it->second)) continue;
      writer.copyRaw(reader);
    }
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!added[i]) add(i);
  }
  writer.finish();

  const mode_t mode =
      old_fd ? (archive_info.st_mode & 0777) : (0666 & ~static_cast<mode_t>(CurrentUmask()));
  if (::fchmod(pending.fd(), mode) != 0) {
    dosfs::RaiseErrno(errno, folder_host, dosfs::codes::kAccessError);
  }
  // Flushed and renamed before any original goes: a crash leaves the old archive or the
  // complete new one, and every original not yet in a complete archive.
  pending.commit(BaseName(archive_path), true);

  if (move) {
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!deletable[i]) continue;
      struct stat now {};
      if (::lstat(found[i].hostPath.c_str(), &now) != 0 || !SameInode(packed[i], now)) {
        Complain(console, "'" + ShowName(found[i].storedName) +
                              "' : not the file that was packed any more; not deleted.");
        status = kStatusWarning;
        continue;
      }
      if (::unlink(found[i].hostPath.c_str()) != 0) {
        Complain(console,
                 "'" + ShowName(found[i].storedName) + "' : not deleted : " + std::strerror(errno));
        status = kStatusWarning;
      }
    }
  }
  return status;
}

int MakeSelfExtractor(const CommandLine& line, const HostPaths& paths, const Console& console) {
  const std::string shown_archive = ShowName(WithArchiveExtension(line.archive));
  std::string archive_path;
  try {
    archive_path = paths.archiveExisting(line.archive);
  } catch (const dosfs::Failure& failure) {
    throw FatalError{"'" + shown_archive + "' : archive not found (" +
                     dosfs::FailureName(failure.code()) + ")"};
  }
  UniqueFd archive = OpenArchiveFile(archive_path, shown_archive);
  RequireLzhArchive(archive.get(), 0, shown_archive);
  CheckIsArchive(archive.get(), 0, shown_archive);
  struct stat archive_info {};
  if (::fstat(archive.get(), &archive_info) != 0) {
    dosfs::RaiseErrno(errno, archive_path, dosfs::codes::kAccessError);
  }

  const std::string stub_path = FolderOfPath(OwnExecutable()) + "/" + kStubName;
  int stub_fd = ::open(stub_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (stub_fd < 0) throw FatalError{"the extracting stub " + stub_path + " is missing"};
  UniqueFd stub(stub_fd);
  struct stat stub_info {};
  ::fstat(stub_fd, &stub_info);
  auto image_end = ElfImageEnd(stub_fd);
  if (!image_end || *image_end != static_cast<std::uint64_t>(stub_info.st_size)) {
    throw FatalError{"the extracting stub " + stub_path + " is damaged"};
  }

  std::string base = BaseName(archive_path);
  if (auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  const std::string exe_name = base + ".EXE";
  const std::string exe_path =
      line.folder ? paths.inFolderForCreate(*line.folder, exe_name) : paths.forCreate(exe_name);
  const std::string shown_exe =
      ShowName((line.folder ? *line.folder : std::string()) + BaseName(exe_path));

  const std::string folder_host = FolderOfPath(exe_path);
  UniqueFd folder = OpenFolder(folder_host);
  struct stat existing {};
  if (::fstatat(folder.get(), BaseName(exe_path).c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      throw FatalError{"'" + shown_exe + "' : exists and is not a plain file"};
    }
    if ((existing.st_mode & S_IWUSR) == 0) throw FatalError{"'" + shown_exe + "' : read-only"};
    if (!line.switches.noQuestions && !AskOverwrite(console.out, console.in, shown_exe)) {
      Complain(console, "'" + shown_exe + "' : not replaced.");
      return kStatusWarning;
    }
  }
  RequireFreeSpace(folder.get(),
                   static_cast<std::uint64_t>(stub_info.st_size) + kSfxBlockSize +
                       static_cast<std::uint64_t>(archive_info.st_size),
                   shown_exe);
  PendingFile pending(folder.get(), folder_host);
  CopyAll(stub_fd, pending, stub_path);
  unsigned char block[kSfxBlockSize] = {};
  std::memcpy(block, kSfxMagic, sizeof kSfxMagic);
  block[8] = line.switches.keepPaths ? static_cast<unsigned char>(kSfxKeepPaths) : 0;
  pending.write(block, sizeof block);
  CopyAll(archive.get(), pending, archive_path);
  if (::fchmod(pending.fd(), 0755 & ~static_cast<mode_t>(CurrentUmask())) != 0) {
    dosfs::RaiseErrno(errno, folder_host, dosfs::codes::kAccessError);
  }
  pending.commit(BaseName(exe_path), true);
  std::fprintf(console.out, "Created : '%s'\n", shown_exe.c_str());
  std::fflush(console.out);
  return kStatusOk;
}

}  // namespace lharc::cli
