// The rows of the five archive operations, and the one way an operation starts.
#include "operations/archive_operations.h"

#include <string>

#include "ports/failure.h"

namespace operations {

namespace {

constexpr OperationRow kFreeze{.folderStep = {.title = "FREEZE",
                                              .titleColumn = 37,
                                              .colourReset = true,
                                              .upperCaseEntry = true,
                                              .checkOrder = CheckOrder::StripFirst,
                                              .patternSuffix = "\\*.*"},
                               .dialogue = FreezeDialogue,
                               // A failed "*.*" run would leave no sign of what went wrong.
                               .pauseOnFailure = true};
constexpr OperationRow kMelt{.folderStep = {.title = "MELT",
                                            .titleColumn = 38,
                                            .checkOrder = CheckOrder::StripFirst,
                                            .patternSuffix = "\\*.LZH"},
                             .dialogue = ArchiveCommandDialogue,
                             .command = archiver::kExtract,
                             .pauseOnFailure = true};
constexpr OperationRow kView{.folderStep = {.title = "VIEW",
                                            .titleColumn = 39,
                                            .checkOrder = CheckOrder::CheckFirst,
                                            .patternSuffix = "\\*.LZH"},
                             .dialogue = ArchiveCommandDialogue,
                             .command = archiver::kList,
                             .clearBeforeRunning = true,
                             .pauseText = "Press a key to continue"};
constexpr OperationRow kMakeSfx{.folderStep = {.title = "SELF-EXTRACTING ARCHIVE",
                                               .titleColumn = 28,
                                               .checkOrder = CheckOrder::StripFirst,
                                               .patternSuffix = "\\*.LZH"},
                                .dialogue = ArchiveCommandDialogue,
                                .command = archiver::kSelfExtracting,
                                .pauseText = "PRESS ANY KEY TO CONTINUE"};
constexpr OperationRow kTestArchive{.folderStep = {.title = "TEST",
                                                   .titleColumn = 38,
                                                   .checkOrder = CheckOrder::StripFirst,
                                                   .patternSuffix = "\\*.LZH"},
                                    .dialogue = ArchiveCommandDialogue,
                                    .command = archiver::kTest,
                                    .pauseText = "PRESS ANY KEY TO CONTINUE"};

}  // namespace

// The switch has no default and a missing case is an error in every build, so an id added
// without its row does not compile; there is no row to fall back on.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
const OperationRow& RowOf(OperationId id) {
  switch (id) {
    case OperationId::Freeze:
      return kFreeze;
    case OperationId::Melt:
      return kMelt;
    case OperationId::View:
      return kView;
    case OperationId::MakeSfx:
      return kMakeSfx;
    case OperationId::TestArchive:
      return kTestArchive;
  }
  ports::RaiseFailure(ports::codes::kIllegalFunctionCall,
                      "no operation " + std::to_string(static_cast<int>(id)));
}
#pragma GCC diagnostic pop

void RunOperation(OperationId id, OperationContext& context) {
  const OperationRow& row = RowOf(id);
  const FolderStepResult folder = FolderStep(context.console, context.fileSystem, row.folderStep);
  if (folder.abandoned) {
    context.console.screen.clearScreen();
    return;
  }
  row.dialogue(context, row, folder);
}

}  // namespace operations
