// The file engine's login setting: "login.hash" in the shop folder.
#pragma once

#include <filesystem>

#include "stock/file/shop_files.h"
#include "stock/password_store.h"

namespace gemmora {

// "login.hash" in the shop folder: its first line (a few kilobytes at most; anything but a
// regular file, or a link to one, is refused unread), replaced whole with mode 0600 (a link is
// kept: the file it names is replaced).
class LoginFile final : public LoginStore {
 public:
  LoginFile(stock::ShopFiles& files, std::filesystem::path folder);
  LoginSetting read() override;
  // The stock lock keeps every other program out of the folder while this one runs, so the
  // setting is the one it read: `replacing` needs no second look.
  stock::IoStatus write(const std::string& hash,
                        const std::optional<std::string>& replacing) override;
  std::string name() const override;
  std::string holder() const override { return "this shop folder"; }
  std::string recovery() const override;
  // Removes the scratch copies of settings that a crash or power cut interrupted before their
  // rename. Only a start that holds the stock lock may: no setting is being written then.
  void remove_interrupted_settings();

 private:
  stock::ShopFiles& files_;
  std::filesystem::path folder_;
};

}  // namespace gemmora
