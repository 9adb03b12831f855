// Program start, the failure trap and the program ends. Failures arrive as ports::Failure
// exceptions; the trap below is the one place that catches them.
#include "core/program.h"

#include <chrono>
#include <thread>

#include "console/line_input.h"
#include "ports/key.h"

namespace core {
namespace {

// Carries an end from wherever it is decided up to run(); RAII closes what the steps held.
struct Ended {
  ProgramEnd end;
};

constexpr auto kBreakPause = std::chrono::milliseconds(200);

}  // namespace

ProgramEnd Program::run() {
  Entry entry = Entry::ProgramStart;
  try {
    for (;;) {
      try {
        if (entry == Entry::ProgramStart) {
          ArmTrap();
          state_.startupDone = false;
          services_.loadSettings(state_);
        }
        MenuEntry();
      } catch (const ports::Failure& failure) {
        entry = FailureTrap(failure);
      } catch (const console::LineBreak&) {
        BreakEnd();
      } catch (const ports::InputEnded&) {
        EndProgram();
      }
    }
  } catch (const Ended& ended) {
    return ended.end;
  }
}

void Program::ArmTrap() {
  if (trap_ == TrapState::Disarmed) trap_ = TrapState::Armed;
}

void Program::MenuEntry() {
  state_.startupDone = true;
  console_.screen.setColour(7, 0);
  console_.screen.clearScreen();
  MainMenuLoop();
}

Program::Entry Program::FailureTrap(const ports::Failure& failure) {
  trap_ = TrapState::Handling;
  currentFailureCode_ = failure.code();
  if (currentFailureCode_ != ports::codes::kFileNotFound) {
    EndProgram(currentFailureCode_, ports::DescribeFailure(failure));
  }
  try {
    auto& screen = console_.screen;
    screen.clearScreen();
    screen.printText("FILE NOT FOUND. ", true);
    if (!state_.startupDone) {
      screen.printText("THE SETUP FILE HAS NOT BEEN FOUND", true);
      screen.printText("THE LOCATION OF LHARC HAS BEEN SET TO DEFAULT 'C:\\DOS'", true);
      screen.printText("DELETE ON COMPRESSION HAS BEEN SET TO DEFAULT 'NO'", true);
      screen.printText("THE SETUP FILE SHOULD BE IN YOUR CURRENT DIRECTORY", true);
      state_.archiverCommand = kDefaultArchiverCommand;
      state_.compressVerb = kDefaultCompressVerb;
    }
    screen.printText("", true);
    screen.printText("PRESS A KEY TO CONTINUE", true);
    console_.keyboard.waitKey();
  } catch (const ports::Failure& second) {
    // A failure while handling one is not delivered again: the program ends.
    EndProgram(second.code(), ports::DescribeFailure(second));
  } catch (const ports::InputEnded&) {
    EndProgram();
  }
  if (!state_.startupDone) {
    currentFailureCode_ = 0;
    trap_ = TrapState::Armed;
    return Entry::MenuEntry;
  }
  RestartProgram();
  return Entry::ProgramStart;
}

void Program::RestartProgram() {
  // Open files and the interrupted operation were released as the failure unwound them.
  state_ = ProgramState{};
  currentFailureCode_ = 0;
  trap_ = TrapState::Disarmed;
}

void Program::EndProgram(int status, std::string message) {
  currentFailureCode_ = 0;
  trap_ = TrapState::Handling;
  throw Ended{ProgramEnd{status, std::move(message)}};
}

void Program::BreakEnd() {
  auto& keyboard = console_.keyboard;
  auto& terminal = console_.terminal;
  keyboard.discardTypeAhead();
  if (!terminal.interactive()) {
    // Behind the screen as drawn so far: the typed text comes first in a redirected file.
    console_.present();
    terminal.writeStandardOutput("*Break*");
    EndProgram();
  }
  // On the console, standard output is the screen: the text goes in at the cursor.
  auto& screen = console_.screen;
  screen.putText("*Break*");
  screen.newLine();
  screen.putText("Hit any key to return to system");
  console_.present();
  std::this_thread::sleep_for(kBreakPause);
  keyboard.discardTypeAhead();
  try {
    keyboard.waitKey();
  } catch (const ports::InputEnded&) {
  }
  screen.newLine();
  EndProgram();
}

}  // namespace core
