// Members decoded on several threads: t, p, e and x say, write and ask exactly what they do on
// one thread (damaged members, questions answered through a pipe, members large and small),
// a question waits with the members behind it decoded ahead in bounded memory and none of
// them written, and jlha's archives extract alike on every thread count.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "dosfs/unique_fd.h"
#include "lzh/archive.h"
#include "test_support.h"

namespace lharc::test {
namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

const char* const kThreadCounts[] = {"1", "2", "8"};

// What a run leaves in a folder: every entry's kind, bytes (or link target), permission bits
// and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec);
    if (S_ISREG(info.st_mode)) what += " " + ReadFile(entry.path());
    if (S_ISLNK(info.st_mode)) what += " -> " + fs::read_symlink(entry.path()).string();
    entries[fs::relative(entry.path(), root).string()] = what;
  }
  return entries;
}

Result LharcOn(const char* threads, const std::vector<std::string>& words, const fs::path& cwd,
               const std::string& input = {}) {
  std::vector<std::string> argv{LharcPath()};
  argv.insert(argv.end(), words.begin(), words.end());
  return Finish(StartProgram(argv, cwd, input, {{"LHARC_THREADS", threads}}));
}

// Flips a byte in the middle of the packed data of the member `path`.
void Damage(const fs::path& archive, const std::string& path) {
  const dosfs::UniqueFd fd(::open(archive.c_str(), O_RDWR));
  lzh::ArchiveReader reader(fd.get());
  while (auto header = reader.next()) {
    if (header->path != path) continue;
    const off_t at = static_cast<off_t>(header->dataOffset + header->packedSize / 2);
    char byte = 0;
    ASSERT_EQ(::pread(fd.get(), &byte, 1, at), 1);
    byte = static_cast<char>(byte ^ 0x5a);
    ASSERT_EQ(::pwrite(fd.get(), &byte, 1, at), 1);
    return;
  }
  FAIL() << path << " is not in " << archive;
}

class Threads : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_ / name; }
  TempFolder dir_;
};

// Many small members, ones with progress dots, one too large to be decoded ahead, links and
// folders, two damaged members in the middle (one packed, one stored) and two files already
// there, older than their members, asked about through a pipe.
TEST_F(Threads, EveryReadingCommandSaysWritesAndAsksAsOnOneThread) {
  Tree files;
  for (int i = 0; i < 120; ++i) {
    files["src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt"] =
        Text(static_cast<std::size_t>(200 + i * 97), static_cast<unsigned>(i));
  }
  files["src/dots.txt"] = Text(300000, 500);
  files["src/damaged.txt"] = Text(400000, 501);
  files["src/random.bin"] = RandomBytes(90000, 502);
  files["src/large.txt"] = Text(3000000, 503);
  files["src/d3/asked.txt"] = Text(5000, 504);
  files["src/d5/kept.txt"] = Text(6000, 505);
  WriteTree(dir_.path(), files);
  fs::create_directories(at("src/empty"));
  fs::create_symlink("d3/asked.txt", at("src/link"));
  ASSERT_EQ(LharcOn("1", {"a", "/r", "pack.lzh", "src/"}, dir_.path()).status, 0);
  Damage(at("pack.lzh"), "damaged.txt");
  Damage(at("pack.lzh"), "random.bin");

  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string answers;
  } cases[] = {
      {"t", {"t", "pack.lzh"}, ""},
      {"p of every member", {"p", "pack.lzh"}, ""},
      {"p of some", {"p", "pack.lzh", "*.txt"}, ""},
      {"x answered", {"x", "pack.lzh", "out/"}, "y\nn\n"},
      {"x without questions", {"x", "/m", "pack.lzh", "out/"}, ""},
      {"e answered all", {"e", "pack.lzh", "out/"}, "a\n"},
      {"x quiet", {"xq", "pack.lzh", "out/"}, "n\ny\n"},
  };
  for (const auto& c : cases) {
    std::optional<Result> first;
    std::map<std::string, std::string> first_tree;
    for (const char* threads : kThreadCounts) {
      fs::remove_all(at("out"));
      // Where x and where e put them.
      for (const char* old :
           {"out/d3/asked.txt", "out/d5/kept.txt", "out/asked.txt", "out/kept.txt"}) {
        WriteFile(at(old), "old");
        SetAge(at(old), 1000000000);
      }
      for (const char* folder : {"out/d3", "out/d5"}) SetAge(at(folder), 1000000000);
      const Result result = LharcOn(threads, c.words, dir_.path(), c.answers);
      const auto tree = Snapshot(at("out"));
      if (!first) {
        first = result;
        first_tree = tree;
        // The reference run itself found the damaged member and read the rest.
        EXPECT_EQ(result.status, 1) << c.name << result.err;
        EXPECT_TRUE(Contains(result.err + result.out, "damaged.txt")) << c.name;
        continue;
      }
      EXPECT_EQ(result.status, first->status) << c.name << " on " << threads;
      EXPECT_TRUE(result.out == first->out) << c.name << " on " << threads;
      EXPECT_EQ(result.err, first->err) << c.name << " on " << threads;
      EXPECT_EQ(tree, first_tree) << c.name << " on " << threads;
    }
  }
}

