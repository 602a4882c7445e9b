#include "app/command_line.h"

#include <string_view>

namespace gemmora {

CommandLine parse_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return {};
  if (argc > 2) return {Command::usage_error, argv[2]};
  const std::string_view argument = argv[1];
  if (argument == "--help" || argument == "-h") return {Command::help, {}};
  if (argument == "--version") return {Command::version, {}};
  if (argument == "--set-password") return {Command::set_password, {}};
  return {Command::usage_error, std::string(argument)};
}

}  // namespace gemmora
