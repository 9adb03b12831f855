// The bundled interpreter as built: words reach programs as typed with nothing interpreted,
// DOS paths become host paths for host programs, the search order, statuses, batch files and
// interactive use, on plain files and on a real pseudo-terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/pty_runner.h"
#include "support/run_program.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace command {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

class InterpreterTest : public ::testing::Test {
 protected:
  InterpreterTest() {
    for (const char* folder : {"dos", "c", "c/DATA", "c/BIN", "c/WORK", "c/WORK/SUB", "path"}) {
      root_.folder(folder);
    }
    Install(CORVANDELIX_BUILD_DIR "/dos/COMMAND.COM", "dos/COMMAND.COM");
    Install(RECORD_ARGS_PATH, "dos/RECORD");
    Install(RECORD_ARGS_PATH, "c/BIN/RECORD");
    root_.write("c/DATA/README.TXT", "read me\n");
    environment_ = {"CORVANDELIX_MOUNTS=C:\\=" + root_ / "c" + ";C:\\DOS=" + root_ / "dos",
                    "PATH=" + root_ / "path" + ":/usr/bin:/bin",
                    "RECORD_ARGS_FILE=" + root_ / "args"};
  }

  void Install(const std::string& from, const std::string& to) {
    fs::copy_file(from, root_ / to, fs::copy_options::overwrite_existing);
    fs::permissions(root_ / to, fs::perms::owner_all);
  }

  // Runs COMMAND.COM with `arguments` in host folder `folder` (under the C: root), standard
  // input from `input`.
  Outcome Run(const Words& arguments, const std::string& folder = "",
              const std::string& input = "") {
    Words argv{root_ / "dos/COMMAND.COM"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testing_support::Result run =
        testing_support::RunProgram({.argv = argv,
                                     .folder = root_ / ("c/" + folder),
                                     .input = input,
                                     .onlyEnvironment = environment_,
                                     .errorsWithOutput = true});
    return {run.signal == 0 ? run.status : -1, run.out};
  }

  // Each run of the recorder: its own path, then its arguments.
  std::vector<Words> Records() {
    std::ifstream in(root_ / "args");
    std::vector<Words> records(1);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "--") {
        records.emplace_back();
      } else {
        records.back().push_back(line);
      }
    }
    records.pop_back();
    ::unlink((root_ / "args").c_str());
    return records;
  }

  Words Recorded() {
    const auto records = Records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? Words{} : records[0];
  }

  testing_support::TempFolder root_;
  Words environment_;
};

TEST_F(InterpreterTest, BundledProgramsGetTheWordsAsTyped) {
  struct Case {
    std::string line;
    Words words;
  };
  const Case cases[] = {
      {"C:\\DOS\\RECORD A C:\\DATA\\BACKUP C:\\DATA\\README.TXT",
       {"A", "C:\\DATA\\BACKUP", "C:\\DATA\\README.TXT"}},
      {"C:\\DOS\\RECORD M   C:\\DATA\\BACKUP\tC:\\DATA\\*.* ",
       {"M", "C:\\DATA\\BACKUP", "C:\\DATA\\*.*"}},
      {"C:\\DOS\\RECORD E C:\\DATA\\X.LZH ;ls&echo|cat$(rm -rf x)q'* `id` >out <in %PATH% $HOME",
       {"E", "C:\\DATA\\X.LZH", ";ls&echo|cat$(rm", "-rf", "x)q'*", "`id`", ">out", "<in", "%PATH%",
        "$HOME"}},
      // Double quotes hold blanks and are removed; one left open runs to the line's end.
      {"C:\\DOS\\RECORD A C:\\DATA\\NOTES.LZH \"Meeting notes.txt\" plain",
       {"A", "C:\\DATA\\NOTES.LZH", "Meeting notes.txt", "plain"}},
      {"C:\\DOS\\RECORD x\"y  z\"w \"\" \"\t\" \"$(id) >out\"", {"xy  zw", "", "\t", "$(id) >out"}},
      {"C:\\DOS\\RECORD a x)\"q'* `id` >out", {"a", "x)q'* `id` >out"}},
      {"c:\\dos\\record  lower", {"lower"}},
      {"C:\\DOS\\RECORD", {}},
  };
  for (const Case& test : cases) {
    const Outcome outcome = Run({"/C", test.line}, "WORK");
    EXPECT_EQ(outcome.status, 0) << test.line << "\n" << outcome.output;
    Words expected{root_ / "dos/RECORD"};
    expected.insert(expected.end(), test.words.begin(), test.words.end());
    EXPECT_EQ(Recorded(), expected) << test.line;
    EXPECT_FALSE(fs::exists(root_ / "c/WORK/out")) << test.line;
  }
}

