// The login password setting on disk: a salted hash in "login.hash", mode 0600, replaced whole.
#include "stock/password_store.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "support/login_setting.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace gemmora {
namespace {

using gemmora::testing::login_file;
using gemmora::testing::read_file;
using gemmora::testing::set_password;
using gemmora::testing::stored_hash;
using gemmora::testing::TempDir;
using gemmora::testing::write_file;

// The path is followed through links. A failed stat gives a value with bits outside 07777, which
// no masked mode can equal, so comparing a missing file with 0600 fails instead of passing by
// chance. The mask keeps the set-id and sticky bits, so one of those set by mistake shows up too.
mode_t permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

// Gives bare names, not paths, and looks at this one folder without going down into others. Dot
// files are listed as well, which is what lets a scratch copy such as ".login.hash.new" show up in
// the tests that compare the whole set. Being a set, it makes the result independent of the order
// the directory is read in.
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
  // A null prefix asks libxcrypt for its preferred method, cost 0 for that method's default cost,
  // and null random bytes make it draw them from the system.
  if (::crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt.data(), static_cast<int>(salt.size())) ==
      nullptr) {
    return {};
  }
  const std::string text(salt.data());
  // The search starts at index 1 to step over the leading '$'. For a salt that begins "$y$j9T$" it
  // finds the '$' at index 2, and the first 3 characters, "$y$", are the prefix.
  return text.substr(0, text.find('$', 1) + 1);
}

// Sets the umask and puts the former one back at the end of the block, also when an ASSERT leaves
// the test early. The umask belongs to the whole process, so one left behind would change the
// files made by later tests. Copying is forbidden because a second object would restore the mask
// again at some other moment.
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
  // The last mask is the hard one: it takes away the owner's write bit too, so a file merely
  // created with 0600 would end up as 0600 & ~0277 = 0400. Expecting 0600 under it shows that the
  // mode does not depend on the umask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // Made before the mask is in force, so that the mask bears on the stored file and not on the
    // folder that has to take it.
    TempDir dir;
    {
      const UmaskScope scope(mask);
      ASSERT_TRUE(set_password(dir.path(), "Opal2024"));
    }
    EXPECT_EQ(permission_bits(dir / "login.hash"), 0600);

    const std::string content = read_file(dir / "login.hash");
    EXPECT_EQ(content.find("Opal2024"), std::string::npos);
    // regex_match must cover the whole content, and neither character class takes a line end, so a
    // second line, or a missing line end, fails here.
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(\$[^$\n]+\$[^\n]+\n)"))) << content;
    // With position 0, rfind looks at the start alone, so this asks whether the content begins
    // with the prefix.
    EXPECT_EQ(content.rfind(default_method_prefix(), 0), 0u) << content;
    EXPECT_EQ(stored_hash(dir.path()), content.substr(0, content.size() - 1));
  }
}

TEST(PasswordStore, StoredHashMatchesOnlyTheWholeExactPassword) {
  TempDir dir;
  ASSERT_TRUE(set_password(dir.path(), "Ruby-9"));
  const std::optional<std::string> hash = stored_hash(dir.path());
  ASSERT_TRUE(hash.has_value());

  struct Attempt {
    const char* what;
    std::string typed;
    bool matches;
  };
  // The texts with a NUL are built with their length, as a plain literal would end at the NUL.
  // Nine bytes hold "Ruby-9", the NUL and "xy"; handed on as a C string they would shrink to the
  // right password and match.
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
  // "*0" is a failure token of the crypt functions, not a hash, so it must not be matched as if it
  // were one.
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
  // libxcrypt can be built without the old DES method. Its absence says nothing about the password
  // code, so the test is skipped, not failed.
  if (des == nullptr) GTEST_SKIP() << "DES hashes are not supported here";
  const std::string hash(des);
  ASSERT_TRUE(password_matches("Garnet12", hash));
  // These attempts have 10 and 11 characters, above the limit of 9. DES would drop everything
  // after "Garnet12" and produce the same hash, so the refusal has to come from the length.
  EXPECT_FALSE(password_matches("Garnet1234", hash));
  EXPECT_FALSE(password_matches("Garnet12345", hash));
  EXPECT_FALSE(password_matches("Garnet12", hash + "junk")) << "only the whole hash counts";
}

