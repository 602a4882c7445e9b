/*
 * Sets the login password, either through prompts on the console or from lines of a stream, and
 * both ways end in the same store step. Each checks the current password first when a hash is
 * given, then holds the new one to password_rule_broken before anything is stored. The console way
 * asks again after a broken rule or a mismatch, while the stream way gives up at once. The final
 * outcome is returned as a SettingResult, not printed here.
 */
#include "screens/password_dialogue.h"

#include "console/cp437.h"
#include "stock/password_store.h"

namespace gemmora {

namespace {

constexpr int kLeft = 10;

SettingResult store(LoginStore& login, const std::string& password,
                    const std::optional<std::string>& current_hash) {
  const stock::IoStatus stored = store_login_password(login, password, current_hash);
  // Tested ahead of ok(), so that an unknown outcome keeps its own result and is not reported as a
  // definite failure.
  if (stored.reason() == stock::Reason::outcome_unknown) {
    return {SettingOutcome::outcome_unknown,
            "Whether the login password was saved is not known: " + stored.describe()};
  }
  if (!stored.ok()) {
    return {SettingOutcome::write_failed,
            "The login password could not be saved: " + stored.describe()};
  }
  return {SettingOutcome::written, "The login password is set."};
}

std::string ask_masked(console::Console& con, int row, const char* prompt) {
  con.gotoxy(kLeft, row);
  con.printf("%s", prompt);
  return con.read_masked_line(kMaxPassword);  // the tenth key rings the bell and is not taken
}

void say(console::Console& con, int row, const std::string& text) {
  con.gotoxy(kLeft, row);
  con.print("\a" + text);
}

}  // namespace

SettingResult password_dialogue(console::Console& con, LoginStore& login,
                                const std::optional<std::string>& current_hash) {
  con.cls();
  con.gotoxy(kLeft, 3);
  con.print(current_hash ? "Change the login password of " + login.holder()
                         : "No login password is set for " + login.holder() + " yet.");
  if (current_hash) {
    const std::string current = ask_masked(con, 5, "Current password: ");
    if (!password_matches(current, *current_hash)) {
      return {SettingOutcome::wrong_current_password, "Wrong password: nothing was changed."};
    }
  }
  // An attempt takes up to three rows: two prompts and a message. Attempts start on rows 7, 11, 15
  // and 19; the next would be 23, so the screen is cleared and row 7 used again, without the
  // heading.
  for (int row = 7;; row += 4) {
    if (row > 19) {
      con.cls();
      row = 7;
    }
    const std::string first = ask_masked(con, row, "New password (1 to 9 characters): ");
    if (const auto broken = password_rule_broken(first)) {
      say(con, row + 1, *broken + " Please try again.");
      continue;
    }
    const std::string second = ask_masked(con, row + 1, "Type it again: ");
    if (second != first) {
      say(con, row + 2, "The two passwords differ. Please try again.");
      continue;
    }
    return store(login, first, current_hash);
  }
}

SettingResult password_from_stream(std::FILE* in, LoginStore& login,
                                   const std::optional<std::string>& current_hash) {
  const auto next_line = [in]() -> std::optional<std::string> {
    std::string line;
    // An int, so that EOF stays distinct from a byte of value 255.
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    // Only an end of input with nothing before it counts as no line: a last line without a line
    // end is still taken, and a blank line gives an empty text.
    if (c == EOF && line.empty()) return std::nullopt;
    // Drops the carriage return of a CRLF line end, which would otherwise count as part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The login screen receives code page 437 bytes; a typed é must be the same byte here, and
    // a character the terminal's keys drop (•, whose byte is the bell) is dropped here too.
    return console::typed_utf8_to_cp437(line);
  };
  if (current_hash) {
    const auto current = next_line();
    if (!current) return {SettingOutcome::refused, "No password was given: nothing was changed."};
    if (!password_matches(*current, *current_hash)) {
      return {SettingOutcome::wrong_current_password, "Wrong password: nothing was changed."};
    }
  }
  const auto password = next_line();
  if (!password) return {SettingOutcome::refused, "No new password was given."};
  if (const auto broken = password_rule_broken(*password)) {
    return {SettingOutcome::refused, *broken};
  }
  return store(login, *password, current_hash);
}

}  // namespace gemmora