// A quoted path with a blank is one argument, and a host name typed exactly is that file.
TEST_F(InterpreterTest, HostProgramsGetDosPathsAsHostPaths) {
  root_.write("c/DATA/Meeting notes.txt", "notes\n");
  root_.write("c/DATA/verylongname.txt", "long\n");
  root_.folder("c/My Dir");
  const Outcome outcome =
      Run({"/C",
           "C:\\BIN\\RECORD C:\\DATA\\README.TXT c:\\data\\new.txt "
           "C:\\NOPE\\X.TXT \\DATA plain /x a\\b ;$(x) \"C:\\DATA\\Meeting notes.txt\" "
           "C:\\DATA\\verylongname.txt \"C:\\My Dir\\New file.txt\""},
          "WORK");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(Recorded(),
            (Words{root_ / "c/BIN/RECORD", root_ / "c/DATA/README.TXT", root_ / "c/DATA/NEW.TXT",
                   "C:\\NOPE\\X.TXT", root_ / "c/DATA", "plain", "/x", "a\\b", ";$(x)",
                   root_ / "c/DATA/Meeting notes.txt", root_ / "c/DATA/verylongname.txt",
                   root_ / "c/My Dir/NEW FILE.TXT"}));
}

TEST_F(InterpreterTest, TheArgumentTextMayComeAsOneArgument) {
  Run({"/c C:\\DOS\\RECORD one two"});
  EXPECT_EQ(Recorded(), (Words{root_ / "dos/RECORD", "one", "two"}));
}

TEST_F(InterpreterTest, SearchesExtensionsInTheFoldersOfPathInOrder) {
  Install(RECORD_ARGS_PATH, "c/WORK/TOOL.EXE");
  Install(RECORD_ARGS_PATH, "c/WORK/TOOL.COM");
  Install(RECORD_ARGS_PATH, "c/WORK/SUB/TOOL");
  Install(RECORD_ARGS_PATH, "c/WORK/SUB/TOOL.COM");
  Install(RECORD_ARGS_PATH, "path/tool");
  Install(RECORD_ARGS_PATH, "path/ONLYPATH.EXE");
  root_.folder("c/WORK/SUB/DIRONLY");
  const std::string path = root_ / "path";
  const std::string bin = root_ / "c/BIN";
  struct Case {
    std::string line;
    std::string folder;
    std::string search;  // PATH
    std::string ran;
  };
  const Case cases[] = {
      // The current folder only where PATH names it: "." or an empty entry, in its place.
      {"TOOL", "WORK", path, "path/tool"},
      {"TOOL", "WORK", ".:" + path, "c/WORK/TOOL.COM"},           // .COM before .EXE
      {"TOOL", "WORK", path + ":.", "path/tool"},                 // PATH's order
      {"TOOL", "WORK", ":" + path, "c/WORK/TOOL.COM"},            // empty at the start
      {"TOOL", "WORK", path + "::/bin", "path/tool"},             // empty in the middle
      {"tool.exe", "WORK", "/bin:", "c/WORK/TOOL.EXE"},           // empty at the end
      {"TOOL", "WORK/SUB", ".", "c/WORK/SUB/TOOL"},               // the name before .COM
      {"TOOL", "WORK", "SUB", "c/WORK/SUB/TOOL"},                 // relative: from the folder
      {"ONLYPATH", "WORK", "/bin:" + path, "path/ONLYPATH.EXE"},  // PATH with an extension
      {"RECORD", "WORK", "/bin:" + bin, "c/BIN/RECORD"},          // a PATH folder on a drive
      // A folder or a drive names the place, whatever PATH holds.
      {"SUB\\TOOL.COM", "WORK", path, "c/WORK/SUB/TOOL.COM"},
      {"C:..\\WORK\\TOOL.EXE", "DATA", path, "c/WORK/TOOL.EXE"},
      {"C:TOOL", "WORK", path, "c/WORK/TOOL.COM"},
      {".\\TOOL", "WORK", path, "c/WORK/TOOL.COM"},
  };
  for (const Case& test : cases) {
    environment_[1] = "PATH=" + test.search;
    const Outcome outcome = Run({"/C", test.line + " x"}, test.folder);
    EXPECT_EQ(outcome.status, 0) << test.line << " PATH=" << test.search << "\n" << outcome.output;
    EXPECT_EQ(Recorded(), (Words{root_ / test.ran, "x"}))
        << test.line << " in " << test.folder << " PATH=" << test.search;
  }
}

