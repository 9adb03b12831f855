// The five menu operations that run the archiver, one row each: everything that sets one
// apart from another is a value of its row. Each returns to the menu with the screen cleared;
// failures go to the trap.
#pragma once

#include "archiver/command_lines.h"
#include "operations/folder_step.h"
#include "operations/operation_context.h"

namespace operations {

// The one name of an archive operation, carried by the menu's table.
enum class OperationId { Freeze, Melt, View, MakeSfx, TestArchive };

struct OperationRow {
  OperationId id;
  FolderStepParameters folderStep;
  // The archiver command of View, Melt, Make SFX and Test; Freeze builds its own lines.
  archiver::CommandForm command = {};
  bool clearBeforeRunning = false;  // the screen is cleared before the archiver runs
  const char* pauseText = nullptr;  // shown on row 25 after every run; nullptr: no pause
  bool pauseOnFailure = false;      // without pauseText: pause only when the run failed
};

// The row of `id`.
const OperationRow& RowOf(OperationId id);

// Runs the operation `id`.
void RunOperation(OperationId id, OperationContext& context);

// The two dialogues the rows share: Freeze's, and that of the four archive commands.
void FreezeDialogue(OperationContext& context, const OperationRow& row);
void ArchiveCommandDialogue(OperationContext& context, const OperationRow& row);

}  // namespace operations