TEST(PasswordStore, RuleAcceptsOneToNineCharactersAndNamesWhatIsWrong) {
  struct Case {
    std::string password;
    std::optional<std::string> refusal;
  };
  // Both ends of the range are tried: 1 and 9 characters pass, 0 and 10 are refused. The last
  // password is built with its length of 5, so the rule gets to see the bytes from the NUL
  // onwards.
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
    LoginFile login = login_file(dir.path());
    const stock::IoStatus stored = store_login_password(login, password, std::nullopt);
    // A refusal by the rule comes back as EINVAL, with the rule's own sentence as its description,
    // so both ways of asking give the user the same words.
    EXPECT_EQ(stored.error(), EINVAL);
    EXPECT_EQ(stored.describe(), password_rule_broken(password));
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  // The longest password allowed is then stored in the same folder, which shows that the refusals
  // above came from the passwords and not from the folder.
  ASSERT_TRUE(set_password(dir.path(), "123456789"));
  EXPECT_TRUE(password_matches("123456789", stored_hash(dir.path()).value()));
}

TEST(PasswordStore, ReplacingKeepsModeAndLeavesNoTemporaryBehind) {
  TempDir dir;
  write_file(dir / "login.hash", "old\n");
  // The old file is opened up to 0644 on purpose: the new one must get 0600 and not inherit the
  // mode of what it replaces.
  ASSERT_EQ(::chmod((dir / "login.hash").c_str(), 0644), 0);

  ASSERT_TRUE(set_password(dir.path(), "Topaz"));
  ASSERT_TRUE(set_password(dir.path(), "Pearl"));

  EXPECT_EQ(permission_bits(dir / "login.hash"), 0600);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"login.hash"});
  const std::string hash = stored_hash(dir.path()).value();
  EXPECT_TRUE(password_matches("Pearl", hash));
  EXPECT_FALSE(password_matches("Topaz", hash));
}

TEST(PasswordStore, EachStoreUsesAFreshSalt) {
  TempDir dir;
  ASSERT_TRUE(set_password(dir.path(), "Jade"));
  const std::string first = stored_hash(dir.path()).value();
  ASSERT_TRUE(set_password(dir.path(), "Jade"));
  const std::string second = stored_hash(dir.path()).value();

  EXPECT_NE(first, second);
  // The salt is part of the hash text, so the first hash still verifies after the file has moved
  // on to the second.
  EXPECT_TRUE(password_matches("Jade", first));
  EXPECT_TRUE(password_matches("Jade", second));
}

TEST(PasswordStore, FailedReplaceReportsTheCauseAndRemovesItsTemporary) {
  TempDir dir;
  std::filesystem::create_directory(dir / "login.hash");  // rename cannot replace a folder
  LoginFile login = login_file(dir.path());
  // The password is fine and the failure comes at the last step, when a scratch copy may already
  // exist. The listing that follows must show the folder "login.hash" and nothing beside it.
  EXPECT_EQ(store_login_password(login, "Onyx", std::nullopt).error(), EISDIR);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"login.hash"});

  LoginFile nowhere = login_file(dir / "missing");
  EXPECT_EQ(store_login_password(nowhere, "Onyx", std::nullopt).error(), ENOENT);
}

// A link is kept: the file it names gets the new hash, its scratch copy made beside that file.
TEST(PasswordStore, ALinkedSettingStaysALinkAndTheFileItNamesIsReplaced) {
  TempDir dir;
  TempDir elsewhere;
  write_file(elsewhere / "shop.hash", "old\n");
  std::filesystem::create_symlink(elsewhere / "shop.hash", dir / "login.hash");
  ASSERT_TRUE(set_password(dir.path(), "Quartz"));
  // is_symlink looks at the name itself. A rename onto the link's own name would have put a
  // regular file there and left "shop.hash" with its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "login.hash"));
  EXPECT_TRUE(password_matches("Quartz", stored_hash(dir.path()).value()));
  EXPECT_EQ(names_in(elsewhere.path()), std::set<std::string>{"shop.hash"});
}

