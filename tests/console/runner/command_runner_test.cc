// The command runner with a real pseudo-terminal and real interpreters: the length limit, the
// COMSPEC rule, the argument text, refusals, and the cursor taken back afterwards.
#include "console/command_runner.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host/pty_runner.h"
#include "ports/failure.h"
#include "support/raised_code.h"
#include "support/scripted_terminal.h"
#include "support/temp_folder.h"

namespace console {
namespace {

using testing_support::RaisedCode;

// A stand-in interpreter: writes each argument on a line of NAME.args beside itself, then
// runs its argument text as a shell command (only the stand-in uses a shell).
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "for word in \"$@\"; do printf '%s\\n' \"$word\"; done > \"$0.args\"\n"
    "printf 'ran %s' \"${0##*/}\"\n";

// Prints its arguments after "/C" as the screen output.
constexpr const char* kPrinter =
    "#!/bin/sh\n"
    "shift\n"
    "printf \"$@\"\n";

// Every test gets a fresh folder mounted as drive C, with small scripts in the place of
// interpreters. Tests choose one by adding a COMSPEC entry; without a usable entry COMMAND.COM in
// the root runs.
class CommandRunnerTest : public ::testing::Test {
 protected:
  CommandRunnerTest()
      : mounts_({{"C:\\", root_.path()}}),
        files_(mounts_, root_.path()),
        services_{runner_, files_, {"PATH=/usr/bin:/bin"}} {
    // COMMAND.COM and REC.COM hold the same script. It records its arguments under its own name,
    // so the file that appears tells which of the two was started.
    Program("COMMAND.COM", kRecorder);
    Program("REC.COM", kRecorder);
    Program("PRINT.COM", kPrinter);
    root_.folder("FOLDER");
    // Written directly and not through Program, so it is not given the execute permission. It
    // serves as a file that exists but cannot be started.
    root_.write("PLAIN.COM", "#!/bin/sh\necho plain\n");
  }

  // The execute permission has to be set after writing, since the system refuses to start a script
  // without it. The name may lead into a subfolder, which must exist by then.
  void Program(const std::string& name, const std::string& text) {
    root_.write(name, text);
    ::chmod((root_ / name).c_str(), 0755);
  }

