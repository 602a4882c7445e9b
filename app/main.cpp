// Gemmora: a jewellery shop's stock list and bill calculator on the terminal.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/command_line.h"
#include "app/instance_lock.h"
#include "console/terminal.h"
#include "screens/password_dialogue.h"
#include "screens/program.h"
#include "stock/password_store.h"

namespace {

using gemmora::SettingOutcome;

constexpr int kUsageStatus = 2;
const std::filesystem::path kShopFolder = ".";

int complain(const char* text) {
  std::fprintf(stderr, "gemmora: %s\n", text);
  return kUsageStatus;
}

int exit_status(const gemmora::SettingResult& result) {
  std::FILE* stream = result.outcome == SettingOutcome::written ? stdout : stderr;
  std::fprintf(stream, "%s\n", result.message.c_str());
  return result.outcome == SettingOutcome::written ? 0 : 1;
}

int set_password() {
  const auto current = gemmora::load_login_hash(kShopFolder);
  if (!::isatty(STDIN_FILENO)) {
    return exit_status(gemmora::password_from_stream(std::cin, kShopFolder, current));
  }
  gemmora::SettingResult result{SettingOutcome::refused, ""};
  {
    auto terminal = gemmora::console::Terminal::open();
    if (!terminal) return complain("standard input and output must be a terminal.");
    gemmora::console::Console con(*terminal);
    result = gemmora::password_dialogue(con, kShopFolder, current);
  }
  std::printf("\n");
  return exit_status(result);
}

int run_program() {
  auto hash = gemmora::load_login_hash(kShopFolder);
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    return complain(hash ? "standard input and output must be a terminal."
                         : "no login password is set for this folder; set one with "
                           "'gemmora --set-password'.");
  }
  auto terminal = gemmora::console::Terminal::open();
  if (!terminal) return complain("cannot use this terminal.");
  gemmora::console::Console con(*terminal);
  if (!hash) {
    const auto result = gemmora::password_dialogue(con, kShopFolder, std::nullopt);
    hash = gemmora::load_login_hash(kShopFolder);
    if (result.outcome != SettingOutcome::written || !hash) {
      terminal.reset();
      std::fprintf(stderr, "\ngemmora: %s\n", result.message.c_str());
      return 1;
    }
  }
  gemmora::Program program{con, {}, *hash};
  return gemmora::run_screens(program, gemmora::Screen::login);
}

}  // namespace

int main(int argc, char** argv) {
  const gemmora::CommandLine line = gemmora::parse_command_line(argc, argv);
  switch (line.command) {
    case gemmora::Command::help:
      std::fputs(gemmora::kHelp, stdout);
      return 0;
    case gemmora::Command::version:
      std::printf("gemmora %s\n", GEMMORA_VERSION);
      return 0;
    case gemmora::Command::usage_error:
      std::fprintf(stderr, "gemmora: unknown argument '%s'\n%s\n", line.offending.c_str(),
                   gemmora::kUsage);
      return kUsageStatus;
    case gemmora::Command::run:
    case gemmora::Command::set_password:
      break;
  }
  const auto lock = gemmora::InstanceLock::acquire(kShopFolder);
  if (!lock) return complain("Gemmora is already running in this folder.");
  if (line.command == gemmora::Command::set_password) return set_password();
  return run_program();
}
