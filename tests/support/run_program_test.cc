// The one program runner of the tests: what reaches the child (words, folder, input,
// environment), what comes back (status, signal, output), and the end of a program that
// outlives its deadline or its test, with everything it started.
#include "support/run_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// The process id a shell wrote into `file`, once it has.
pid_t PidIn(const TempFolder& folder, const std::string& file) {
  pid_t pid = 0;
  WaitUntil([&] { return std::ifstream(folder / file) >> pid && pid > 0; });
  return pid;
}

TEST(RunProgram, TheChildGetsItsWordsFolderInputAndEnvironment) {
  TempFolder folder;
  ::setenv("RUN_PROGRAM_KEPT", "kept", 1);
  ::setenv("RUN_PROGRAM_GONE", "gone", 1);
  struct Case {
    const char* name;
    Program program;
    int status;
    std::string out, err;
  };
  const std::string words = "printf '[%s]' \"$@\"";
  const std::string variables =
      "echo \"${RUN_PROGRAM_KEPT-unset} ${RUN_PROGRAM_GONE-unset} "
      "${RUN_PROGRAM_NEW-unset}\"";
  const Case cases[] = {
      {"words as given, no shell between",
       {.argv = {"/bin/sh", "-c", words, "sh", "a b", "$(id)", "*"}},
       0,
       "[a b][$(id)][*]",
       ""},
      {"a bare name found in PATH, in the folder given",
       {.argv = {"pwd"}, .folder = folder.path()},
       0,
       folder.path() + "\n",
       ""},
      {"the input",
       {.argv = {"cat"}, .input = "line one\nline two\n"},
       0,
       "line one\nline two\n",
       ""},
      {"changes to the test's environment",
       {.argv = {"/bin/sh", "-c", variables},
        .environment = {{"RUN_PROGRAM_GONE", ""}, {"RUN_PROGRAM_NEW", "new"}}},
       0,
       "kept unset new\n",
       ""},
      {"only the environment given",
       {.argv = {"/bin/sh", "-c", variables}, .onlyEnvironment = {{"RUN_PROGRAM_NEW=only"}}},
       0,
       "unset unset only\n",
       ""},
      {"errors apart",
       {.argv = {"/bin/sh", "-c", "echo 1; echo 2 >&2; echo 3; exit 4"}},
       4,
       "1\n3\n",
       "2\n"},
      {"errors with the output, in order",
       {.argv = {"/bin/sh", "-c", "echo 1; echo 2 >&2; echo 3; exit 4"}, .errorsWithOutput = true},
       4,
       "1\n2\n3\n",
       ""},
      {"a program that cannot be started", {.argv = {"/nonexistent/program"}}, 127, "", ""},
  };
  for (const Case& test : cases) {
    const Result run = RunProgram(test.program);
    EXPECT_EQ(run.status, test.status) << test.name;
    EXPECT_EQ(run.signal, 0) << test.name;
    EXPECT_EQ(run.out, test.out) << test.name;
    EXPECT_EQ(run.err, test.err) << test.name;
  }
  ::unsetenv("RUN_PROGRAM_KEPT");
  ::unsetenv("RUN_PROGRAM_GONE");
}

TEST(RunProgram, ASignalEndGivesTheSignalAndItsStatus) {
  const Result run = RunShell("kill -TERM $$");
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.status, 128 + SIGTERM);
}

// The shell form ends at the deadline with the program it started in the background, which
// would otherwise outlive the test holding whatever it held.
TEST(RunProgram, PastTheDeadlineTheProgramAndAllItStartedAreKilled) {
  TempFolder folder;
  Started started =
      StartProgram({"/bin/sh", "-c", "sleep 600 & echo $! > pid; wait"}, folder.path());
  const pid_t background = PidIn(folder, "pid");
  ASSERT_GT(background, 0);
  const Result run = Finish(started, 200ms);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_NE(run.err.find("killed at the deadline"), std::string::npos) << run.err;
  EXPECT_TRUE(WaitUntil([&] { return !Alive(background); }));
}

TEST(RunProgram, AProgramTheTestLetsGoOfIsEndedWithAllItStarted) {
  TempFolder folder;
  pid_t shell = 0, background = 0;
  {
    Started started =
        StartProgram({"/bin/sh", "-c", "sleep 600 & echo $! > pid; wait"}, folder.path());
    shell = started.pid();
    background = PidIn(folder, "pid");
    ASSERT_GT(background, 0);
  }
  EXPECT_FALSE(Alive(shell)) << "reaped, not left a zombie";
  EXPECT_TRUE(WaitUntil([&] { return !Alive(background); }));
}

}  // namespace
}  // namespace testing_support
