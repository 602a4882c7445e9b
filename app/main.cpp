// Gemmora: a jewellery shop's stock list and bill calculator on the terminal.
#include "app/entry.h"

int main(int argc, char** argv) {
  // First of all: no shop file may become descriptor 0, 1 or 2.
  const gemmora::stock::StandardStreams streams = gemmora::stock::keep_standard_streams_open();
  return gemmora::run_gemmora(argc, argv, gemmora::stock::system_files(), streams);
}
