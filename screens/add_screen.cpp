#include "app/program.h"

namespace gemmora {

// Not built yet: leads straight back to the main menu.
Screen additem(Program&) { return Screen::main_menu; }

}  // namespace gemmora
