// A shop's accounts, made for one test and removed after it: alice and bob in the group shop,
// mallory outside it, each with a group of its own, as useradd makes them. The names carry the
// test process's id, so that tests running at once never share an account.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace gemmora::testing {

class ShopAccounts {
 public:
  ShopAccounts() {
    const std::string tag = std::to_string(::getpid());
    shop = "gm-shop-" + tag;
    alice = "gm-alice-" + tag;
    bob = "gm-bob-" + tag;
    mallory = "gm-mallory-" + tag;
    made_ = run("groupadd " + shop) && run("useradd -M -U -G " + shop + " " + alice) &&
            run("useradd -M -U -G " + shop + " " + bob) && run("useradd -M -U " + mallory);
  }
  ~ShopAccounts() {
    for (const std::string* account : {&alice, &bob, &mallory}) run("userdel " + *account);
    run("groupdel " + shop);
  }
  ShopAccounts(const ShopAccounts&) = delete;
  ShopAccounts& operator=(const ShopAccounts&) = delete;

  // Whether every account is there (root, and useradd, are needed to make them).
  bool made() const { return made_; }
  static uid_t uid_of(const std::string& account) {
    const passwd* entry = ::getpwnam(account.c_str());
    return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(-1);
  }
  static gid_t gid_of(const std::string& group) {
    const struct group* entry = ::getgrnam(group.c_str());
    return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
  }
  // Gives `path` (not following a link) to `account` and `group`.
  static bool give(const std::filesystem::path& path, const std::string& account,
                   const std::string& group) {
    return ::lchown(path.c_str(), uid_of(account), gid_of(group)) == 0;
  }

  std::string shop, alice, bob, mallory;

 private:
  static bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool made_ = false;
};

}  // namespace gemmora::testing
