#include "app/program.h"

namespace gemmora {

// Not built yet: leads straight back to the main menu.
Screen deleteitem(Program&) { return Screen::main_menu; }

}  // namespace gemmora
