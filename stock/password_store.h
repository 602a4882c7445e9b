// The login password setting, kept only as a salted hash in "login.hash".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gemmora {

inline constexpr char kLoginHashFile[] = "login.hash";
inline constexpr std::size_t kMaxPassword = 9;

// The stored hash, or nothing when the folder has no setting yet (or it cannot be read).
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
