/*
 * Prints command messages as "place: text" lines on io.err, with "gemmora" as the default place.
 */
#include "app/commands/commands.h"
#include "console/cp437.h"

namespace gemmora::commands {

void tell(const Output& io, const std::string& text) {
  tell(io, "gemmora", text);
}

// Both strings are arguments, never the format, so a percent sign prints as itself.
void tell(const Output& io, const std::string& place, const std::string& text) {
  std::fprintf(io.err, "%s: %s\n", console::printable(place).c_str(),
               console::printable(text).c_str());
}

// `what` is a clause without a final period, since ", and" plus the reason follows it.
int outcome_unknown(const Output& io, const std::string& what, const stock::IoStatus& why) {
  tell(io, what + ", and " + why.describe());
  return kOutcomeUnknown;
}

}  // namespace gemmora::commands