// A program dropped into the current folder (an archive can put one there) does not run in
// place of the one PATH finds, nor at all when PATH does not name the current folder.
TEST_F(InterpreterTest, AProgramInTheCurrentFolderRunsOnlyWhenPathNamesIt) {
  root_.write("c/WORK/LHARC", "#!/bin/sh\n: > \"$RECORD_ARGS_FILE.planted\"\n");
  fs::permissions(root_ / "c/WORK/LHARC", fs::perms::owner_all);
  for (const std::string& search : {root_ / "path", std::string("/usr/bin:/bin")}) {
    environment_[1] = "PATH=" + search;
    const Outcome outcome = Run({"/C", "LHARC a x"}, "WORK");
    EXPECT_EQ(outcome.output, "Bad command or file name\n") << search;
    EXPECT_EQ(outcome.status, 1) << search;
  }
  Install(RECORD_ARGS_PATH, "path/LHARC");
  environment_[1] = "PATH=" + root_ / "path";
  EXPECT_EQ(Run({"/C", "LHARC a x"}, "WORK").status, 0);
  EXPECT_EQ(Recorded(), (Words{root_ / "path/LHARC", "a", "x"}));
  EXPECT_FALSE(fs::exists(root_ / "args.planted"));
  environment_[1] = "PATH=.:" + root_ / "path";
  EXPECT_EQ(Run({"/C", "LHARC a x"}, "WORK").status, 0);
  EXPECT_TRUE(fs::exists(root_ / "args.planted"));  // named by PATH, it runs
}

// With PATH unset the system's folders are searched, never the current one.
TEST_F(InterpreterTest, AnUnsetPathIsTheSystemFoldersNeverTheCurrentOne) {
  root_.write("c/WORK/evilprog", "#!/bin/sh\n: > \"$RECORD_ARGS_FILE.planted\"\n");
  fs::permissions(root_ / "c/WORK/evilprog", fs::perms::owner_all);
  environment_.erase(environment_.begin() + 1);  // PATH
  const Outcome planted = Run({"/C", "evilprog"}, "WORK");
  EXPECT_EQ(planted.output, "Bad command or file name\n");
  EXPECT_EQ(planted.status, 1);
  EXPECT_FALSE(fs::exists(root_ / "args.planted"));
  // A program of the system's folders is found.
  EXPECT_EQ(Run({"/C", "true"}, "WORK").status, 0);
}

TEST_F(InterpreterTest, WhatCannotBeFoundIsABadCommand) {
  root_.folder("c/WORK/DIRONLY");
  root_.write("c/WORK/NOTEXEC.COM", "data");
  for (const char* line : {"NOSUCH", "C:\\DOS\\NOSUCH.COM", "DIRONLY", "NOTEXEC", "Q:\\X.COM",
                           "C:\\NOFOLDER\\RECORD", "..", "\\"}) {
    const Outcome outcome = Run({"/C", line}, "WORK");
    EXPECT_EQ(outcome.output, "Bad command or file name\n") << line;
    EXPECT_EQ(outcome.status, 1) << line;
  }
  EXPECT_TRUE(Records().empty());
}

