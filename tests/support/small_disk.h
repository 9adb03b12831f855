// A small tmpfs of the test's own, for full disks. Only root may mount one, so a test without
// it skips with reason().
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class SmallDisk {
 public:
  // `size` as tmpfs takes it: "64k", "512k".
  SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (::geteuid() != 0) {
      reason_ = "mounting a small tmpfs needs root";
    } else if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  // Free blocks now: equal before and after means nothing was written.
  std::uint64_t freeBlocks() const {
    struct statvfs space {};
    ::statvfs(folder_.c_str(), &space);
    return space.f_bfree;
  }
  // Writes one file, FILLER, until the file system takes no more.
  void fill() const {
    std::ofstream out(folder_ / "FILLER", std::ios::binary);
    const std::string block(4096, '\0');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
  }

 private:
  std::filesystem::path folder_;
  std::string reason_;
  bool mounted_ = false;
};

}  // namespace testing_support
