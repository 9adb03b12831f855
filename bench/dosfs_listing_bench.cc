// Listing folders of 100 and 100,000 entries through the DOS directory search, beside a plain
// readdir + stat loop; each run is a fresh child process so its peak memory is its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dosfs/file_system.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lists `folder` one way: the entries seen.
std::size_t List(const std::string& mode, const std::string& folder) {
  std::size_t count = 0;
  if (mode == "plain") {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) std::exit(1);
    while (const dirent* entry = ::readdir(dir)) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) ++count;
    }
    ::closedir(dir);
  } else {
    const dosfs::DosFileSystem fs(dosfs::MountTable::Parse("C:\\=/"), "/");
    auto search = fs.search(*fs.dosPath(folder), "*.*", dosfs::attr::kDirectory);
    while (search.next()) ++count;
  }
  return count;
}

// One run in this process: prints the entries seen and the nanoseconds taken. The folder above
// is listed first, untimed: the menu lists from a running process, so the timed listing should
// not pay for a new process's first calls (the dynamic linker binding each function), only
// for a folder not listed before.
int RunChild(const std::string& mode, const std::string& folder) {
  List(mode, std::filesystem::path(folder).parent_path().string());
  const auto start = Clock::now();
  const std::size_t count = List(mode, folder);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  std::printf("%zu %lld\n", count, static_cast<long long>(ns.count()));
  return 0;
}

struct Run {
  double ms = 0;
  long maxRss_kb = 0;
};

Run Measure(const std::string& mode, const std::string& folder) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execl("/proc/self/exe", "dosfs_listing_bench", "--child", mode.c_str(), folder.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char buffer[128] = {};
  const ssize_t got = ::read(fds[0], buffer, sizeof buffer - 1);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  unsigned long long count = 0;
  long long ns = 0;
  if (got <= 0 || std::sscanf(buffer, "%llu %lld", &count, &ns) != 2) std::exit(1);
  return Run{static_cast<double>(ns) / 1e6, usage.ru_maxrss};
}

// The best of several runs, so a busy machine disturbs the figure less.
Run Best(const std::string& mode, const std::string& folder) {
  Run best = Measure(mode, folder);
  for (int i = 0; i < 4; ++i) {
    const Run run = Measure(mode, folder);
    if (run.ms < best.ms) best.ms = run.ms;
    if (run.maxRss_kb > best.maxRss_kb) best.maxRss_kb = run.maxRss_kb;
  }
  return best;
}

void MakeFolder(const std::string& folder, int entries) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < entries; ++i) {
    // Half natural names, half long names that need aliases: both paths of the namer.
    const std::string name = i % 2 == 0 ? "f" + std::to_string(i) + ".dat"
                                        : "a long file name " + std::to_string(i) + ".data";
    const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3]);
  const testing_support::TempFolder folder;
  const std::string& base = folder.path();
  MakeFolder(base + "/small", 100);
  MakeFolder(base + "/large", 100000);
  // Let the folders' times age past the namer's racy window, as any real folder's have.
  ::sleep(2);

  const Run small_plain = Best("plain", base + "/small");
  const Run small_dos = Best("dos", base + "/small");
  const Run large_plain = Best("plain", base + "/large");
  const Run large_dos = Best("dos", base + "/large");

  const double rss_gap_mb = static_cast<double>(large_dos.maxRss_kb - small_dos.maxRss_kb) / 1024;
  const double ratio_small = small_dos.ms / small_plain.ms;
  const double ratio_large = large_dos.ms / large_plain.ms;
  std::printf("%-44s %14s %14s\n", "figure", "value", "target");
  std::printf("%-44s %11.3f ms %14s\n", "plain readdir+stat, 100 entries", small_plain.ms, "");
  std::printf("%-44s %11.3f ms %14s\n", "DOS search, 100 entries", small_dos.ms, "");
  std::printf("%-44s %11.3f ms %14s\n", "plain readdir+stat, 100,000 entries", large_plain.ms, "");
  std::printf("%-44s %11.3f ms %14s\n", "DOS search, 100,000 entries", large_dos.ms, "");
  std::printf("%-44s %12.2fx %14s\n", "time ratio DOS/plain, 100 entries", ratio_small, "<= 3x");
  std::printf("%-44s %12.2fx %14s\n", "time ratio DOS/plain, 100,000 entries", ratio_large,
              "<= 3x");
  std::printf("%-44s %11ld KB %14s\n", "peak memory DOS search, 100 entries", small_dos.maxRss_kb,
              "");
  std::printf("%-44s %11ld KB %14s\n", "peak memory DOS search, 100,000 entries",
              large_dos.maxRss_kb, "");
  std::printf("%-44s %11.2f MB %14s\n", "peak memory difference 100,000 - 100", rss_gap_mb,
              "<= 1 MB");
  return 0;
}
