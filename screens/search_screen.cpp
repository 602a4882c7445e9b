#include "app/program.h"

namespace gemmora {

// Not built yet: leads straight back to the main menu.
Screen searchitem(Program&) { return Screen::main_menu; }

}  // namespace gemmora