// A disk that holds only some of the members: files written ahead of their turn take no room
// an earlier member would have had, so the same members are made and the same one is the
// first that does not fit.
TEST_F(Threads, AFullDiskStopsAtTheSameMemberOnEveryThreadCount) {
  // Two threads write ahead on it for a while; eight would take too much room from the start.
  SmallDisk disk(at("disk"), "24m");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  std::vector<std::string> words{"a", "pack.lzh"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    WriteFile(at("src/" + name), RandomBytes(150000, static_cast<unsigned>(i)));
    words.push_back(name);
  }
  WriteFile(at("src/big.bin"), RandomBytes(12000000, 99));
  words.push_back("big.bin");
  for (int i = 3; i < 100; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    WriteFile(at("src/" + name), RandomBytes(150000, static_cast<unsigned>(i)));
    words.push_back(name);
  }
  ASSERT_EQ(LharcOn("1", words, at("src")).status, 0);
  std::optional<Result> first;
  std::map<std::string, std::string> first_tree;
  for (const char* threads : kThreadCounts) {
    fs::remove_all(at("disk/out"));
    const Result result = LharcOn(threads, {"e", "../src/pack.lzh", "out/"}, at("disk"));
    const auto tree = Snapshot(at("disk/out"));
    if (!first) {
      EXPECT_EQ(result.status, 2) << result.out << result.err;
      EXPECT_TRUE(Contains(result.err, "Disk full")) << result.err;
      EXPECT_TRUE(tree.count("big.bin")) << result.out;
      first = result;
      first_tree = tree;
      continue;
    }
    EXPECT_EQ(result.status, first->status) << threads;
    EXPECT_EQ(result.out, first->out) << threads;
    EXPECT_EQ(result.err, first->err) << threads;
    EXPECT_EQ(tree, first_tree) << threads;
  }
}

// Ended while a large member is written, with the members behind it written ahead: only the
// files before it are there, whole, and nothing else (no name of a file not in place).
TEST_F(Threads, ASignalMidWayLeavesOnlyTheFilesBeforeIt) {
  Tree before, behind;
  std::vector<std::string> words{"a", "pack.lzh"};
  for (int i = 0; i < 20; ++i) {
    const std::string name = "a" + std::to_string(i) + ".txt";
    before[name] = Text(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
    words.push_back(name);
  }
  words.push_back("big.txt");
  for (int i = 0; i < 200; ++i) {
    const std::string name = "z" + std::to_string(i) + ".txt";
    behind[name] = Text(5000, static_cast<unsigned>(100 + i));
    words.push_back(name);
  }
  WriteTree(at("src"), before);
  WriteTree(at("src"), behind);
  WriteFile(at("src/big.txt"), Text(std::size_t{96} << 20, 7));
  ASSERT_EQ(Lharc(words, at("src")).status, 0);
  for (int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal_number));
    int ended_by = 0;
    // A run that ended before the signal reached it proves nothing: it is run again.
    for (int attempt = 0; attempt < 5 && ended_by == 0; ++attempt) {
      fs::remove_all(at("out"));
      Started run = StartProgram({LharcPath(), "x", "src/pack.lzh", "out/"}, dir_.path(), "",
                                 {{"LHARC_THREADS", "8"}});
      WaitUntil([&] { return run.ended() || Contains(run.out(), "Melting : big.txt ."); }, 60s,
                std::chrono::microseconds(500));
      if (!run.ended()) ::kill(run.pid(), signal_number);
      ended_by = Finish(run).signal;
    }
    EXPECT_EQ(ended_by, signal_number);
    EXPECT_TRUE(ReadTree(at("out")) == before);
    EXPECT_EQ(FilesBelow(at("out")).size(), before.size());
  }
}

