// The login password setting on disk: a salted hash in "login.hash", mode 0600, replaced whole.
#include "stock/password_store.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace gemmora {
namespace {

using gemmora::testing::read_file;
using gemmora::testing::TempDir;
using gemmora::testing::write_file;

mode_t permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The method prefix ("$id$") of the salts libxcrypt makes by default on this machine.
std::string default_method_prefix() {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
  if (::crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt.data(), static_cast<int>(salt.size())) ==
      nullptr) {
    return {};
  }
  const std::string text(salt.data());
  return text.substr(0, text.find('$', 1) + 1);
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

TEST(PasswordStore, WritesOneHashLineWithModeOwnerOnlyWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    {
      const UmaskScope scope(mask);
      ASSERT_TRUE(store_login_password(dir.path(), "Opal2024")) << std::strerror(errno);
    }
    EXPECT_EQ(permission_bits(dir / "login.hash"), 0600);

    const std::string content = read_file(dir / "login.hash");
    EXPECT_EQ(content.find("Opal2024"), std::string::npos);
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(\$[^$\n]+\$[^\n]+\n)"))) << content;
    EXPECT_EQ(content.rfind(default_method_prefix(), 0), 0u) << content;
    EXPECT_EQ(load_login_hash(dir.path()), content.substr(0, content.size() - 1));
  }
}

TEST(PasswordStore, StoredHashMatchesOnlyTheWholeExactPassword) {
  TempDir dir;
  ASSERT_TRUE(store_login_password(dir.path(), "Ruby-9"));
  const std::optional<std::string> hash = load_login_hash(dir.path());
  ASSERT_TRUE(hash.has_value());

  struct Attempt {
    const char* what;
    std::string typed;
    bool matches;
  };
  const Attempt attempts[] = {
      {"the password", "Ruby-9", true},
      {"another case", "ruby-9", false},
      {"a wrong one", "Ruby-8", false},
      {"empty", "", false},
      {"cut short", "Ruby-", false},
      {"one more character", "Ruby-9x", false},
      {"longer than the setting holds", "Ruby-9Ruby-9", false},
      {"the password then a NUL and more", std::string("Ruby-9\0xy", 9), false},
      {"a NUL inside", std::string("Ru\0by-9", 7), false},
  };
  for (const Attempt& a : attempts) {
    EXPECT_EQ(password_matches(a.typed, *hash), a.matches) << a.what;
  }
}

TEST(PasswordStore, NothingMatchesAnEmptyOrBrokenHash) {
  for (const char* hash : {"", "*0", "not a hash"}) {
    EXPECT_FALSE(password_matches("", hash)) << '"' << hash << '"';
    EXPECT_FALSE(password_matches("Ruby-9", hash)) << '"' << hash << '"';
  }
}

// An old DES hash looks only at the first 8 bytes; an attempt longer than the setting can be
// must still not pass through it, nor may the hash itself be compared only in part.
TEST(PasswordStore, NothingCutShortMatchesThroughAnOldDesHash) {
  crypt_data data{};
  const char* des = ::crypt_rn("Garnet12", "ab", &data, static_cast<int>(sizeof data));
  if (des == nullptr) GTEST_SKIP() << "DES hashes are not supported here";
  const std::string hash(des);
  ASSERT_TRUE(password_matches("Garnet12", hash));
  EXPECT_FALSE(password_matches("Garnet1234", hash));
  EXPECT_FALSE(password_matches("Garnet12345", hash));
  EXPECT_FALSE(password_matches("Garnet12", hash + "junk")) << "only the whole hash counts";
}

TEST(PasswordStore, RuleAcceptsOneToNineCharactersAndNamesWhatIsWrong) {
  struct Case {
    std::string password;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"", "The password must not be empty."},
      {"a", std::nullopt},
      {"123456789", std::nullopt},
      {"1234567890", "The password holds at most 9 characters."},
      {std::string("ab\0cd", 5), "The password must not hold a zero byte."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(password_rule_broken(c.password), c.refusal) << '"' << c.password << '"';
  }
}

