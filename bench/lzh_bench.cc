// Benchmark of the LZH library against gzip -6, jlha and lhasa on 50 MB of generated mixed
// text and binary data: packed size, packing speed and extraction speed, beside the targets;
// and the larger windows (-lh6-, -lh7-) against -lh5- and against jlha's of the same method, in
// size and in packing time on one core, on that data and on real data (a tar of /usr/include;
// man pages and static libraries); packing on every core against gzip -6 on one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "lzh/archive.h"

namespace fs = std::filesystem;
using bench::Now;
using bench::RunTimed;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are on file before gzip,
// jlha or our writer opens it. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Prose from a Zipf-distributed vocabulary of made-up words.
std::string Prose(std::size_t size, std::mt19937& g) {
  // The vocabulary is 3000 words of 2 to 10 letters, since g() % 9 adds 0 to 8.
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    std::size_t length = 2 + g() % 9;
    // The smaller of two draws favours the front of the alphabet string: index 0 comes up 51 times
    // in 676, index 25 once, which gives the entropy coder uneven letter counts to work with.
    for (std::size_t k = 0; k < length; ++k)
      w += "etaoinshrdlucmfwypvbgkqjxz"[std::min(g() % 26, g() % 26)];
    words.push_back(w);
  }
  std::string text;
  std::size_t column = 0;
  while (text.size() < size) {
    double u = std::uniform_real_distribution<double>(0, 1)(g);
    // Raising 3000 to a uniform power gives a rank whose chance falls off roughly as one over the
    // rank. With u = 0.5 the power is 54.77, so the rank is 53: half of the text uses only the
    // first 54 words. The power is at least 1, so the subtraction cannot wrap.
    std::size_t rank = static_cast<std::size_t>(std::pow(3000.0, u)) - 1;
    // The clamp keeps the index inside the table should the power round up at the top of its
    // range.
    const std::string& w = words[std::min<std::size_t>(rank, 2999)];
    text += w;
    column += w.size() + 1;
    // One draw picks the separator: 0 to 5 ends a sentence, 6 to 9 gives a comma, and the other 90
    // in 100 a plain space.
    unsigned r = static_cast<unsigned>(g() % 100);
    text += r < 6 ? ". " : r < 10 ? ", " : " ";
    if (column > 72) text += "\n", column = 0;
  }
  // The loop stops at the first word past the goal; the cut makes the length exact, even in the
  // middle of a word.
  text.resize(size);
  return text;
}

// Log lines: timestamps, levels, hosts, numbers.
std::string Log(std::size_t size, std::mt19937& g) {
  static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
  static const char* const kEvents[] = {"request served",    "cache miss", "connection opened",
                                        "connection closed", "retrying",   "slow query"};
  std::string text;
  long t = 1700000000;
  char line[200];
  while (text.size() < size) {
    // Steps of 0 to 2 keep the stamps rising slowly, so neighbouring lines share most of their
    // leading digits and give the packer long matches.
    t += static_cast<long>(g() % 3);
    // The smaller of two draws weights the levels 7, 5, 3 and 1 in 16, INFO being the commonest
    // and ERROR the rarest.
    std::snprintf(line, sizeof line, "%ld %s host%02u pid=%u %s latency_ms=%u bytes=%u\n", t,
                  kLevels[std::min(g() % 4, g() % 4)], static_cast<unsigned>(g() % 40),
                  static_cast<unsigned>(1000 + g() % 200), kEvents[g() % 6],
                  static_cast<unsigned>(g() % 500), static_cast<unsigned>(g() % 100000));
    text += line;
  }
  text.resize(size);
  return text;
}

