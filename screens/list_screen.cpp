#include "app/program.h"

namespace gemmora {

// Not built yet: leads straight back to the main menu.
Screen viewitem(Program&) { return Screen::main_menu; }

}  // namespace gemmora