// With eight threads the members behind a question are decoded meanwhile, no more than a
// bounded number of bytes of them, and no file of theirs appears until it is answered.
TEST_F(Threads, AQuestionWaitsWithTheMembersBehindItDecodedAndNoneWritten) {
  Tree files;
  for (int i = 0; i < 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%03d.txt", i);
    files[name] = Text(900000, static_cast<unsigned>(i));
  }
  WriteTree(at("src"), files);
  ASSERT_EQ(Lharc({"a", "big.lzh", "src/", "*.txt"}, dir_.path()).status, 0);
  // The sixth member in the archive's order is asked about.
  std::vector<std::string> made;
  {
    const dosfs::UniqueFd fd(::open(at("big.lzh").c_str(), O_RDONLY));
    lzh::ArchiveReader reader(fd.get());
    while (made.size() < 6) made.push_back(reader.next()->path);
  }
  WriteFile(at("out/" + made.back()), "old");
  SetAge(at("out/" + made.back()), 1000000000);
  std::sort(made.begin(), made.end());

  const fs::path fifo = at("answers");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so the archiver waits for the answer rather than reading an end.
  const dosfs::UniqueFd answers(::open(fifo.c_str(), O_RDWR));
  ASSERT_TRUE(answers);
  Started run = StartProgram({"/bin/sh", "-c", "exec \"$0\" x big.lzh out/ < answers", LharcPath()},
                             dir_.path(), "", {{"LHARC_THREADS", "8"}});
  ASSERT_TRUE(WaitUntil([&] { return Contains(run.out(), "Overwrite?"); }, 60s)) << run.out();

  const std::string status = ReadFile("/proc/" + std::to_string(run.pid()) + "/status");
  const auto field = [&](const std::string& name) {
    const auto at = status.find(name + ":");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + name.size() + 1));
  };
  EXPECT_GT(field("Threads"), 1) << status;
  // Members behind it hold about 108 MB; a few MiB a thread of them may be held decoded.
  EXPECT_LT(field("VmRSS"), 96 * 1024) << status;
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(at("out")))
    there.push_back(entry.path().filename().string());
  std::sort(there.begin(), there.end());
  EXPECT_EQ(there, made);

  ASSERT_EQ(::write(answers.get(), "y\n", 2), 2);
  const Result result = Finish(run);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Contains(result.out, "Overwrite?"), true);
  EXPECT_TRUE(ReadTree(at("out")) == files);
}

// A large member is decoded on a thread of its own beside the one writing it, unless the run
// is told to use one thread, by the switch or the environment alike.
TEST_F(Threads, OneThreadAskedForDecodesALargeMemberOnTheThreadThatWritesIt) {
  WriteTree(at("src"), {{"big.txt", Text(16 << 20, 5)}});
  ASSERT_EQ(Lharc({"a", "big.lzh", "src/big.txt"}, dir_.path()).status, 0);
  const struct {
    const char* how;
    std::string threads;  // LHARC_THREADS
    const char* words;
    long expected;
  } cases[] = {{"the switch", "8", "p /j:1 big.lzh", 1},
               {"the environment", "1", "p big.lzh", 1},
               {"two threads", "2", "p big.lzh", 2}};
  for (const auto& c : cases) {
    const fs::path fifo = at("printed");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for writing too and never read: the archiver stops in its write once the pipe is
    // full, with the decoding thread, if there is one, waiting on it.
    const dosfs::UniqueFd printed(::open(fifo.c_str(), O_RDWR));
    ASSERT_TRUE(printed);
    Started run = StartProgram(
        {"/bin/sh", "-c", std::string("exec \"$0\" ") + c.words + " > printed", LharcPath()},
        dir_.path(), "", {{"LHARC_THREADS", c.threads}});
    const std::string proc = "/proc/" + std::to_string(run.pid()) + "/status";
    const auto threads = [&] {
      const std::string status = ReadFile(proc);
      const auto where = status.find("Threads:");
      return where == std::string::npos ? -1L : std::stol(status.substr(where + 8));
    };
    const auto full = [&] {
      int held = 0;
      return ::ioctl(printed.get(), FIONREAD, &held) == 0 && held >= 65536;
    };
    ASSERT_TRUE(WaitUntil([&] { return full() && threads() == c.expected; }, 60s))
        << c.how << ": " << threads() << " threads";
  }
}

// jlha's archives, at every header level and method it writes, extract to the same tree and
// say the same on one, two and eight threads.
TEST_F(Threads, JlhaArchivesExtractAlikeOnEveryThreadCount) {
  if (!testing_support::HaveProgram("jlha")) GTEST_SKIP() << "jlha is not installed";
  Tree files;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "sub" + std::to_string(i % 4) + "/t" + std::to_string(i) + ".txt";
    files[name] = Text(static_cast<std::size_t>(100 + i * 1531), static_cast<unsigned>(i));
    names.push_back(name);
  }
  files["big.txt"] = Text(1500000, 99);
  names.push_back("big.txt");
  WriteTree(at("src"), files);
  for (const char* options : {"a0", "a1", "a2", "a2z", "a1o6", "a2o7"}) {
    const std::string archive = at(std::string(options) + ".lzh").string();
    std::vector<std::string> argv{"/usr/bin/env", "jlha", options, archive};
    argv.insert(argv.end(), names.begin(), names.end());
    RunProgram(argv, at("src"));  // jlha exits 0 whatever: the bytes decide
    std::optional<Result> first;
    for (const char* threads : kThreadCounts) {
      fs::remove_all(at("out"));
      const Result result = LharcOn(threads, {"x", archive, "out/"}, dir_.path());
      EXPECT_EQ(result.status, 0) << options << " on " << threads << result.err;
      EXPECT_TRUE(ReadTree(at("out")) == files) << options << " on " << threads;
      if (first) {
        EXPECT_EQ(result.out, first->out) << options << " on " << threads;
      }
      first = result;
    }
  }
}

}  // namespace
}  // namespace lharc::test