TEST(PasswordStore, AStartRemovesOnlyTheScratchCopiesOfInterruptedSettings) {
  TempDir dir;
  ASSERT_TRUE(set_password(dir.path(), "Opal"));
  const std::string hash = read_file(dir / "login.hash");
  // The first two are scratch names, plain and numbered, and must go. "-x" is not a number, so
  // that file stays, as do the other names that merely resemble the setting or have nothing to do
  // with it.
  for (const char* name : {".login.hash.new", ".login.hash.new-2", ".login.hash.new-x",
                           "login.hash.old", "stf.dat", "notes.txt"}) {
    write_file(dir / name, "x");
  }

  login_file(dir.path()).remove_interrupted_settings();
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{".login.hash.new-x", "login.hash", "login.hash.old", "stf.dat",
                                   "notes.txt"}));
  EXPECT_EQ(read_file(dir / "login.hash"), hash);
}

// Only a missing file means that no password is set. The first line must be a hash libxcrypt
// can verify; anything but a regular file is refused unread, so no read waits or runs on.
TEST(PasswordStore, ReadingTheSettingTellsMissingFromSetFromDamagedOrUnreadable) {
  using State = LoginSetting::State;
  // Holds one real hash for all the cases, and is also the target of the link case, so it has to
  // outlive the loop.
  TempDir source;
  ASSERT_TRUE(set_password(source.path(), "Beryl"));
  const std::string hash = stored_hash(source.path()).value();
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;  // nothing: no file at all
    State state;
    std::string reason;  // when unreadable
  };
  const auto content = [](std::string text) {
    // The text is captured by value because the returned function runs later, in the loop, when
    // the parameter of the outer one is gone.
    return [text](const std::filesystem::path& p) { write_file(p, text); };
  };
  const Case cases[] = {
      {"no file", nullptr, State::missing, ""},
      {"a hash and its line end", content(hash + "\n"), State::set, ""},
      {"a hash without a line end", content(hash), State::set, ""},
      {"a hash with a CR LF line end", content(hash + "\r\n"), State::set, ""},
      {"later lines ignored", content(hash + "\nrest\n"), State::set, ""},
      {"a link to a hash",
       [&](const auto& p) { std::filesystem::create_symlink(source / "login.hash", p); },
       State::set, ""},
      {"empty file", content(""), State::damaged, ""},
      {"only a line end", content("\n"), State::damaged, ""},
      {"text of another kind", content("my password is Beryl\n"), State::damaged, ""},
      {"a hash cut short", content(hash.substr(0, hash.size() - 5) + "\n"), State::damaged, ""},
      {"a method with broken parameters", content("$y$abc$def\n"), State::damaged, ""},
      {"a zero byte in the hash", content(hash.substr(0, 5) + '\0' + hash.substr(6)),
       State::damaged, ""},
      {"one endless line", content(std::string(100000, 'a')), State::damaged, ""},
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); },
       State::unreadable, "Is a directory"},
      {"a FIFO", gemmora::testing::make_fifo, State::unreadable, "Is a FIFO"},
      {"a link to a device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       State::unreadable, "Is a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The "no file" case has an empty function, which tests false here; calling it would throw.
    if (c.make) c.make(dir / "login.hash");
    const LoginSetting setting = login_file(dir.path()).read();
    EXPECT_EQ(setting.state, c.state);
    EXPECT_EQ(setting.reason, c.reason);
    // All the readable variants must yield the same bare hash, without CR, LF or later lines. In
    // the other states there is no hash at all, so a caller cannot compare a password with damaged
    // text.
    EXPECT_EQ(setting.current_hash(), c.state == State::set ? std::optional(hash) : std::nullopt);
    EXPECT_EQ(stored_hash(dir.path()), setting.current_hash());
  }
}

