// The login password setting, kept only as a salted hash (libxcrypt). The hashing is here; where
// the hash lives is a LoginStore, which each engine gives (StockEngine::login()): "login.hash"
// beside the stock file (stock/file/login_file.h), or the database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "stock/io_status.h"

namespace gemmora {

inline constexpr std::size_t kMaxPassword = 9;

// What the shop holds as its login password setting. Only a missing setting means that no
// password is set; one that cannot be read, or holds no hash, is never taken for that.
struct LoginSetting {
  enum class State { missing, set, unreadable, damaged };
  State state = State::missing;
  std::string hash;    // the salted hash, when set
  std::string reason;  // why it cannot be read, when unreadable ("Permission denied")

  std::optional<std::string> current_hash() const {
    return state == State::set ? std::optional<std::string>(hash) : std::nullopt;
  }
};

// Where the setting lives.
class LoginStore {
 public:
  virtual ~LoginStore() = default;
  virtual LoginSetting read() = 0;
  // Replaces the setting `replacing` (none: no setting yet) by `hash`, whole or not at all; when
  // the setting is no longer `replacing`, refused with Reason::changed_meanwhile and nothing
  // written.
  virtual stock::IoStatus write(const std::string& hash,
                                const std::optional<std::string>& replacing) = 0;
  // The setting's name in messages ("login.hash").
  virtual std::string name() const = 0;
  // Whose password it is, in the password dialogue's words ("this shop folder").
  virtual std::string holder() const = 0;
  // How to recover from a damaged setting, told after "To recover, ".
  virtual std::string recovery() const = 0;
};

// Whether `line` is a hash libxcrypt can verify, whole: the method is one it knows, and the
// parts of the hash have the lengths and letters that method gives them.
bool is_a_hash(const std::string& line);
// Why the program cannot go on with this setting, for an unreadable or a damaged one: the
// setting, the reason and, for a damaged one, how to recover. Nothing for a missing or a set one.
std::optional<std::string> login_setting_problem(const LoginSetting& setting,
                                                 const LoginStore& store);
// Hashes `password` with a fresh salt (libxcrypt's default method) and puts it in place of the
// setting `replacing` (the hash the password was verified against; none when none is set).
stock::IoStatus store_login_password(LoginStore& store, std::string_view password,
                                     const std::optional<std::string>& replacing);
// Whether `typed` is the password behind `hash`. A text holding a NUL byte, or longer than
// kMaxPassword, never matches.
bool password_matches(std::string_view typed, const std::string& hash);
// Why a new password is refused, or nothing when it is acceptable (1 to 9 characters, no NUL).
std::optional<std::string> password_rule_broken(std::string_view password);

}  // namespace gemmora
