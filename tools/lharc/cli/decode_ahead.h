// The members of an archive as t, e, x and p read them: walked in order on the calling thread,
// the small ones among those the command reads decoded ahead on the archiver's threads, and
// each handed back in its turn exactly as one thread would have decoded it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_commands.h"
#include "dosfs/pending_file.h"
#include "lzh/archive.h"
#include "lzh/work_pool.h"

namespace lharc::cli {

// A reader of the archive from where it starts, its names read as the user asked; with
// `salvage`, one that passes over damage, reporting it there (`listing`: one that reads headers
// only).
lzh::ArchiveReader ReaderOf(const ArchiveSource& source,
                            lzh::ArchiveReader::SkipReport salvage = {}, bool listing = false);

// Over one thread (source.threads of 1) this is the archive's reader itself. Over more, the
// walk runs ahead of the caller by a bounded number of members and bytes, and a member the
// filter takes whose data is read (a file of a method decoded here, of at most
// kLargestAhead bytes) is decoded into memory meanwhile; a larger one is decoded when its turn
// comes, streaming, as with one thread. Nothing the caller does happens out of order: what a
// member's decoding gives (its bytes, its progress, its result or its error) and a header that
// cannot be read reach the caller only when it comes to that member.
class DecodeAhead {
 public:
  // What is kept of a member decoded ahead: its bytes (e, x, which can take a member again
  // from its start, and p, whose output cannot), or only how its decoding went (t). A member
  // decoded ahead is tried under another method (ArchiveReader::extractTo) only where its
  // caller could take it again, so that it comes out as on one thread.
  enum class Keep { Bytes, BytesOnce, Outcome };
  // The largest member decoded ahead; what may be decoded ahead at once, per thread.
  static constexpr std::uint64_t kLargestAhead = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kBytesAheadPerThread = 4 * kLargestAhead;
  static constexpr std::size_t kMembersAheadPerThread = 32;

  DecodeAhead(const ArchiveSource& source, MemberFilter& filter, Keep keep);
  // Waits for what is being decoded, and decodes nothing more.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // As ArchiveReader::salvage, before the first next(): each stretch the walk passes over is
  // reported when the caller comes to the member behind it (or to the end), not when the walk
  // running ahead finds it.
  void salvage(lzh::ArchiveReader::SkipReport report);
  // As ArchiveReader::next: the next member's header, or nothing at the end; a header that
  // cannot be read raises here, once every member before it has been handed back.
  std::optional<lzh::MemberHeader> next();
  // As ArchiveReader::extractTo for the member next() gave last: its bytes to `sink` and its
  // progress in the order its decoding gave them, then its result or its error.
  bool extractTo(const lzh::ByteSink& sink, const lzh::Progress& progress = {},
                 const lzh::Restart& restart = {});

  // e and x: the sound members decoded ahead are also written ahead, each into a nameless
  // pending file of the folder `folder_fd` (the target), so that their turn only puts them in
  // place. Where the file system has no nameless files nothing is written ahead.
  void writeAheadIn(int folder_fd, const std::string& shown);
  // The file of the member next() gave last, written ahead and complete with its mode and
  // time; null when there is none.
  std::unique_ptr<dosfs::PendingFile> takeWritten();
  // The most room the files written ahead may take on the target's file system at once (their
  // bytes and a block or two each); 0 when nothing is written ahead.
  std::uint64_t roomWrittenAhead() const;
  // Writes nothing ahead any more and removes every file written ahead and not yet taken (their
  // bytes stay, for their turn).
  void dropWritten();

 private:
  struct Walked;

  void walkAhead();
  bool start(Walked& member);
  void decode(Walked& member, std::size_t thread);
  void settle(Walked& member);
  void writeAhead(Walked& member);

  lzh::ArchiveReader walker_;
  lzh::ArchiveReader::SkipReport report_;
  std::vector<lzh::ArchiveReader::Skipped> skipsWalked_;  // by the walk's last next()
  ArchiveSource source_;
  MemberFilter& filter_;
  Keep keep_;
  unsigned threads_;
  std::uint64_t bytesAhead_ = 0;
  bool noPool_ = false;
  bool walked_ = false;  // the end of the archive, or a header that cannot be read, is queued
  std::atomic<bool> stopping_{false};
  // Writing ahead: where, and how many files may be open at once.
  int writeFolderFd_ = -1;
  std::string writeShown_;
  std::atomic<bool> writing_{false};
  std::atomic<int> written_{0};
  int mostWritten_ = 0;
  // The rest by thread: a reader decoding what the walker found, its own window and decoder.
  std::optional<lzh::ArchiveReader> streamer_;  // the large members, on the calling thread
  std::vector<std::unique_ptr<lzh::ArchiveReader>> readers_;
  std::deque<std::unique_ptr<Walked>> queue_;
  std::unique_ptr<Walked> current_;
  // Made at the first member decoded ahead; declared last, so that it goes first, running what
  // it still holds (stopping_ set, those return at once) before the members it decodes go.
  std::unique_ptr<lzh::WorkPool> pool_;
};

}  // namespace lharc::cli
