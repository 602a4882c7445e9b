/*
 * Reads and replaces the password hash kept in one small file of the shop folder, and clears away
 * what interrupted replacements left. Reading sorts what it finds into a missing, unreadable,
 * damaged or set setting, and hands out a hash only for the last. Writing and clearing away both
 * look up the file behind a link first, so that they work in the folder where that file lies.
 */
#include "stock/file/login_file.h"

#include <fcntl.h>

#include "stock/file/durable_change.h"
#include "stock/file/file_toolkit.h"
#include "stock/file/shop_names.h"

namespace gemmora {

namespace {

// More than any hash needs: a longer first line is no hash, and is not read on without end.
constexpr std::size_t kMaxSettingBytes = 4096;

// The setting's first line, as its file holds it.
LoginSetting setting_from(const std::string& content) {
  LoginSetting setting;
  const std::size_t line_end = content.find('\n');
  // read() fetches up to 4097 bytes, one more than the limit, so that a line of exactly 4096 bytes
  // without a line end can be told from a longer one.
  if (line_end == std::string::npos && content.size() > kMaxSettingBytes) {
    setting.state = LoginSetting::State::damaged;
    return setting;
  }
  // Without a line end, line_end is npos and the whole content is the line.
  std::string line = content.substr(0, line_end);
  if (line.ends_with('\r')) line.pop_back();  // a line end from an editor elsewhere
  setting.state = is_a_hash(line) ? LoginSetting::State::set : LoginSetting::State::damaged;
  if (setting.state == LoginSetting::State::set) setting.hash = std::move(line);
  return setting;
}

}  // namespace

// Only a reference to `files` is kept, so it must outlive this object.
LoginFile::LoginFile(stock::ShopFiles& files, std::filesystem::path folder)
    : files_(files), folder_(folder.empty() ? std::filesystem::path(".") : std::move(folder)) {}

std::string LoginFile::name() const {
  return stock::kLoginHashFile;
}

std::string LoginFile::recovery() const {
  return "remove it (rm " + name() + "), then set a new password with 'gemmora --set-password'.";
}

LoginSetting LoginFile::read() {
  stock::File file;
  const stock::IoStatus opened =
      stock::open_regular(files_, folder_ / stock::kLoginHashFile, O_RDONLY, file);
  // A missing file gives a default LoginSetting; any other failure to open is reported below as
  // unreadable, with its reason, just as a failed read is.
  if (!opened.ok() && opened.error() == ENOENT) return {};
  std::string content;
  const stock::IoStatus read =
      opened.ok() ? stock::read_at_most(file, kMaxSettingBytes + 1, content) : opened;
  if (!read.ok()) return {LoginSetting::State::unreadable, "", read.describe()};
  return setting_from(content);
}

stock::IoStatus LoginFile::write(const std::string& hash, const std::optional<std::string>&) {
  stock::Path file;
  if (stock::IoStatus found = stock::file_behind(files_, folder_ / stock::kLoginHashFile, file);
      !found.ok()) {
    return found;
  }
  stock::Replacement replacement(files_, file);
  stock::Replaced copy;
  copy.mode = S_IRUSR | S_IWUSR;  // readable by its owner only
  if (stock::IoStatus begun = replacement.begin(copy); !begun.ok()) return begun;
  if (stock::IoStatus written = replacement.write(stock::bytes_of(hash + "\n")); !written.ok())
    return written;
  // Reached only when the whole line was written: a failed begin or write returns before the
  // commit.
  return replacement.commit();
}

// Works as well as it can and reports nothing: when the file or its folder cannot be looked up,
// leftovers stay until a later call.
void LoginFile::remove_interrupted_settings() {
  stock::Path file;
  if (!stock::file_behind(files_, folder_ / stock::kLoginHashFile, file).ok()) return;
  std::vector<std::string> names;
  if (!files_.list_folder(stock::folder_of(file), names).ok()) return;
  for (const std::string& name : names) {
    if (!stock::is_scratch_name_of(file, name)) continue;
    stock::remove_own_leftover(files_, stock::folder_of(file) / name);
  }
}

}  // namespace gemmora
