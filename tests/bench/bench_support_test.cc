// The benchmarks' cached archives, kept only for the archiver that made them, and how jlha is
// found; and the script of `make bench` running every registered program into one table.
#include "bench_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::WriteFile;

// An environment variable set (or unset) for the length of a test, then put back.
class EnvironmentEntry {
 public:
  EnvironmentEntry(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, because the pointer from getenv may no
    // longer be good after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A copy would put the old value back a second time, at the end of its own life, so copying is
  // ruled out.
  EnvironmentEntry(const EnvironmentEntry&) = delete;
  EnvironmentEntry& operator=(const EnvironmentEntry&) = delete;
  // An empty old_ means the variable did not exist before, so it is removed again; setting it to
  // an empty string would leave a different environment behind.
  ~EnvironmentEntry() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BenchCache, ArchivesOfAnotherArchiverAreMadeAnewWhileCorporaAndPeersArchivesStay) {
  TempFolder folder;
  const fs::path build = folder.path();
  // Unset, so that an archiver named in the caller's environment cannot take the place of the
  // build's own dos/LHARC.
  const EnvironmentEntry archiver("LZH_BENCH_LHARC", std::nullopt);
  const fs::path lharc = build / "dos" / "LHARC";
  const fs::path cache = build / "bench-corpus";
  WriteFile(lharc, "the first encoder");
  // This call comes before any archive exists, so that the first step below starts from a cache
  // already prepared for "the first encoder" and can expect its archives to stay.
  bench::LzhPlaces(build);
  // What the benchmarks leave: a corpus, our archives of it, a peer's archive, a scratch folder.
  const std::vector<fs::path> kept = {cache / "man", cache / bench::kPeerArchives / "man-jlha.lzh",
                                      cache / "scratch" / "x.lzh"};
  // Our archives lie directly in the cache folder; the peer's archive and the scratch one also end
  // in .lzh but lie a folder deeper, and must survive a change of archiver.
  const std::vector<fs::path> ours = {cache / "man.lzh", cache / "man-o7.lzh"};
  for (const auto& file : kept) WriteFile(file, "data");
  for (const auto& file : ours) WriteFile(file, "archive");
  struct Step {
    const char* what;
    std::string lharcBytes;
    bool oursKept;
  };
  // The steps build on each other. The second writes equal bytes with a newer time, so a
  // comparison of file times would wrongly drop the archives. The fourth repeats the third's bytes
  // and fails if the change of archiver was not remembered.
  const Step steps[] = {
      {"the same archiver", "the first encoder", true},
      {"the same bytes written again (a newer time)", "the first encoder", true},
      {"a rebuilt encoder", "the second encoder", false},
      {"the rebuilt one again", "the second encoder", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    WriteFile(lharc, step.lharcBytes);
    const bench::LzhBenchPlaces places = bench::LzhPlaces(build);
    EXPECT_EQ(places.cache, cache);
    EXPECT_EQ(places.lharc, lharc);
    for (const auto& file : ours) EXPECT_EQ(fs::exists(file), step.oursKept) << file;
    for (const auto& file : kept) EXPECT_EQ(ReadFile(file), "data") << file;
    // The step with the rebuilt encoder removes these, so they are written again to give the next
    // step something to keep.
    for (const auto& file : ours) WriteFile(file, "archive");
  }
}

TEST(BenchCache, AnotherArchiverNamedByTheEnvironmentIsTimedAndMakesItsOwnArchives) {
  // The folder is entered because the relative name other/LHARC further down has to resolve
  // against the current folder to give build/other/LHARC.
  TempFolder folder(TempFolder::kEntered);
  const fs::path build = folder.path();
  WriteFile(build / "dos" / "LHARC", "the build's encoder");
  WriteFile(build / "other" / "LHARC", "another encoder");
  const fs::path archive = build / "bench-corpus" / "man.lzh";
  {
    // The inner block ends this entry before the next one for the same variable is made. Within it
    // the cache is first prepared for the build's encoder, and the archive is written after that.
    const EnvironmentEntry archiver("LZH_BENCH_LHARC", std::nullopt);
    bench::LzhPlaces(build);
    WriteFile(archive, "archive");
  }
  // A relative name: the benchmarks run the archiver from the cache, not from here.
  const EnvironmentEntry archiver("LZH_BENCH_LHARC", "other/LHARC");
  const bench::LzhBenchPlaces places = bench::LzhPlaces(build);
  EXPECT_EQ(places.lharc, build / "other" / "LHARC");
  // The build's own LHARC has not changed; naming another archiver is enough to drop the archive
  // it made.
  EXPECT_FALSE(fs::exists(archive));
}

TEST(BenchCache, AnArchiverThatCannotBeReadStopsTheBenchmarkBeforeItTimesAnything) {
  TempFolder build;
  // Nothing is ever written at this path, so reading the archiver fails and LzhPlaces must throw
  // instead of returning places.
  const EnvironmentEntry archiver("LZH_BENCH_LHARC", build / "missing");
  EXPECT_THROW(bench::LzhPlaces(build.path()), std::runtime_error);
}

TEST(BenchPeers, JlhaIsFoundByItsUsageUnderEitherName) {
  if (!fs::exists("/usr/bin/jlha") || !fs::exists("/usr/bin/lhasa"))
    GTEST_SKIP() << "jlha and lhasa are the real programs told apart here";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // name on PATH, program
    std::string found;
  };
  // The third case has a program called lha that is not jlha, so finding the name on the PATH is
  // not enough and the result must be empty.
  const Case cases[] = {
      {"jlha under its own name", {{"jlha", "/usr/bin/jlha"}}, "jlha"},
      {"jlha as lha, through the alternatives", {{"lha", "/usr/bin/jlha"}}, "lha"},
      {"another LZH tool named lha", {{"lha", "/usr/bin/lhasa"}}, ""},
      {"neither", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder path;
    // PATH is narrowed to this one folder below, so a search by command name finds grep there and,
    // besides it, just the links of the case.
    fs::create_symlink("/bin/grep", path / "grep");
    for (const auto& [name, program] : c.links) fs::create_symlink(program, path / name);
    // Declared after the folder, so PATH is put back before the folder is removed at the end of
    // each case.
    const EnvironmentEntry search("PATH", path.path());
    EXPECT_EQ(bench::FindJlha(), c.found);
  }
}

TEST(BenchTimes, ACommandThatFailsInAnyRunGivesNoTime) {
  TempFolder folder;
  const fs::path scratch = folder / "scratch";
  // Fails on the second of the three runs only.
  const std::string runs = folder / "runs";
  // The file counts the runs. The first run finds no file, takes 0, writes 1 and succeeds; the
  // second reads 1, writes 2 and fails; the third reads 2 and succeeds. Looking at the last run's
  // status alone would miss the failure.
  const std::string secondFails = "n=$(cat " + runs +
                                  " 2>/dev/null || echo 0); echo $((n + 1)) > " + runs +
                                  "; [ \"$n\" != 1 ]";
  struct Case {
    const char* what;
    std::string command;
    bool time;
  };
  const Case cases[] = {
      {"every run succeeds", "true", true},
      {"every run fails", "exit 3", false},
      {"one run of three fails", secondFails, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double best = bench::Best(c.command, scratch);
    // NaN stands for no time, and since it compares unequal even to itself it has to be tested
    // with isnan.
    EXPECT_EQ(std::isnan(best), !c.time) << best;
    // The scratch folder must be gone after a failed command as well as after a good one.
    EXPECT_FALSE(fs::exists(scratch));
  }
  // A missing time carries through the comparison as NaN, so a failed command cannot show up as a
  // plausible figure.
  EXPECT_TRUE(std::isnan(bench::Faster(1.0, std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(bench::Faster(2.0, 1.0), 1.0);
}

// A stand-in benchmark program: a shell script printing `rows` and ending with `status`.
void WriteBench(const fs::path& path, const std::string& rows, int status = 0) {
  // The quoted 'END' keeps the shell from expanding anything in the rows. The rows must end with a
  // line feed, or the closing END would not stand on its own line and the script would print past
  // it.
  WriteFile(path, "#!/bin/sh\ncat <<'END'\n" + rows + "END\nexit " + std::to_string(status) + "\n");
  // A freshly written file is not expected to be executable, and the script could not be started
  // without this.
  fs::permissions(path, fs::perms::owner_all);
}

// run-bench.sh on the build folder `build`.
testing_support::Result RunBenchOn(const fs::path& build) {
  return RunProgram({fs::path(CORVANDELIX_SOURCE_DIR) / "scripts" / "run-bench.sh", build}, build);
}

TEST(RunBench, EveryRegisteredProgramRunsIntoOneTableWithTheTargetsMet) {
  TempFolder folder;
  const fs::path build = folder.path();
  WriteBench(build / "bench" / "first_bench",
             "A title\nfigure  value  target\nsize ours / theirs  0.97  <= 1.00\n"
             "a figure named at length, with words enough to pass the width of sixty  2.50  < 2\n"
             "a ratio of a command that failed  nan  <= 1.00\n");
  // This program lies outside the bench folder and prints its figure in another layout, "name:
  // value (target <= 128)"; both layouts must come out as the same columns.
  WriteBench(build / "elsewhere" / "second_bench",
             "A title\n  stub size:   117 KiB (target <= 128)\n");
  // Left by an older build, no longer registered.
  WriteBench(build / "bench" / "gone_bench", "figure  value  target\ngone  1  <= 0\n");
  // This list decides what runs: second_bench is included although it lies elsewhere, and
  // gone_bench is left out although it lies in the bench folder.
  WriteFile(build / "bench" / "programs.txt", (build / "bench" / "first_bench").string() + "\n" +
                                                  (build / "elsewhere" / "second_bench").string() +
                                                  "\n");
  const auto result = RunBenchOn(build);
  // Two of the rows miss their targets, and the run still ends with 0: a missed target is reported
  // as NO, not as a failure.
  EXPECT_EQ(result.status, 0) << result.err;
  // Each row: program, figure (whole, however long), value, target, met.
  const std::vector<std::vector<std::string>> rows = {
      {"first_bench", "size ours / theirs", "0.97", "<= 1.00", "yes"},
      {"first_bench", "a figure named at length, with words enough to pass the width of sixty",
       "2.50", "< 2", "NO"},
      {"first_bench", "a ratio of a command that failed", "nan", "<= 1.00", "NO"},
      {"first_bench", "wall time of the program (s)"},
      {"second_bench", "stub size", "117 KiB", "<= 128", "yes"},
      {"second_bench", "wall time of the program (s)"},
      {"run-bench.sh", "wall time of every program (s)"},
  };
  std::vector<std::vector<std::string>> table;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> columns;
    for (std::size_t at = 0; at < line.size();) {
      // Two blanks or more separate columns, so the single blanks inside a figure's name stay. In
      // the last column the search gives npos: substr then takes the rest of the line, and the
      // next search gives npos too, which ends the loop.
      const std::size_t gap = line.find("  ", at);
      columns.push_back(line.substr(at, gap - at));
      at = line.find_first_not_of(' ', gap);
    }
    // The wall times are whatever they were; the whole run's target is ten minutes.
    if (columns.size() > 1 && columns[1].starts_with("wall time")) {
      // A program's wall time has no target, so its row stops at the value; the total's row also
      // has a target and a verdict.
      EXPECT_EQ(columns.size(), columns[0] == "run-bench.sh" ? 5U : 3U) << line;
      if (columns[0] == "run-bench.sh") {
        EXPECT_EQ(columns[3], "< 600") << line;
      }
      // Measured times differ from run to run, so these rows are cut to program and figure before
      // they are compared.
      columns.resize(2);
    }
    // Lines with a single column and rows that carry a program's title are left out, so the
    // comparison neither demands nor forbids them.
    if (columns.size() > 1 && columns[1] != "A title") table.push_back(columns);
  }
  // The test has to stop here on an empty table, because front() and erase() below need a first
  // row.
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.front(),
            (std::vector<std::string>{"program", "figure", "value", "target", "met"}));
  table.erase(table.begin());
  EXPECT_EQ(table, rows) << result.out;
  EXPECT_EQ(result.out.find("gone"), std::string::npos) << result.out;
}

TEST(RunBench, AFailingProgramIsReportedAndTheRunFailsAfterTheOthers) {
  TempFolder folder;
  const fs::path build = folder.path();
  WriteBench(build / "bench" / "broken_bench", "half a table\n", 1);
  WriteBench(build / "bench" / "fine_bench", "figure  value  target\nfine  1  <= 1\n");
  // The failing program is listed first, so the row of fine_bench in the output shows that the run
  // went on after the failure.
  WriteFile(build / "bench" / "programs.txt", (build / "bench" / "broken_bench").string() + "\n" +
                                                  (build / "bench" / "fine_bench").string() + "\n");
  const auto result = RunBenchOn(build);
  EXPECT_EQ(result.status, 1);
  // The failing program's own output is repeated behind its name in the error text, so the cause
  // can be seen without running it again.
  EXPECT_NE(result.err.find("broken_bench FAILED:\nhalf a table"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("fine_bench"), std::string::npos) << result.out;
}

TEST(RunBench, ABuildWithNoRegisteredProgramsIsAnError) {
  TempFolder folder;
  const fs::path build = folder.path();
  // A runnable program is present but no programs.txt, so the run must stop with an error instead
  // of picking up whatever lies in the bench folder.
  WriteBench(build / "bench" / "stray_bench", "figure  value  target\nstray  1  <= 1\n");
  const auto result = RunBenchOn(build);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no benchmark programs registered"), std::string::npos) << result.err;
}

}  // namespace
