// The program from its command line to its exit status, over a given door to the shop's files:
// the system's own for the program, one that fails or records for the fault tests.
#pragma once

#include "stock/file/shop_files.h"

namespace gemmora {

// `streams` tells which standard streams the program found closed at its start.
int run_gemmora(int argc, const char* const* argv, stock::ShopFiles& files,
                const stock::StandardStreams& streams);

}  // namespace gemmora
