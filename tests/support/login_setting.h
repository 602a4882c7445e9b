// The login setting of a test's folder, through the system's own door (header only: for the
// tests that link the file engine).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "stock/file/login_file.h"

namespace gemmora::testing {

inline LoginFile login_file(const std::filesystem::path& folder) {
  return LoginFile(stock::system_files(), folder);
}
// Sets the folder's password; false when it could not be stored.
inline bool set_password(const std::filesystem::path& folder, std::string_view password) {
  LoginFile login = login_file(folder);
  return store_login_password(login, password, login.read().current_hash()).ok();
}
inline std::optional<std::string> stored_hash(const std::filesystem::path& folder) {
  return login_file(folder).read().current_hash();
}

}  // namespace gemmora::testing