// Fixed-size records with counters, small integers, floats and names, as data files hold.
std::string Records(std::size_t size, std::mt19937& g) {
  std::string bytes;
  std::uint32_t id = 0;
  static const char* const kNames[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  while (bytes.size() < size) {
    // Zeroed for each record, so the gaps between the fields and the tail after byte 40 are runs
    // of zeros at fixed places, repeating every 48 bytes.
    char record[48] = {};
    ++id;
    std::memcpy(record, &id, 4);
    std::uint16_t small = static_cast<std::uint16_t>(g() % 300);
    std::memcpy(record + 4, &small, 2);
    float value = static_cast<float>(g() % 10000) / 100.0f;
    std::memcpy(record + 8, &value, 4);
    // strncpy fills the rest of the 16 bytes with zeros; the longest name has 7 letters, so a
    // terminator is left too.
    std::strncpy(record + 16, kNames[g() % 6], 16);
    record[40] = static_cast<char>(g() % 4);
    bytes.append(record, sizeof record);
  }
  bytes.resize(size);
  return bytes;
}

// Machine-code-like bytes: a few hundred opcode patterns with varying operands.
std::string Code(std::size_t size, std::mt19937& g) {
  std::vector<std::string> patterns;
  for (int i = 0; i < 400; ++i) {
    std::string p;
    // The length n is drawn once, in the loop's initialiser, and gives patterns of 2 to 7 bytes.
    for (std::size_t k = 0, n = 2 + g() % 6; k < n; ++k) p += static_cast<char>(g() % 256);
    patterns.push_back(p);
  }
  std::string bytes;
  while (bytes.size() < size) {
    bytes += patterns[std::min(g() % 400, g() % 400)];
    // About one pattern in three is followed by a four-byte operand: a random low byte, then three
    // bytes that are each zero three times in four, much like a small little-endian number.
    if (g() % 3 == 0)
      for (int k = 0; k < 4; ++k)
        bytes += static_cast<char>(k == 0 ? g() % 256 : g() % 4 == 0 ? g() % 256 : 0);
  }
  bytes.resize(size);
  return bytes;
}

// Data with no redundancy to find: it packs to about its own size with any method, and so pulls
// the size ratios towards 1.
std::string Random(std::size_t size, std::mt19937& g) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(g() & 0xFF);
  return bytes;
}

// Throws when the file is missing, which is why jlha's archives are looked for with fs::exists
// first.
std::uintmax_t SizeOf(const fs::path& p) {
  return fs::file_size(p);
}

// -lh7- on one core on real data, the archiver against jlha's `ao7`, in packing time (the best
// of kRuns each, in turns) and in size. The corpora are cached under the build folder; without
// jlha there are no rows.
void RealDataLh7OnOneCore() {
  const std::string& jlha = bench::Jlha();
  if (jlha.empty()) return;
  const auto [cache, lharc] = bench::LzhPlaces(CORVANDELIX_BUILD_DIR);
  const fs::path scratch = cache / "scratch-lh7";
  const fs::path ours = scratch / "ours.lzh";
  const fs::path theirs = scratch / "jlha.lzh";
  const std::string in = "cd " + bench::Quote(cache) + " && ";
  for (const bench::LzhCorpus& c : {bench::kIncludeTar, bench::kManAndStaticLibs}) {
    // Fetched before the pinning below, so that making a missing corpus may use every core and
    // stays out of the timing.
    const fs::path data = bench::CachedCorpus(cache, c);
    // Starts above any real time, so the first good run replaces it; Faster turns the figure into
    // NaN for good once a run fails.
    double oursPack = 1e9, jlhaPack = 1e9;
    {
      // The block ends this object's life after the last run, which gives the process its cores
      // back before the next corpus is made.
      const bench::OneCore core;
      for (int run = 0; run < bench::kRuns; ++run) {
        // Emptied before each run, so both programs create their archive rather than meet the one
        // from the run before.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        oursPack =
            bench::Faster(oursPack, RunTimed(in + bench::Quote(lharc) + " a /o7 /j:1 " +
                                             bench::Quote(ours) + " " + c.name + " > /dev/null"));
        jlhaPack = bench::Faster(jlhaPack, RunTimed(in + jlha + " ao7 " + bench::Quote(theirs) +
                                                    " " + c.name + " > /dev/null 2>&1"));
      }
      if (!core.pinned()) std::printf("%s: NOT PINNED to one core\n", c.name);
    }
    // The shift gives whole megabytes, rounded down: two full halves of 50331648 bytes show as 96
    // MB.
    const std::string on = std::string(c.name) + " " + std::to_string(SizeOf(data) >> 20) + " MB";
    std::printf("packing time, ours -lh7-, one core, %s (s)  %.3f\n", on.c_str(), oursPack);
    std::printf("packing time, jlha ao7, one core, %s (s)  %.3f\n", on.c_str(), jlhaPack);
    std::printf("packing time ours / jlha, -lh7-, one core, %s  %.2f  <= 1.00\n", on.c_str(),
                oursPack / jlhaPack);
    if (fs::exists(ours) && fs::exists(theirs))
      std::printf("size ours / jlha, -lh7-, %s  %.3f  <= 1.00\n", on.c_str(),
                  static_cast<double>(SizeOf(ours)) / static_cast<double>(SizeOf(theirs)));
  }
  fs::remove_all(scratch);
}

}  // namespace

