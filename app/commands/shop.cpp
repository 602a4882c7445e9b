#include "app/commands/commands.h"
#include "console/cp437.h"

namespace gemmora::commands {

void tell(const Output& io, const std::string& text) {
  std::fprintf(io.err, "gemmora: %s\n", console::printable(text).c_str());
}

}  // namespace gemmora::commands