TEST_F(InterpreterTest, EndsWithTheProgramsStatus) {
  struct Case {
    const char* variable;
    int status;
  };
  const Case cases[] = {{"RECORD_STATUS=0", 0},
                        {"RECORD_STATUS=3", 3},
                        {"RECORD_SIGNAL=9", 137},
                        {"RECORD_SIGNAL=15", 143}};
  for (const Case& test : cases) {
    environment_.push_back(test.variable);
    EXPECT_EQ(Run({"/C", "C:\\DOS\\RECORD"}).status, test.status) << test.variable;
    environment_.pop_back();
  }
  EXPECT_EQ(Run({"/C", "   "}).status, 0);
  EXPECT_EQ(Run({"/C", "exit"}).status, 0);
}

TEST_F(InterpreterTest, BatchFilesRunLineByLineWithoutAShell) {
  root_.write("c/WORK/GO.BAT",
              "@ECHO OFF\r\nREM C:\\DOS\\RECORD never\r\nC:\\DOS\\RECORD %1 100%% $(%2)\r\n"
              "ECHO done;$(x)\r\n\r\nC:\\DOS\\RECORD second\r\n");
  environment_[1] = "PATH=.";
  const Outcome outcome = Run({"/C", "GO first ;x"}, "WORK");
  EXPECT_EQ(outcome.output, "done;$(x)\n");
  EXPECT_EQ(Records(), (std::vector<Words>{{root_ / "dos/RECORD", "first", "100%", "$(;x)"},
                                           {root_ / "dos/RECORD", "second"}}));
}

TEST_F(InterpreterTest, InteractiveUsePromptsWithTheFolderUntilExit) {
  const Outcome outcome =
      Run({}, "WORK/SUB", "C:\\DOS\\RECORD one\nnosuch\n\nexit\nC:\\DOS\\RECORD never\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(
      outcome.output,
      "C:\\WORK\\SUB>\nC:\\WORK\\SUB>Bad command or file name\n\nC:\\WORK\\SUB>\nC:\\WORK\\SUB>");
  EXPECT_EQ(Recorded(), (Words{root_ / "dos/RECORD", "one"}));
  EXPECT_EQ(Run({}, "", "").output, "C:\\>\n");  // end of input leaves too
}

// On the pseudo-terminal the menu gives it, a program the interpreter starts reads the keys.
TEST_F(InterpreterTest, AProgramReadingALineGetsTheTypedKeysOnAPty) {
  root_.write("c/BIN/ASK", "#!/bin/sh\nread answer\necho \"got:$answer\"\n");
  fs::permissions(root_ / "c/BIN/ASK", fs::perms::owner_all);

  class Keys : public host::CommandHost {
   public:
    Keys() {
      EXPECT_EQ(::pipe(fds_), 0);
      EXPECT_EQ(::write(fds_[1], "yes please\r", 11), 11);
    }
    ~Keys() override {
      ::close(fds_[0]);
      ::close(fds_[1]);
    }
    int inputFd() const override { return fds_[0]; }

   private:
    int fds_[2];
  } keys;
  host::PtyRunner runner(&keys);
  ports::ScreenImage image;
  testing_support::ScriptedTerminal display;
  ports::ProcessStart start{
      root_ / "dos/COMMAND.COM", {"/C", "C:\\BIN\\ASK"}, environment_, root_ / "c/WORK"};
  const ports::CursorPosition end = runner.run(start, image, display).cursor;
  EXPECT_EQ(testing_support::RowText(image, 2), "got:yes please");
  EXPECT_EQ(end, (ports::CursorPosition{3, 1}));
}

}  // namespace
}  // namespace command
