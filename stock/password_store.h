// The login password setting, kept only as a salted hash in "login.hash".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gemmora {

inline constexpr char kLoginHashFile[] = "login.hash";
inline constexpr std::size_t kMaxPassword = 9;

// What the shop folder holds as its login password setting. Only a missing "login.hash" means
// that no password is set; one that cannot be read, or holds no hash, is never taken for that.
struct LoginSetting {
  enum class State { missing, set, unreadable, damaged };
  State state = State::missing;
  std::string hash;    // the salted hash, when set
  std::string reason;  // why it cannot be read, when unreadable ("Permission denied")

  std::optional<std::string> current_hash() const {
    return state == State::set ? std::optional<std::string>(hash) : std::nullopt;
  }
};
// Reads the first line of "login.hash" (a few kilobytes at most; anything but a regular file,
// or a link to one, is refused unread) and checks that it is a hash libxcrypt can verify.
LoginSetting read_login_setting(const std::filesystem::path& folder);
// Why the program cannot go on with this setting, for an unreadable or a damaged one: the file,
// the reason and, for a damaged one, how to recover. Nothing for a missing or a set one.
std::optional<std::string> login_setting_problem(const LoginSetting& setting);
// The stored hash when the setting is set; nothing otherwise.
std::optional<std::string> load_login_hash(const std::filesystem::path& folder);
// Hashes `password` with a fresh salt (libxcrypt's default method) and replaces the setting
// atomically; the file is created with mode 0600. False, with errno set, when it failed.
bool store_login_password(const std::filesystem::path& folder, std::string_view password);
// Removes the temporary files of a setting that a crash or power cut interrupted before its
// rename. Only a start that holds the folder lock may call it: no setting is being written then.
void remove_interrupted_settings(const std::filesystem::path& folder);
// Whether `typed` is the password behind `hash`. A text holding a NUL byte, or longer than
// kMaxPassword, never matches.
bool password_matches(std::string_view typed, const std::string& hash);
// Why a new password is refused, or nothing when it is acceptable (1 to 9 characters, no NUL).
std::optional<std::string> password_rule_broken(std::string_view password);

}  // namespace gemmora
