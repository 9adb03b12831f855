// Thrown by line entry when the user breaks it off (Ctrl-C or Ctrl-Break), with the cursor
// left directly behind the typed text; the program core turns it into the break end.
#pragma once

namespace console {

struct LineBreak {};

}  // namespace console