// A setting made by hand or copied from another system may use any method libxcrypt knows: each
// one's hash is a setting the login takes, and the same hash cut short is damaged. Costs are the
// lowest each method takes, so the test stays quick; the shapes are those of the defaults.
TEST(PasswordStore, EveryMethodsHashIsASettingAndTheSameHashCutShortIsDamaged) {
  using State = LoginSetting::State;
  struct Method {
    const char* what;
    const char* prefix;  // nullptr: libxcrypt's default
    unsigned long cost;  // 0: the method's default
  };
  // An empty prefix is not the same as a null one: "" selects the traditional DES method, while
  // nullptr leaves the choice to libxcrypt.
  const Method methods[] = {
      {"the default", nullptr, 0},
      {"yescrypt", "$y$", 0},
      {"yescrypt at its lowest cost", "$y$", 1},
      {"gost-yescrypt", "$gy$", 0},
      {"scrypt", "$7$", 6},
      {"bcrypt", "$2b$", 4},
      {"bcrypt as $2y$", "$2y$", 4},
      {"bcrypt as $2a$", "$2a$", 4},
      {"sha512crypt", "$6$", 0},
      {"sha512crypt with rounds", "$6$", 1000},
      {"sha256crypt", "$5$", 0},
      {"sha256crypt with rounds", "$5$", 1000},
      {"md5crypt", "$1$", 0},
      {"sha1crypt", "$sha1", 1000},
      {"SunMD5", "$md5", 1000},
      {"bsdicrypt", "_", 1000},
      {"descrypt", "", 0},
      {"NT", "$3$", 0},
  };
  for (const Method& m : methods) {
    SCOPED_TRACE(m.what);
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    // An ASSERT ends the whole test, so a method this libxcrypt does not offer stops the run at
    // that entry, with its name in the trace.
    ASSERT_NE(::crypt_gensalt_rn(m.prefix, m.cost, nullptr, 0, salt.data(),
                                 static_cast<int>(salt.size())),
              nullptr);
    crypt_data data{};
    const char* made = ::crypt_rn("Beryl", salt.data(), &data, static_cast<int>(sizeof data));
    ASSERT_NE(made, nullptr);
    // The result points into `data`, so it is copied into a string of its own.
    const std::string hash(made);
    ASSERT_NE(hash[0], '*') << hash;

    TempDir dir;
    write_file(dir / "login.hash", hash + "\n");
    const LoginSetting setting = login_file(dir.path()).read();
    EXPECT_EQ(setting.state, State::set) << hash;
    EXPECT_EQ(setting.current_hash(), hash);
    EXPECT_TRUE(password_matches("Beryl", hash)) << hash;
    // Cuts of one and two characters are the hardest to notice, as the rest still looks like a
    // hash. For a descrypt hash of 13 characters the three cuts leave 12, 11 and 7.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, hash.size() / 2}) {
      write_file(dir / "login.hash", hash.substr(0, hash.size() - cut) + "\n");
      EXPECT_EQ(login_file(dir.path()).read().state, State::damaged)
          << hash.substr(0, hash.size() - cut);
    }
  }
}

TEST(PasswordStore, AnUnusableSettingIsToldWithTheFileTheReasonAndTheWayOut) {
  using State = LoginSetting::State;
  // With "." as the folder the messages name plain "login.hash", without a path in front, both in
  // the sentence and in the rm command.
  const LoginFile login = login_file(".");
  EXPECT_EQ(login_setting_problem({State::missing, "", ""}, login), std::nullopt);
  // "$y$x" is no real hash, yet no problem is told: the answer follows the state that reading
  // found, and the text is not judged a second time.
  EXPECT_EQ(login_setting_problem({State::set, "$y$x", ""}, login), std::nullopt);
  EXPECT_EQ(login_setting_problem({State::unreadable, "", "Permission denied"}, login),
            "cannot read login.hash: Permission denied. Nothing was changed.");
  EXPECT_EQ(login_setting_problem({State::damaged, "", ""}, login),
            "login.hash is damaged: it holds no password hash. To recover, remove it "
            "(rm login.hash), then set a new password with 'gemmora --set-password'.");
}

}  // namespace
}  // namespace gemmora
