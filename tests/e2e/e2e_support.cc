// The expected menu for the end-to-end tests.
#include "e2e/e2e_support.h"

namespace e2e {

// Index i is screen row 7 + i, so FREEZE FILES at index 3 is row 10. The 23 leading blanks are
// part of the match. The header's extern declaration gives this const external linkage, so the
// include must stay.
const std::vector<std::string> kMenuRows = {
    "                       ┌──────────────────────────────┐",
    "                       │        CORVANDELIX 2.0       │",
    "                       │▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀│",
    "                       │ FREEZE FILES ............. F │",
    "                       │ MELT FILES ............... M │",
    "                       │ VIEW ARCHIVE ............. V │",
    "                       │ MAKE SFX ARCHIVE ......... X │",
    "                       │ TEST ARCHIVE ............. T │",
    "                       │ SETUP .....................S │",
    "                       │ EXIT ..................... E │",
    "                       │▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄│",
};

}  // namespace e2e
