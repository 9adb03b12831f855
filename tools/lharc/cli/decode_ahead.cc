// Members decoded ahead on the archiver's threads and handed back in archive order.
#include "decode_ahead.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <tuple>

#include "extract_core.h"
#include "folder_core.h"
#include "lzh/dos_time.h"

namespace lharc::cli {

lzh::ArchiveReader ReaderOf(const ArchiveSource& source, lzh::ArchiveReader::SkipReport salvage,
                            bool listing) {
  lzh::ArchiveReader reader(source.fd, source.offset);
  reader.setNameEncoding(source.names);
  reader.setThreads(source.threads);
  if (source.firstHeader) reader.startBehindDamage(*source.firstHeader);
  if (salvage) reader.salvage(std::move(salvage), listing);
  return reader;
}

// A member as the walk found it and, once decoded ahead, what its decoding gave.
struct DecodeAhead::Walked {
  std::optional<lzh::MemberHeader> header;         // nothing: the end of the archive
  std::exception_ptr unreadable;                   // the walk failed here instead
  std::vector<lzh::ArchiveReader::Skipped> skips;  // passed over before it
  bool ahead = false;                              // decoded on the pool
  bool pending = false;                            // submitted and not waited for yet
  lzh::WorkPool::Task task;
  std::vector<std::byte> bytes;
  // Each progress report: how many of the bytes had come by then, and what it said.
  std::vector<std::tuple<std::size_t, std::uint64_t, std::uint64_t>> reports;
  bool good = false;
  std::exception_ptr failure;
  std::unique_ptr<dosfs::PendingFile> written;  // when written ahead
};

DecodeAhead::DecodeAhead(const ArchiveSource& source, MemberFilter& filter, Keep keep)
    : walker_(ReaderOf(source)),
      source_(source),
      filter_(filter),
      keep_(keep),
      threads_(std::max(1u, source.threads)) {}

DecodeAhead::~DecodeAhead() {
  stopping_ = true;
  pool_.reset();
}

void DecodeAhead::salvage(lzh::ArchiveReader::SkipReport report) {
  if (threads_ == 1) return walker_.salvage(std::move(report));
  report_ = std::move(report);
  walker_.salvage(
      [this](const lzh::ArchiveReader::Skipped& skipped) { skipsWalked_.push_back(skipped); });
}

std::optional<lzh::MemberHeader> DecodeAhead::next() {
  if (threads_ == 1) return walker_.next();
  if (current_) {
    settle(*current_);
    if (current_->ahead) bytesAhead_ -= current_->header->originalSize;
    // Its file written ahead and not taken (the member refused, skipped or kept) goes with it.
    if (current_->written) --written_;
    current_.reset();
  }
  // Walked on only once half the members ahead are taken, so that the pool's threads are woken
  // once for many members rather than once for each.
  if (queue_.size() <= threads_ * kMembersAheadPerThread / 2) walkAhead();
  if (queue_.empty()) return std::nullopt;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  for (const auto& skipped : current_->skips) report_(skipped);
  if (current_->unreadable) std::rethrow_exception(current_->unreadable);
  return current_->header;
}

bool DecodeAhead::extractTo(const lzh::ByteSink& sink, const lzh::Progress& progress,
                            const lzh::Restart& restart) {
  if (threads_ == 1) return walker_.extractTo(sink, progress, restart);
  if (!current_ || !current_->header) throw lzh::Error("no current member");
  Walked& member = *current_;
  if (!member.ahead) {
    if (!streamer_) streamer_.emplace(ReaderOf(source_));
    streamer_->select(*member.header);
    return streamer_->extractTo(sink, progress, restart);
  }
  settle(member);
  const std::span<const std::byte> bytes(member.bytes);
  std::size_t given = 0;
  for (const auto& [upto, done, total] : member.reports) {
    if (upto > given) sink(bytes.subspan(given, upto - given));
    given = upto;
    if (progress) progress(done, total);
  }
  if (given < bytes.size()) sink(bytes.subspan(given));
  if (member.failure) std::rethrow_exception(member.failure);
  return member.good;
}

// Walks on until the members or the bytes ahead reach their bound; a header that cannot be
// read ends the walk, as it ends the command when its turn comes.
void DecodeAhead::walkAhead() {
  const std::size_t most_members = threads_ * kMembersAheadPerThread;
  // Room for every member made ready here, so that each goes to the pool, whatever fails: it
  // is waited for in its turn.
  std::vector<Walked*> started;
  std::vector<lzh::WorkPool::Task*> tasks;
  started.reserve(most_members);
  tasks.reserve(most_members);
  struct Submit {
    std::unique_ptr<lzh::WorkPool>& pool;
    const std::vector<Walked*>& started;
    const std::vector<lzh::WorkPool::Task*>& tasks;
    ~Submit() {
      if (tasks.empty()) return;
      for (Walked* member : started) member->pending = true;
      pool->submit(tasks);
    }
  } submit{pool_, started, tasks};
  while (!walked_ && queue_.size() < most_members &&
         bytesAhead_ < threads_ * kBytesAheadPerThread) {
    auto next = std::make_unique<Walked>();
    try {
      next->header = walker_.next();
    } catch (...) {
      next->unreadable = std::current_exception();
    }
    next->skips = std::exchange(skipsWalked_, {});
    walked_ = !next->header;
    queue_.push_back(std::move(next));
    Walked& member = *queue_.back();
    if (const auto& h = member.header;
        h && !h->isDirectory && !h->symlinkTarget && h->originalSize <= kLargestAhead &&
        lzh::CanDecode(h->method) && filter_.matches(h->path) && start(member)) {
      started.push_back(&member);
      tasks.push_back(&member.task);
    }
  }
}

// Made ready for the pool, which the caller hands it to; false where there is no pool (the
// system would start no thread), and then the member is decoded in its turn.
bool DecodeAhead::start(Walked& member) {
  if (!pool_ && !noPool_) {
    try {
      // The calling thread, which names every file, is one of them.
      auto pool = std::make_unique<lzh::WorkPool>(threads_ - 1);
      for (std::size_t k = 0; k < pool->threads(); ++k)
        readers_.push_back(std::make_unique<lzh::ArchiveReader>(ReaderOf(source_)));
      pool_ = std::move(pool);
    } catch (const std::system_error&) {
      noPool_ = true;
    }
  }
  if (!pool_) return false;
  if (keep_ != Keep::Outcome) member.bytes.reserve(member.header->originalSize);
  member.task.run = [this, &member](std::size_t thread) { decode(member, thread); };
  member.ahead = true;
  bytesAhead_ += member.header->originalSize;
  return true;
}

// On a pool thread: nothing here may throw, and nothing is seen until the member's turn.
void DecodeAhead::decode(Walked& member, std::size_t thread) {
  if (stopping_) return;
  try {
    lzh::ArchiveReader& reader = *readers_[thread];
    reader.select(*member.header);
    member.good = reader.extractTo(
        [&](std::span<const std::byte> bytes) {
          if (keep_ != Keep::Outcome)
            member.bytes.insert(member.bytes.end(), bytes.begin(), bytes.end());
        },
        [&](std::uint64_t done, std::uint64_t total) {
          member.reports.emplace_back(member.bytes.size(), done, total);
        },
        keep_ == Keep::BytesOnce ? lzh::Restart{} : [&] {
          member.bytes.clear();
          member.reports.clear();
        });
  } catch (...) {
    member.failure = std::current_exception();
  }
  if (member.good && !member.failure && writing_) writeAhead(member);
}

// On a pool thread: a failure here only leaves the member to be written in its turn.
void DecodeAhead::writeAhead(Walked& member) {
  if (written_.fetch_add(1) >= mostWritten_) {
    --written_;
    return;
  }
  try {
    const lzh::MemberHeader& h = *member.header;
    // A named one would be seen, and its name would have to be given to the signal path from
    // here; where the file system has no nameless files, nothing is written ahead.
    std::unique_ptr<dosfs::PendingFile> file;
    try {
      file = std::make_unique<dosfs::PendingFile>(
          writeFolderFd_, writeShown_, kTemporaryTag,
          RestoredMode(h.unixMode.has_value(), h.unixMode.value_or(0)),
          dosfs::PendingFile::NamelessOnly{});
    } catch (...) {
      writing_ = false;
      throw;
    }
    file->write(member.bytes.data(), member.bytes.size());
    if (lzh::NamesTime(h.modified)) {
      const struct timespec times[2] = {{h.modified, 0}, {h.modified, 0}};
      ::futimens(file->fd(), times);
    }
    member.written = std::move(file);
  } catch (...) {
    --written_;
  }
}

void DecodeAhead::writeAheadIn(int folder_fd, const std::string& shown) {
  if (threads_ == 1) return;
  writeFolderFd_ = folder_fd;
  writeShown_ = shown;
  // Each holds a descriptor: a share of what the process may open.
  struct rlimit files {};
  const rlim_t open_files = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  mostWritten_ =
      static_cast<int>(std::min<rlim_t>(threads_ * kMembersAheadPerThread + 1, open_files / 2));
  writing_ = mostWritten_ > 0;
}

std::unique_ptr<dosfs::PendingFile> DecodeAhead::takeWritten() {
  if (threads_ == 1 || !current_ || !current_->ahead) return nullptr;
  settle(*current_);
  if (current_->written) --written_;
  return std::move(current_->written);
}

std::uint64_t DecodeAhead::roomWrittenAhead() const {
  if (!writing_) return 0;
  constexpr std::uint64_t kBlocksEach = 2 * 4096;
  return threads_ * kBytesAheadPerThread + kLargestAhead +
         static_cast<std::uint64_t>(mostWritten_) * kBlocksEach;
}

void DecodeAhead::dropWritten() {
  writing_ = false;
  const auto drop = [&](Walked& member) {
    settle(member);
    if (!member.written) return;
    member.written.reset();
    --written_;
  };
  if (current_) drop(*current_);
  for (auto& member : queue_) drop(*member);
}

void DecodeAhead::settle(Walked& member) {
  if (!member.pending) return;
  pool_->wait(member.task);
  member.pending = false;
}

}  // namespace lharc::cli