  // A file that cannot be opened gives an empty text. The result is therefore "" when the
  // interpreter did not run and also when it ran without arguments.
  std::string Arguments(const std::string& name) {
    std::ifstream in(root_ / (name + ".args"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string Trimmed(int row) const {
    return testing_support::RowText(console_.screen.image(), row);
  }

  // The order of these members matters, because they are initialised from top to bottom: the
  // mounts and the file system need the folder's path, the services refer to the runner and the
  // files, and the console needs the terminal.
  testing_support::TempFolder root_;
  dosfs::MountTable mounts_;
  dosfs::DosFileSystem files_;
  testing_support::ScriptedTerminal terminal_;
  host::PtyRunner runner_;
  CommandServices services_;
  Console console_{terminal_};
  // Built before a test changes services_.environment, and the tests rely on run seeing those
  // changes.
  InterpreterRunner interpreter_{console_, services_};
};

TEST(InterpreterPath, FirstExactComspecEntryWhenAbsoluteElseTheRootInterpreter) {
  struct Case {
    std::vector<std::string> environment;
    std::string path;
  };
  const Case cases[] = {
      {{}, "\\COMMAND.COM"},
      {{"PATH=/bin", "COMSPEC=C:\\DOS\\COMMAND.COM"}, "C:\\DOS\\COMMAND.COM"},
      {{"COMSPEC=A:\\ONE.COM", "COMSPEC=B:\\TWO.COM"}, "A:\\ONE.COM"},
      {{"comspec=C:\\LOWER.COM"}, "\\COMMAND.COM"},
      {{"Comspec=C:\\MIXED.COM"}, "\\COMMAND.COM"},
      {{"COMSPEC =C:\\BLANK.COM", "XCOMSPEC=C:\\X.COM"}, "\\COMMAND.COM"},
      {{"COMSPEC=d:/ONE.COM"}, "d:/ONE.COM"},
      // Empty or relative: where the user starts decides what it names, so it is not used.
      {{"COMSPEC="}, "\\COMMAND.COM"},
      {{"COMSPEC=COMMAND.COM", "COMSPEC=C:\\TWO.COM"}, "\\COMMAND.COM"},
      {{"COMSPEC=C:COMMAND.COM"}, "\\COMMAND.COM"},
      {{"COMSPEC=\\OTHER.COM"}, "\\COMMAND.COM"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(InterpreterPath(test.environment), test.path);
  }
}

TEST_F(CommandRunnerTest, HandsTheLineUnchangedAfterSlashC) {
  services_.environment.push_back("COMSPEC=C:\\REC.COM");
  // The double blank, the blank at the end and the shell characters would show any splitting or
  // expanding on the way. The recorder writes one row per argument, so exactly two rows prove that
  // the line came as a single argument.
  const std::string line = "C:\\DOS\\LHARC A  c:\\data\\backup ; & | $(x) \"q\" * ";
  interpreter_.run(line);
  EXPECT_EQ(Arguments("REC.COM"), "/C\n" + line + "\n");
  EXPECT_EQ(Trimmed(1), "ran REC.COM");
}

// The interpreter's exit status is what the runner returns; ended by a signal, 128 + it.
TEST_F(CommandRunnerTest, ReturnsTheInterpretersStatus) {
  // Drops /C and evaluates the line itself, so each case decides how the interpreter ends. In the
  // last one $$ is the interpreter's own process, killed by signal 9, hence 128 + 9 = 137.
  Program("ENDS.COM", "#!/bin/sh\nshift\neval \"$@\"\n");
  services_.environment.push_back("COMSPEC=C:\\ENDS.COM");
  struct Case {
    const char* line;
    int status;
  };
  for (const Case& test :
       {Case{"exit 0", 0}, Case{"exit 1", 1}, Case{"exit 42", 42}, Case{"kill -KILL $$", 137}}) {
    EXPECT_EQ(interpreter_.run(test.line), test.status) << test.line;
  }
}

TEST_F(CommandRunnerTest, AnEmptyLineStartsTheInterpreterAlone) {
  services_.environment.push_back("COMSPEC=C:\\REC.COM");
  interpreter_.run("");
  // Not even /C is handed over; that alone would have left a row in the file.
  EXPECT_EQ(Arguments("REC.COM"), "");
}

TEST_F(CommandRunnerTest, LowerCaseComspecIsNotRecognised) {
  services_.environment.push_back("comspec=C:\\REC.COM");
  interpreter_.run("X");
  EXPECT_EQ(Arguments("COMMAND.COM"), "/C\nX\n");
  EXPECT_EQ(Arguments("REC.COM"), "");
}

// A program of the interpreter's name planted in the folder the user starts in is not run for
// an empty or relative COMSPEC: the root's interpreter is, as for a missing entry.
TEST_F(CommandRunnerTest, AnEmptyOrRelativeComspecRunsTheDefaultInterpreter) {
  Program("FOLDER/COMMAND.COM", kRecorder);
  // Uses the same drive C but starts in FOLDER, so a relative name looked up from there would find
  // the planted program.
  const dosfs::DosFileSystem in_folder(mounts_, root_ / "FOLDER");
  for (const char* comspec : {"COMSPEC=", "COMSPEC=COMMAND.COM", "COMSPEC=C:COMMAND.COM"}) {
    const CommandServices services{runner_, in_folder, {comspec}};
    InterpreterRunner interpreter(console_, services);
    EXPECT_EQ(interpreter.run("X"), 0) << comspec;
    // The file is removed at the end of each round, so a match comes from this round's run and not
    // from an earlier one.
    EXPECT_EQ(Arguments("COMMAND.COM"), "/C\nX\n") << comspec;
    EXPECT_EQ(Arguments("FOLDER/COMMAND.COM"), "") << comspec;
    ::unlink((root_ / "COMMAND.COM.args").c_str());
  }
}

TEST_F(CommandRunnerTest, A124CharacterLineRunsAnd125RaisesFiveWithTheScreenUntouched) {
  services_.environment.push_back("COMSPEC=C:\\REC.COM");
  const std::string longest(124, 'x');
  interpreter_.run(longest);
  EXPECT_EQ(Arguments("REC.COM"), "/C\n" + longest + "\n");

  ::unlink((root_ / "REC.COM.args").c_str());
  // A place away from the top left, so that a reset or moved cursor would be noticed.
  console_.screen.moveCursor(10, 5);
  const ports::ScreenImage before = console_.screen.image();
  // Counts how often the terminal was given an image. An unchanged count shows that the line is
  // refused before anything is displayed, even a cursor switched on for the command.
  const int presents = terminal_.presents;
  EXPECT_EQ(RaisedCode([&] { interpreter_.run(std::string(125, 'x')); }),
            ports::codes::kIllegalFunctionCall);
  EXPECT_EQ(console_.screen.image().cells, before.cells);
  EXPECT_EQ(console_.screen.cursorRow(), 10);
  EXPECT_EQ(console_.screen.cursorColumn(), 5);
  EXPECT_FALSE(console_.screen.cursorVisible());
  EXPECT_EQ(terminal_.presents, presents);
  EXPECT_EQ(Arguments("REC.COM"), "");  // nothing started
}

TEST_F(CommandRunnerTest, AnInterpreterThatCannotStartRaisesFiveAfterTheConsoleIsBack) {
  // In order: a missing file, a folder, a file without execute permission, a drive that is not
  // mounted, and a missing folder. All are absolute paths, so they are really tried and do not
  // fall back to COMMAND.COM.
  const char* comspecs[] = {"COMSPEC=C:\\MISSING.COM", "COMSPEC=C:\\FOLDER",
                            "COMSPEC=C:\\PLAIN.COM", "COMSPEC=Q:\\NODRIVE.COM",
                            "COMSPEC=C:\\NOFOLDER\\X.COM"};
  for (const char* comspec : comspecs) {
    services_.environment = {comspec};
    console_.screen.clearScreen();
    console_.screen.printText("KEEP", false);
    EXPECT_EQ(RaisedCode([&] { interpreter_.run("LHARC"); }), ports::codes::kIllegalFunctionCall)
        << comspec;
    EXPECT_EQ(Trimmed(1), "KEEP") << comspec;
    // KEEP fills columns 1 to 4, so column 5 shows that the failed start added no line end.
    EXPECT_EQ(console_.screen.cursorColumn(), 5) << comspec;
    EXPECT_FALSE(console_.screen.cursorVisible()) << comspec;
  }
}

TEST_F(CommandRunnerTest, OutputEndingOnRow25ScrollsRows1To24Once) {
  services_.environment.push_back("COMSPEC=C:\\PRINT.COM");
  console_.screen.clearScreen();
  console_.screen.printText("TOP", true);
  console_.screen.printText("SECOND", true);
  // The script's printf turns \033 into the escape character, and the sequence moves the
  // terminal's cursor to row 25, column 1, before the word is written.
  interpreter_.run("\\033[25;1Hbottom");
  // A cursor taken back from row 25 is followed by a line end, which scrolls rows 1 to 24 once:
  // TOP goes and SECOND moves up to row 1.
  EXPECT_EQ(console_.screen.cursorRow(), 24);
  EXPECT_EQ(console_.screen.cursorColumn(), 1);
  EXPECT_EQ(Trimmed(1), "SECOND");
  EXPECT_EQ(Trimmed(24), "");
  EXPECT_EQ(Trimmed(25), "bottom");  // row 25 never scrolls
  EXPECT_FALSE(console_.screen.cursorVisible());
}

TEST_F(CommandRunnerTest, OutputEndingMidRowIsContinuedByTheProgram) {
  services_.environment.push_back("COMSPEC=C:\\PRINT.COM");
  console_.screen.clearScreen();
  console_.screen.printText("FILE # 1 :", false);
  interpreter_.run("done");
  // Lands in column 15, behind the 10 characters printed before the run and the 4 of the command.
  // From the position held before the run it would overwrite the d of done.
  console_.screen.printText("!", false);
  EXPECT_EQ(Trimmed(1), "FILE # 1 :done!");
}

TEST_F(CommandRunnerTest, ShowsTheCursorWhileTheCommandRuns) {
  services_.environment.push_back("COMSPEC=C:\\PRINT.COM");
  console_.screen.clearScreen();
  interpreter_.run("x");
  EXPECT_TRUE(terminal_.lastImage.cursorVisible);  // as last shown, during the run
  EXPECT_EQ(terminal_.lastImage.cursorColumn, 2);
  // The screen's cursor is hidden again after the run, while the terminal still holds the image
  // shown during it.
  EXPECT_FALSE(console_.screen.cursorVisible());
}

}  // namespace
}  // namespace console
