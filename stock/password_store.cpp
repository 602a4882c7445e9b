#include "stock/password_store.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "stock/posix_file.h"

namespace gemmora {
namespace {

// More than any hash needs: a longer first line is no hash, and is not read on without end.
constexpr std::size_t kMaxSettingBytes = 4096;

// Wiped on every way out, so no copy of a password outlives its use.
class SecretCopy {
 public:
  explicit SecretCopy(std::string_view text) {
    const std::size_t length = std::min(text.size(), kMaxPassword);  // callers check first
    std::copy_n(text.begin(), length, bytes_.begin());
  }
  ~SecretCopy() { ::explicit_bzero(bytes_.data(), bytes_.size()); }
  SecretCopy(const SecretCopy&) = delete;
  SecretCopy& operator=(const SecretCopy&) = delete;

  const char* c_str() const { return bytes_.data(); }

 private:
  std::array<char, kMaxPassword + 1> bytes_{};  // zero-filled: always terminated
};

// libxcrypt's work area, zeroed before use and wiped afterwards: it holds traces of the phrase.
class CryptArea {
 public:
  CryptArea() : data_(std::make_unique<crypt_data>()) {}
  ~CryptArea() { ::explicit_bzero(data_.get(), sizeof(crypt_data)); }
  CryptArea(const CryptArea&) = delete;
  CryptArea& operator=(const CryptArea&) = delete;

  // The hash of `phrase` under `setting`, or nullptr when libxcrypt refused.
  const char* hash(const SecretCopy& phrase, const char* setting) {
    errno = 0;
    const char* result =
        ::crypt_rn(phrase.c_str(), setting, data_.get(), static_cast<int>(sizeof(crypt_data)));
    if (result == nullptr || result[0] == '*') {
      if (errno == 0) errno = EINVAL;
      return nullptr;
    }
    return result;
  }

 private:
  std::unique_ptr<crypt_data> data_;
};

std::filesystem::path folder_or_current(const std::filesystem::path& folder) {
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// The setting replaced whole, readable by its owner only; false with errno set when it failed.
bool replace_setting(const std::filesystem::path& folder, std::string_view line) {
  const stock::IoStatus status =
      stock::replace_file_atomically(folder, kLoginHashFile, line, S_IRUSR | S_IWUSR);
  if (!status.ok()) errno = status.error();
  return status.ok();
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Compares every byte whatever the first difference, so the time taken tells nothing.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// A hash libxcrypt can verify: hashing any phrase with it as the setting gives a hash of the same
// method, salt and length. Text of any other kind, or a hash cut short, gives none.
bool is_a_hash(const std::string& line) {
  if (line.empty() || holds_nul(line)) return false;
  const SecretCopy probe("probe");
  CryptArea area;
  const char* result = area.hash(probe, line.c_str());
  return result != nullptr && std::strlen(result) == line.size();
}

// Reads up to `limit` bytes from the start of the file.
stock::IoStatus read_at_most(int fd, std::size_t limit, std::string& content) {
  content.resize(limit);
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t got = ::read(fd, content.data() + done, limit - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return stock::IoStatus::failure(errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return {};
}

}  // namespace

LoginSetting read_login_setting(const std::filesystem::path& folder) {
  LoginSetting setting;
  stock::UniqueFd file;
  const stock::IoStatus opened =
      stock::open_regular_file(folder_or_current(folder) / kLoginHashFile, O_RDONLY, file);
  if (!opened.ok() && opened.error() == ENOENT) return setting;
  std::string content;
  const stock::IoStatus read =
      opened.ok() ? read_at_most(file.get(), kMaxSettingBytes + 1, content) : opened;
  if (!read.ok()) {
    setting.state = LoginSetting::State::unreadable;
    setting.reason = read.describe();
    return setting;
  }
  const std::size_t line_end = content.find('\n');
  if (line_end == std::string::npos && content.size() > kMaxSettingBytes) {
    setting.state = LoginSetting::State::damaged;
    return setting;
  }
  std::string line = content.substr(0, line_end);
  if (line.ends_with('\r')) line.pop_back();  // a line end from an editor elsewhere
  setting.state = is_a_hash(line) ? LoginSetting::State::set : LoginSetting::State::damaged;
  if (setting.state == LoginSetting::State::set) setting.hash = std::move(line);
  return setting;
}

std::optional<std::string> login_setting_problem(const LoginSetting& setting) {
  const std::string file = kLoginHashFile;
  switch (setting.state) {
    case LoginSetting::State::missing:
    case LoginSetting::State::set:
      return std::nullopt;
    case LoginSetting::State::unreadable:
      return "cannot read " + file + ": " + setting.reason + ". Nothing was changed.";
    case LoginSetting::State::damaged:
      return file + " is damaged: it holds no password hash. To recover, remove it (rm " + file +
             "), then set a new password with 'gemmora --set-password'.";
  }
  return std::nullopt;
}

std::optional<std::string> load_login_hash(const std::filesystem::path& folder) {
  return read_login_setting(folder).current_hash();
}

bool store_login_password(const std::filesystem::path& folder, std::string_view password) {
  if (password_rule_broken(password)) {
    errno = EINVAL;
    return false;
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  errno = 0;
  if (::crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt.data(), static_cast<int>(salt.size())) ==
      nullptr) {
    if (errno == 0) errno = EINVAL;
    return false;
  }
  std::string line;
  {
    const SecretCopy phrase(password);
    CryptArea area;
    const char* hash = area.hash(phrase, salt.data());
    if (hash == nullptr) return false;
    line = std::string(hash) + "\n";
  }
  return replace_setting(folder_or_current(folder), line);
}

void remove_interrupted_settings(const std::filesystem::path& folder) {
  stock::remove_interrupted_replacements(folder_or_current(folder), kLoginHashFile);
}

bool password_matches(std::string_view typed, const std::string& hash) {
  // Longer texts are refused outright: some methods look only at a prefix of the phrase.
  if (hash.empty() || holds_nul(typed) || typed.size() > kMaxPassword) return false;
  const SecretCopy phrase(typed);
  CryptArea area;
  const char* result = area.hash(phrase, hash.c_str());
  return result != nullptr && equal_in_constant_time(result, hash);
}

std::optional<std::string> password_rule_broken(std::string_view password) {
  if (password.empty()) return "The password must not be empty.";
  if (password.size() > kMaxPassword) return "The password holds at most 9 characters.";
  if (holds_nul(password)) return "The password must not hold a zero byte.";
  return std::nullopt;
}

}  // namespace gemmora
