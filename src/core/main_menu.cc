// The boxed main menu: drawn in place on every pass, one key poll a pass, one operation per
// recognised letter.
#include <array>

#include "core/program.h"

namespace core {
namespace {

// Code page 437 box and block characters.
constexpr char kTopLeft = '\xDA', kHorizontal = '\xC4', kTopRight = '\xBF', kVertical = '\xB3';
constexpr char kUpperHalf = '\xDF', kLowerHalf = '\xDC';

constexpr int kMenuColumn = 24;
constexpr int kBoxWidth = 30;

// An archive operation arms the trap first; Setup relies on the start's.
enum class MenuAction { Operation, Setup, Exit };

struct MenuItem {
  const char* line;  // 32 characters, columns 24 to 55
  char key;
  MenuAction action = MenuAction::Operation;
  operations::OperationId operation = {};
};

using operations::OperationId;

// Rows 10 to 16. The SETUP line has 21 dots and no blank before its letter.
constexpr std::array kMenuItems{
    MenuItem{.line = "\xB3 FREEZE FILES ............. F \xB3",
             .key = 'F',
             .operation = OperationId::Freeze},
    MenuItem{.line = "\xB3 MELT FILES ............... M \xB3",
             .key = 'M',
             .operation = OperationId::Melt},
    MenuItem{.line = "\xB3 VIEW ARCHIVE ............. V \xB3",
             .key = 'V',
             .operation = OperationId::View},
    MenuItem{.line = "\xB3 MAKE SFX ARCHIVE ......... X \xB3",
             .key = 'X',
             .operation = OperationId::MakeSfx},
    MenuItem{.line = "\xB3 TEST ARCHIVE ............. T \xB3",
             .key = 'T',
             .operation = OperationId::TestArchive},
    MenuItem{
        .line = "\xB3 SETUP .....................S \xB3", .key = 'S', .action = MenuAction::Setup},
    MenuItem{
        .line = "\xB3 EXIT ..................... E \xB3", .key = 'E', .action = MenuAction::Exit},
};
constexpr int kFirstItemRow = 10;

std::string Bar(char c) {
  return console::repeatChar(kBoxWidth, std::string(1, c));
}

}  // namespace

void Program::DrawMenu() {
  auto& screen = console_.screen;
  screen.moveCursor(1, 1);
  screen.printText("VERSION 2.0  BY ZORVEKANTI", true);
  screen.moveCursor(7, kMenuColumn);
  screen.printText(std::string(1, kTopLeft), false);
  screen.printText(Bar(kHorizontal), false);
  screen.printText(std::string(1, kTopRight), true);
  screen.moveCursor(8, kMenuColumn);
  screen.printText("\xB3        CORVANDELIX 2.0       \xB3", true);
  screen.moveCursor(9, kMenuColumn);
  screen.printText(std::string(1, kVertical), false);
  screen.printText(Bar(kUpperHalf), false);
  screen.printText(std::string(1, kVertical), true);
  for (std::size_t i = 0; i < kMenuItems.size(); ++i) {
    screen.moveCursor(kFirstItemRow + static_cast<int>(i), kMenuColumn);
    screen.printText(kMenuItems[i].line, true);
  }
  screen.moveCursor(17, kMenuColumn);
  screen.printText(std::string(1, kVertical), false);
  screen.printText(Bar(kLowerHalf), false);
  screen.printText(std::string(1, kVertical), true);
}

void Program::MainMenuLoop() {
  for (;;) {
    DrawMenu();
    state_.menuKey = console::upperCase(console_.keyboard.pollKey());
    Dispatch();
    // Nothing pressed: sleep until a key may be waiting instead of spinning.
    if (state_.menuKey.empty()) console_.keyboard.idle();
  }
}

void Program::Dispatch() {
  if (state_.menuKey.size() != 1) return;
  for (const MenuItem& item : kMenuItems) {
    if (state_.menuKey[0] != item.key) continue;
    switch (item.action) {
      case MenuAction::Exit:
        console_.screen.setColour(7, 0);
        console_.screen.clearScreen();
        EndProgram();
      case MenuAction::Setup:
        services_.setup(state_);
        return;
      case MenuAction::Operation:
        ArmTrap();
        services_.runOperation(item.operation, state_);
        return;
    }
  }
}

}  // namespace core
