#include "stock/password_store.h"

#include <crypt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace gemmora {
namespace {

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

// How a method's hashes look: the number of '$' in them (a range, for methods whose parameters
// are optional) and the length of the part after the last one. A method not in the table is
// checked by hashing with it, which takes as long as a login does.
struct HashShape {
  std::string_view prefix;
  std::ptrdiff_t fewest_dollars;
  std::ptrdiff_t most_dollars;
  std::size_t last_part;
};
constexpr HashShape kHashShapes[] = {
    {"$y$", 4, 4, 43},  {"$gy$", 4, 4, 43}, {"$7$", 3, 3, 43},
    {"$6$", 3, 4, 86},  {"$5$", 3, 4, 43},  {"$1$", 3, 3, 22},
    {"$2b$", 3, 3, 53}, {"$2a$", 3, 3, 53}, {"$2y$", 3, 3, 53},
};

bool in_hash_alphabet(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
         c == '/';
}

// Hashing any phrase with the line as the setting gives a hash of the same method, salt and
// length when the line is one.
bool hashes_like_itself(const std::string& line) {
  const SecretCopy probe("probe");
  CryptArea area;
  const char* result = area.hash(probe, line.c_str());
  return result != nullptr && std::strlen(result) == line.size();
}

}  // namespace

bool is_a_hash(const std::string& line) {
  if (line.empty() || holds_nul(line) || ::crypt_checksalt(line.c_str()) == CRYPT_SALT_INVALID) {
    return false;
  }
  for (const HashShape& shape : kHashShapes) {
    if (!line.starts_with(shape.prefix)) continue;
    const std::ptrdiff_t dollars = std::count(line.begin(), line.end(), '$');
    const std::size_t last = line.rfind('$') + 1;
    return dollars >= shape.fewest_dollars && dollars <= shape.most_dollars &&
           line.size() - last == shape.last_part &&
           std::all_of(line.begin() + static_cast<std::ptrdiff_t>(last), line.end(),
                       in_hash_alphabet);
  }
  return hashes_like_itself(line);
}

std::optional<std::string> login_setting_problem(const LoginSetting& setting,
                                                 const LoginStore& store) {
  const std::string name = store.name();
  switch (setting.state) {
    case LoginSetting::State::missing:
    case LoginSetting::State::set:
      return std::nullopt;
    case LoginSetting::State::unreadable:
      return "cannot read " + name + ": " + setting.reason + ". Nothing was changed.";
    case LoginSetting::State::damaged:
      return name + " is damaged: it holds no password hash. To recover, " + store.recovery();
  }
  return std::nullopt;
}

stock::IoStatus store_login_password(LoginStore& store, std::string_view password,
                                     const std::optional<std::string>& replacing) {
  if (const auto broken = password_rule_broken(password)) {
    return stock::IoStatus::failure(EINVAL, *broken);
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  errno = 0;
  if (::crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt.data(), static_cast<int>(salt.size())) ==
      nullptr) {
    return stock::IoStatus::failure(errno == 0 ? EINVAL : errno);
  }
  std::string hash;
  {
    const SecretCopy phrase(password);
    CryptArea area;
    const char* made = area.hash(phrase, salt.data());
    if (made == nullptr) return stock::IoStatus::failure(errno == 0 ? EINVAL : errno);
    hash = made;
  }
  return store.write(hash, replacing);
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
