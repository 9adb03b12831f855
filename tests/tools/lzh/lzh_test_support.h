// Helpers for the LZH library's tests: a deterministic corpus and archives written and read
// through the library.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lzh/archive.h"
#include "support/lzh_peers.h"
#include "support/lzh_samples.h"
#include "support/random_bytes.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace lzh_test {

namespace fs = std::filesystem;

// Member path -> contents.
using Files = testing_support::FileTree;

using testing_support::ReadFile;
using testing_support::ReadTree;
using testing_support::TempFolder;
using testing_support::WriteFile;
using testing_support::WriteTree;

using testing_support::HaveProgram;
using testing_support::RunProgram;

using testing_support::RandomBytes;
std::string Text(std::size_t size, unsigned seed);
// The round-trip corpus: empty, 1 byte, sizes around the window and the block size,
// random and text data, long, lower- and upper-case names, subfolders.
Files Corpus(bool large);

// Each member's writer is told to expect expectedSize bytes when it is not 0 (over 4 GiB, the
// header takes 64-bit sizes whatever the member holds); the headers are of `level`.
void WriteArchive(const fs::path& archive, const Files& files,
                  lzh::PackMethod method = lzh::PackMethod::Lh5, unsigned threads = 1,
                  std::uint64_t expectedSize = 0, int level = 2);
// Extracts every member; crcGood is false if any member's length or CRC is wrong.
Files ExtractArchive(const fs::path& archive, bool* crcGood);

using testing_support::UnarExtract;

// The sample corpus (support/lzh_samples.h) written into `folder`, ours by the library's
// writer.
testing_support::LzhSamples WriteSamples(const fs::path& folder);

// A source over bytes that outlive it.
lzh::PositionalSource MemorySource(const std::string& bytes);

}  // namespace lzh_test
