// The table of the five archive operations.
#include "operations/archive_operations.h"

#include <array>

namespace operations {

namespace {

// Freeze must stay first, because RowOf falls back to the front row. Fields a row leaves out take
// their defaults from OperationRow and FolderStepParameters: Melt, for instance, has no colour
// reset and no pauseText, so it pauses only after a non-zero status. Designated initialisers must
// follow the order in which the fields are declared. View alone uses CheckFirst, which changes
// what a lone backslash does at the path prompt.
constexpr std::array kOperations{
    OperationRow{.id = OperationId::Freeze,
                 .folderStep = {.title = "FREEZE",
                                .titleColumn = 37,
                                .colourReset = true,
                                .upperCaseEntry = true,
                                .checkOrder = CheckOrder::StripFirst,
                                .patternSuffix = "\\*.*"},
                 // A failed "*.*" run would leave no sign of what went wrong.
                 .pauseOnFailure = true},
    OperationRow{.id = OperationId::Melt,
                 .folderStep = {.title = "MELT",
                                .titleColumn = 38,
                                .checkOrder = CheckOrder::StripFirst,
                                .patternSuffix = "\\*.LZH"},
                 .command = archiver::kExtract,
                 .pauseOnFailure = true},
    OperationRow{.id = OperationId::View,
                 .folderStep = {.title = "VIEW",
                                .titleColumn = 39,
                                .checkOrder = CheckOrder::CheckFirst,
                                .patternSuffix = "\\*.LZH"},
                 .command = archiver::kList,
                 .clearBeforeRunning = true,
                 .pauseText = "Press a key to continue"},
    OperationRow{.id = OperationId::MakeSfx,
                 .folderStep = {.title = "SELF-EXTRACTING ARCHIVE",
                                .titleColumn = 28,
                                .checkOrder = CheckOrder::StripFirst,
                                .patternSuffix = "\\*.LZH"},
                 .command = archiver::kSelfExtracting,
                 .pauseText = "PRESS ANY KEY TO CONTINUE"},
    OperationRow{.id = OperationId::TestArchive,
                 .folderStep = {.title = "TEST",
                                .titleColumn = 38,
                                .checkOrder = CheckOrder::StripFirst,
                                .patternSuffix = "\\*.LZH"},
                 .command = archiver::kTest,
                 .pauseText = "PRESS ANY KEY TO CONTINUE"},
};

}  // namespace

// Searches the table by id, so apart from the first row the order does not matter. The reference
// points into a constant with static storage and stays valid for the whole run.
const OperationRow& RowOf(OperationId id) {
  for (const OperationRow& row : kOperations) {
    if (row.id == id) return row;
  }
  return kOperations.front();
}

// The dialogue is chosen by id, not by anything in the row. A new operation needs an enum value
// and a row, and runs through ArchiveCommandDialogue unless a branch is added here.
void RunOperation(OperationId id, OperationContext& context) {
  const OperationRow& row = RowOf(id);
  if (id == OperationId::Freeze) {
    FreezeDialogue(context, row);
  } else {
    ArchiveCommandDialogue(context, row);
  }
}

}  // namespace operations
