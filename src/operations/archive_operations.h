// The five menu operations that run the archiver, one row each: everything that sets one
// apart from another is a value of its row, its dialogue among them. Each returns to the menu
// with the screen cleared; failures go to the trap.
#pragma once

#include "archiver/command_lines.h"
#include "operations/folder_step.h"
#include "operations/operation_context.h"

namespace operations {

// The one name of an archive operation, carried by the menu's table.
enum class OperationId { Freeze, Melt, View, MakeSfx, TestArchive };

struct OperationRow;

// What follows the folder step: Freeze's dialogue, or that of the four archive commands.
using Dialogue = void (*)(OperationContext& context, const OperationRow& row,
                          const FolderStepResult& folder);

struct OperationRow {
  FolderStepParameters folderStep;
  Dialogue dialogue = nullptr;
  // The archiver command of View, Melt, Make SFX and Test; Freeze builds its own lines.
  archiver::CommandForm command = {};
  bool clearBeforeRunning = false;  // the screen is cleared before the archiver runs
  const char* pauseText = nullptr;  // shown on row 25 after every run; nullptr: no pause
  bool pauseOnFailure = false;      // without pauseText: pause only when the run failed
};

// The row of `id`; every id has one (an id without a row does not build). A value cast from
// outside the enum has none and raises code 5.
const OperationRow& RowOf(OperationId id);

// Runs the operation `id`: the folder step of its row, then its row's dialogue, unless "-"
// abandoned the folder step.
void RunOperation(OperationId id, OperationContext& context);

// The two dialogues the rows name.
void FreezeDialogue(OperationContext& context, const OperationRow& row,
                    const FolderStepResult& folder);
void ArchiveCommandDialogue(OperationContext& context, const OperationRow& row,
                            const FolderStepResult& folder);

}  // namespace operations