TEST(PasswordStore, RefusedPasswordLeavesTheFolderUntouched) {
  TempDir dir;
  for (const std::string& password :
       {std::string(), std::string("1234567890"), std::string("ab\0cd", 5)}) {
    errno = 0;
    EXPECT_FALSE(store_login_password(dir.path(), password));
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  ASSERT_TRUE(store_login_password(dir.path(), "123456789"));
  EXPECT_TRUE(password_matches("123456789", load_login_hash(dir.path()).value()));
}

TEST(PasswordStore, ReplacingKeepsModeAndLeavesNoTemporaryBehind) {
  TempDir dir;
  write_file(dir / "login.hash", "old\n");
  ASSERT_EQ(::chmod((dir / "login.hash").c_str(), 0644), 0);

  ASSERT_TRUE(store_login_password(dir.path(), "Topaz"));
  ASSERT_TRUE(store_login_password(dir.path(), "Pearl"));

  EXPECT_EQ(permission_bits(dir / "login.hash"), 0600);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"login.hash"});
  const std::string hash = load_login_hash(dir.path()).value();
  EXPECT_TRUE(password_matches("Pearl", hash));
  EXPECT_FALSE(password_matches("Topaz", hash));
}

TEST(PasswordStore, EachStoreUsesAFreshSalt) {
  TempDir dir;
  ASSERT_TRUE(store_login_password(dir.path(), "Jade"));
  const std::string first = load_login_hash(dir.path()).value();
  ASSERT_TRUE(store_login_password(dir.path(), "Jade"));
  const std::string second = load_login_hash(dir.path()).value();

  EXPECT_NE(first, second);
  EXPECT_TRUE(password_matches("Jade", first));
  EXPECT_TRUE(password_matches("Jade", second));
}

TEST(PasswordStore, FailedReplaceReportsTheCauseAndRemovesItsTemporary) {
  TempDir dir;
  std::filesystem::create_directory(dir / "login.hash");  // rename cannot replace a folder

  errno = 0;
  EXPECT_FALSE(store_login_password(dir.path(), "Onyx"));
  EXPECT_NE(errno, 0);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"login.hash"});

  errno = 0;
  EXPECT_FALSE(store_login_password(dir / "missing", "Onyx"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(PasswordStore, AStartRemovesOnlyTheTemporariesOfInterruptedSettings) {
  TempDir dir;
  ASSERT_TRUE(store_login_password(dir.path(), "Opal"));
  const std::string hash = read_file(dir / "login.hash");
  for (const char* name :
       {"login.hash.new-4242-0", "login.hash.new-17-3", "login.hash.old", "stf.dat", "notes.txt"}) {
    write_file(dir / name, "x");
  }

  remove_interrupted_settings(dir.path());
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"login.hash", "login.hash.old", "stf.dat", "notes.txt"}));
  EXPECT_EQ(read_file(dir / "login.hash"), hash);
}

TEST(PasswordStore, LoadGivesTheFirstLineOrNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no file at all
    std::optional<std::string> loaded;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
      {"only a line end", "\n", std::nullopt},
      {"a hash and its line end", "$y$abc$def\n", "$y$abc$def"},
      {"a hash without a line end", "$y$abc$def", "$y$abc$def"},
      {"later lines ignored", "$y$abc$def\nrest\n", "$y$abc$def"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.content) write_file(dir / "login.hash", *c.content);
    EXPECT_EQ(load_login_hash(dir.path()), c.loaded) << c.what;
  }

  TempDir dir;
  std::filesystem::create_directory(dir / "login.hash");
  EXPECT_EQ(load_login_hash(dir.path()), std::nullopt) << "unreadable";
}

}  // namespace
}  // namespace gemmora