int main() {
  // The process id keeps runs at the same time apart. Inputs go in the subfolder "in" and archives
  // beside it, which the shell commands reach as "..".
  fs::path dir = fs::temp_directory_path() / ("lzh_bench_" + std::to_string(getpid()));
  fs::path in = dir / "in";
  fs::create_directories(in);
  // A fixed seed makes the data the same from run to run. The parts share this one generator, so
  // resizing or reordering a part changes the bytes of those after it.
  std::mt19937 g(2024);
  struct Part {
    const char* name;
    std::string (*make)(std::size_t, std::mt19937&);
    std::size_t mb;
  };
  // The sizes add up to 50 MB. The names go unquoted into shell commands, so they must hold no
  // spaces or shell characters.
  const Part parts[] = {{"prose.txt", Prose, 16},
                        {"server.log", Log, 10},
                        {"records.dat", Records, 8},
                        {"program.bin", Code, 10},
                        {"media.bin", Random, 6}};
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const Part& p : parts) {
    std::string bytes = p.make(p.mb << 20, g);
    total += bytes.size();
    WriteFile(in / p.name, bytes);
    names.push_back(p.name);
  }
  std::string list;
  // Each name brings its own leading space, so the list can be joined straight onto a command.
  for (const auto& n : names) list += " " + n;

  // Ours; the seconds it took.
  auto packOurs = [&](const fs::path& archive, lzh::PackMethod method, unsigned threads = 1) {
    double began = Now();
    int out = open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    lzh::ArchiveWriter writer(out, method);
    writer.setThreads(threads);
    for (const auto& n : names) {
      int fd = open((in / n).c_str(), O_RDONLY);
      // Each member gets the same constants instead of its file's own time and mode, so the byte
      // comparison of the one-thread and all-core archives is not upset by metadata.
      writer.addMember(lzh::NewMember{n, 1700000000, 0644}, fd);
      close(fd);
    }
    writer.finish();
    close(out);
    return Now() - began;
  };
  fs::path ours = dir / "ours.lzh";
  double oursPack = packOurs(ours, lzh::PackMethod::Lh5);
  // On every core: the same bytes, in less time.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  fs::path oursCores = dir / "ours_cores.lzh";
  double oursPackCores = packOurs(oursCores, lzh::PackMethod::Lh5, cores);
  bool sameOnCores = ReadWhole(oursCores) == ReadWhole(ours);
  double start = 0;

  // gzip -6, one file each, as an archiver would.
  std::string cd = "cd '" + in.string() + "' && ";
  double gzipPack =
      RunTimed(cd + "for f in" + list + "; do gzip -6 -c \"$f\" > ../\"$f\".gz; done");
  std::uintmax_t gzipSize = 0;
  for (const auto& n : names) gzipSize += SizeOf(dir / (n + ".gz"));

  double jlhaPack = RunTimed(cd + "jlha a ../jlha.lzh" + list + " > /dev/null 2>&1");
  // Zero stands for "no archive made", and the ratio rows below test for it before dividing.
  std::uintmax_t jlhaSize = fs::exists(dir / "jlha.lzh") ? SizeOf(dir / "jlha.lzh") : 0;

  // The larger windows, ours and jlha's, both on one core (this process and so its children
  // pinned to the first it may use: jlha's compiler and collector threads share it too), the
  // best of kRuns each.
  struct Window {
    const char* name;
    lzh::PackMethod method;
    // Completes jlha's "a" command, as in "jlha ao6", and also tells the archive names apart.
    const char* jlhaOption;
    std::uintmax_t oursSize = 0, jlhaSize = 0;
    double oursPack = 1e9, jlhaPack = 1e9;
  };
  Window windows[] = {{"-lh6-", lzh::PackMethod::Lh6, "o6"}, {"-lh7-", lzh::PackMethod::Lh7, "o7"}};
  // Held by pointer so that the pinning can end at the reset below, before extraction is timed,
  // without a block around the loop.
  auto oneCore = std::make_unique<bench::OneCore>();
  const bool pinned = oneCore->pinned();
  for (Window& w : windows) {
    fs::path archive = dir / (std::string("ours") + w.jlhaOption + ".lzh");
    fs::path theirs = dir / (std::string("jlha") + w.jlhaOption + ".lzh");
    for (int run = 0; run < bench::kRuns; ++run) {
      w.oursPack = std::min(w.oursPack, packOurs(archive, w.method));
      // Removed so that jlha packs from nothing each time; packOurs truncates its own archive when
      // it opens it.
      fs::remove(theirs);
      w.jlhaPack =
          std::min(w.jlhaPack, RunTimed(cd + "jlha a" + w.jlhaOption + " '" + theirs.string() +
                                        "'" + list + " > /dev/null 2>&1"));
    }
    w.oursSize = SizeOf(archive);
    w.jlhaSize = fs::exists(theirs) ? SizeOf(theirs) : 0;
  }
  oneCore.reset();

  // Extraction of our archive: the library into files, and lhasa.
  fs::path outOurs = dir / "x_ours";
  fs::create_directories(outOurs);
  start = Now();
  bool allGood = true;
  {
    int fd = open(ours.c_str(), O_RDONLY);
    lzh::ArchiveReader reader(fd);
    while (auto h = reader.next()) {
      int out = open((outOurs / h->path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // extractTo stands left of the && so that it still runs after an earlier member has failed;
      // otherwise the rest would be skipped and the time would cover less work.
      allGood = reader.extractTo(out) && allGood;
      close(out);
    }
    close(fd);
  }
  double oursExtract = Now() - start;
  fs::create_directories(dir / "x_lhasa");
  // This time includes starting a shell and the lhasa process, while ours was measured inside this
  // process.
  double lhasaExtract =
      RunTimed("lhasa -xqw='" + (dir / "x_lhasa").string() + "' '" + ours.string() + "'");

  std::uintmax_t oursSize = SizeOf(ours);
  double mb = static_cast<double>(total) / (1 << 20);
  std::printf("LZH benchmark: %.0f MB of generated text, logs, records, code and random data%s\n",
              mb, allGood ? "" : " (CRC ERRORS)");
  std::printf("%-36s %14s %14s\n", "figure", "value", "target");
  // The unit is padded to two characters, so rows without one keep the target column in line.
  auto row = [](const char* figure, double value, const char* unit, const char* target) {
    std::printf("%-36s %12.3f%-2s %14s\n", figure, value, unit, target);
  };
  row("packed size, ours", static_cast<double>(oursSize) / (1 << 20), "MB", "");
  row("packed size, gzip -6", static_cast<double>(gzipSize) / (1 << 20), "MB", "");
  row("packed size, jlha", static_cast<double>(jlhaSize) / (1 << 20), "MB", "");
  row("size ours / gzip -6", static_cast<double>(oursSize) / static_cast<double>(gzipSize), "",
      "<= 1.05");
  row("size ours / jlha",
      jlhaSize ? static_cast<double>(oursSize) / static_cast<double>(jlhaSize) : 0, "", "<= 1.00");
  row("packing time, ours", oursPack, "s", "");
  row("packing time, gzip -6", gzipPack, "s", "");
  row("packing time, jlha", jlhaPack, "s", "");
  // Both pack the same input, so the speed ratio is the time ratio turned over: gzip at 2.0 s
  // against ours at 2.5 s gives 0.80, just on target.
  row("packing speed ours / gzip -6", gzipPack / oursPack, "", ">= 0.80");
  row(("packing time, ours on " + std::to_string(cores) + " cores").c_str(), oursPackCores, "s",
      sameOnCores ? "same bytes" : "BYTES DIFFER");
  // The target is shown from four cores up; with fewer the figure is printed for information.
  row("packing speed on the cores / gzip -6", gzipPack / oursPackCores, "",
      cores >= 4 ? ">= 3.00" : "");
  row("extraction time, ours", oursExtract, "s", "");
  row("extraction time, lhasa", lhasaExtract, "s", "");
  row("extraction speed ours / lhasa", lhasaExtract / oursExtract, "", ">= 0.90");
  auto ratio = [](std::uintmax_t a, std::uintmax_t b) {
    return b ? static_cast<double>(a) / static_cast<double>(b) : 0;
  };
  for (const Window& w : windows) {
    std::string name = w.name;
    row(("packed size, ours " + name).c_str(), static_cast<double>(w.oursSize) / (1 << 20), "MB",
        "");
    row(("packed size, jlha " + name).c_str(), static_cast<double>(w.jlhaSize) / (1 << 20), "MB",
        "");
    row(("size ours " + name + " / ours -lh5-").c_str(), ratio(w.oursSize, oursSize), "", "< 1.00");
    row(("size ours / jlha, " + name).c_str(), ratio(w.oursSize, w.jlhaSize), "", "<= 1.00");
    row(("packing time, ours " + name + ", one core").c_str(), w.oursPack, "s", "");
    row(("packing time, jlha " + name + ", one core").c_str(), w.jlhaPack, "s",
        pinned ? "" : "NOT PINNED");
    row(("packing time ours / jlha, " + name).c_str(), w.jlhaSize ? w.oursPack / w.jlhaPack : 0, "",
        "<= 1.00");
  }
  RealDataLh7OnOneCore();
  // Any value of the variable, even an empty one, keeps the generated data and archives.
  if (!std::getenv("LZH_BENCH_KEEP")) fs::remove_all(dir);
  // The status tells only whether every member extracted well; a missed target shows in the table
  // alone.
  return allGood ? 0 : 1;
}
