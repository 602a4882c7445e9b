#include "stock/password_store.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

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

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a late write error (reported by close) is not lost.
  bool close_checked() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

std::filesystem::path folder_or_current(const std::filesystem::path& folder) {
  return folder.empty() ? std::filesystem::path(".") : folder;
}

bool write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Opens a temporary file of our own beside the setting; the name is unused by anyone else.
std::pair<UniqueFd, std::filesystem::path> create_temporary(const std::filesystem::path& folder) {
  constexpr int kAttempts = 100;  // names of temporaries left by a crash are skipped
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path name =
        folder / (std::string(kLoginHashFile) + ".new-" + std::to_string(::getpid()) + "-" +
                  std::to_string(attempt));
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return {UniqueFd(fd), std::move(name)};
    if (errno != EEXIST) break;
  }
  return {UniqueFd(-1), std::filesystem::path()};
}

bool sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && ::fsync(dir.get()) == 0 && dir.close_checked();
}

// Writes `content` into a fresh file and renames it over `target`: readers see the old file or
// the whole new one, never a part.
bool replace_file_atomically(const std::filesystem::path& folder, const std::string& target,
                             std::string_view content) {
  auto [file, temporary] = create_temporary(folder);
  if (!file.valid()) return false;
  const bool written = ::fchmod(file.get(), 0600) == 0 && write_fully(file.get(), content) &&
                       ::fsync(file.get()) == 0 && file.close_checked() &&
                       ::rename(temporary.c_str(), (folder / target).c_str()) == 0;
  if (!written) {
    const int cause = errno;
    ::unlink(temporary.c_str());
    errno = cause;
    return false;
  }
  return sync_folder(folder);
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

}  // namespace

std::optional<std::string> load_login_hash(const std::filesystem::path& folder) {
  std::ifstream in(folder_or_current(folder) / kLoginHashFile);
  std::string hash;
  if (!in || !std::getline(in, hash) || hash.empty()) return std::nullopt;
  return hash;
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
  return replace_file_atomically(folder_or_current(folder), kLoginHashFile, line);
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
