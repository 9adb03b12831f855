// The program's own logic: start, main menu, the failure trap and the ways the program ends.
// Every end leaves Program::run with the exit status (and a message for a failure end).
#pragma once

#include <string>

#include "console/console.h"
#include "core/program_state.h"
#include "operations/archive_operations.h"
#include "ports/failure.h"

namespace core {

// How the run ended: the exit status and, for a failure end, one line for standard error.
struct ProgramEnd {
  int status = 0;
  std::string message;
};

// What the program needs from the world beyond the console: the settings file, the archive
// operations and Setup. Production builds it from the real libraries; each call may raise a
// ports::Failure or the line-entry break.
struct ProgramServices {
  virtual ~ProgramServices() = default;
  virtual void loadSettings(ProgramState& state) = 0;
  virtual void runOperation(operations::OperationId id, ProgramState& state) = 0;
  virtual void setup(ProgramState& state) = 0;
};

class Program {
 public:
  Program(console::Console& console, ProgramServices& services)
      : console_(console), services_(services) {}

  // Runs from ProgramStart until an end; returns how it ended.
  ProgramEnd run();

  const ProgramState& state() const { return state_; }
  TrapState trapState() const { return trap_; }

 private:
  enum class Entry { ProgramStart, MenuEntry };

  void ArmTrap();
  void MenuEntry();
  void MainMenuLoop();
  void DrawMenu();
  void Dispatch();
  Entry FailureTrap(const ports::Failure& failure);
  void RestartProgram();
  [[noreturn]] void EndProgram(int status = 0, std::string message = {});
  [[noreturn]] void BreakEnd();

  console::Console& console_;
  ProgramServices& services_;
  ProgramState state_;
  TrapState trap_ = TrapState::Disarmed;
  int currentFailureCode_ = 0;
};

}  // namespace core
