// The run's scratch files, the free-space check and link-free folder walks.
#include "safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "dosfs/errno_codes.h"
#include "folder_core.h"
#include "member_name.h"
#include "ports/failure.h"

namespace lharc::cli {

// A link in `host_path` is followed here, unlike in OpenBelow. O_DIRECTORY makes anything but a
// folder fail.
UniqueFd OpenFolder(const std::string& host_path) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) dosfs::RaiseErrno(errno, host_path, ports::codes::kPathNotFound);
  return UniqueFd(fd);
}

std::string ScratchFile::Folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder == '/' ? folder : "/tmp";
}

ScratchFile::ScratchFile()
    : folderHost_(Folder()),
      folder_(OpenFolder(folderHost_)),
      file_(folder_.get(), folderHost_, kTemporaryTag) {}

namespace {

// The bytes free for this user on the file system of `folder_fd`; nothing when unknown.
std::optional<std::uint64_t> FreeSpace(int folder_fd) {
  std::uint64_t bytes = 0;
  if (!FreeBytes(folder_fd, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

void RequireFreeSpace(int folder_fd, std::uint64_t size, const std::string& shown) {
  auto free_bytes = FreeSpace(folder_fd);  // unknown: the writes will tell
  if (free_bytes && size > *free_bytes) ports::RaiseFailure(ports::codes::kDiskFull, shown);
}

void SpaceCheck::require(int folder_fd, std::uint64_t size, const std::string& shown) {
  // What a file takes: whole blocks, and one more for what the file system keeps of it.
  constexpr std::uint64_t kBlock = 4096;
  const std::uint64_t taken = (size + kBlock - 1) / kBlock * kBlock + kBlock;
  if (folder_fd != folderFd_ || !left_ || taken > *left_) {
    folderFd_ = folder_fd;
    left_ = FreeSpace(folder_fd);
    if (left_ && size > *left_) ports::RaiseFailure(ports::codes::kDiskFull, shown);
  }
  if (left_) *left_ -= std::min(*left_, taken);
}

UniqueFd OpenBelow(int root_fd, const std::vector<std::string>& folders, std::string& why) {
  std::vector<const char*> names;
  for (const std::string& folder : folders) names.push_back(folder.c_str());
  const FolderWalk walk = WalkBelow(root_fd, names.data(), names.size());
  if (walk.err != 0) {
    if (walk.hostName[0] == '\0') {
      dosfs::RaiseErrno(walk.err, "target folder", ports::codes::kTooManyFiles);
    }
    dosfs::RaiseErrno(walk.err, walk.hostName, ports::codes::kPathNotFound);
  }
  if (walk.fd < 0) {
    why = Formatted(
        [&](char* out, std::size_t size) { return FormatFolderRefusal(walk, out, size); });
  }
  return UniqueFd(walk.fd);
}

}  // namespace lharc::cli
