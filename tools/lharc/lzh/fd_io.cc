// Sources and sinks over file descriptors, retrying interrupted and short transfers; a source
// over memory.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lzh/archive.h"

namespace lzh {

PositionalSource SourceOfFd(int fd) {
  return [fd](std::uint64_t offset, std::span<std::byte> buffer) -> std::size_t {
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t got =
          pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Error(std::string("cannot read: ") + std::strerror(errno), errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  };
}

PositionalSource SourceOfBytes(std::span<const std::byte> bytes) {
  return [bytes](std::uint64_t offset, std::span<std::byte> buffer) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min(buffer.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), bytes.data() + offset, n);
    return n;
  };
}

ByteSink SinkOfFd(int fd) {
  return [fd](std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw Error(std::string("cannot write: ") + std::strerror(errno), errno);
      done += static_cast<std::size_t>(put);
    }
  };
}

}  // namespace lzh
