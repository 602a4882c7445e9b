// Setting the login password: on the console (masked, typed twice) or from a pipe (one line).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "console/console.h"
#include "stock/password_store.h"

namespace gemmora {

enum class SettingOutcome {
  written,
  wrong_current_password,
  refused,
  write_failed,
  outcome_unknown,  // sent to the database's server, whose answer never came
};

struct SettingResult {
  SettingOutcome outcome;
  std::string message;  // what to tell the user once the dialogue is over
};

// On the console: the current password first when `current_hash` is set (a wrong one ends the
// dialogue), then the new one twice until both agree and it keeps the rules.
SettingResult password_dialogue(console::Console& con, LoginStore& store,
                                const std::optional<std::string>& current_hash);

// From a stream that is no terminal (standard input on a pipe): the current password on the
// first line when a setting exists, then the new one on the next line.
SettingResult password_from_stream(std::FILE* in, LoginStore& store,
                                   const std::optional<std::string>& current_hash);

}  // namespace gemmora
