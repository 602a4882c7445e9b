#include "power_cuts/crash_check.h"

#include <algorithm>
#include <string_view>

#include "app/start_up.h"
#include "stock/password_store.h"
#include "stock/stock_state.h"
#include "support/login_setting.h"

namespace gemmora::testing::power {

namespace {

// The files a start leaves in a shop folder; anything else is a scratch file left behind.
constexpr std::string_view kShopFiles[] = {stock::kStockFile, "stf.dat-lock",
                                           stock::kLoginHashFile};

std::string whole_records(const std::string& bytes) {
  return bytes.substr(0, bytes.size() - bytes.size() % stock::kRecordSize);
}

std::optional<std::string> first_line(const FolderImage& image) {
  if (!image.has(stock::kLoginHashFile)) return std::nullopt;
  const std::string bytes = image.file(stock::kLoginHashFile);
  const std::string line = bytes.substr(0, bytes.find('\n'));
  return line.empty() ? std::nullopt : std::optional(line);
}

// The records of the stock file, read as the screens read them; nothing when a read failed.
std::optional<std::string> records_in(const std::filesystem::path& folder) {
  stock::StockState st;
  st.folder = folder;
  const stock::OpenStock open(st, stock::OpenMode::read);
  if (!open.is_open()) return std::nullopt;
  std::string records;
  while (stock::nextitem(st)) {
    records.append(reinterpret_cast<const char*>(&st.a), stock::kRecordSize);
  }
  if (!open.scanned().ok()) return std::nullopt;
  return records;
}

}  // namespace

CrashChecker::CrashChecker(const FolderImage& before, const FolderImage& after,
                           std::filesystem::path folder, std::filesystem::path kept)
    : old_records_(whole_records(before.file(stock::kStockFile))),
      new_records_(whole_records(after.file(stock::kStockFile))),
      old_hash_(first_line(before)),
      new_hash_(first_line(after)),
      folder_(std::move(folder)),
      kept_(std::move(kept)) {
  std::filesystem::create_directory(kept_);
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.is_regular_file()) {
      std::filesystem::create_hard_link(entry.path(), kept_ / entry.path().filename());
    }
  }
}

std::optional<std::string> CrashChecker::violation(const CrashState& state) const {
  materialize(state.image, folder_, kept_);
  const stock::StartUp start = prepare_shop_folder(stock::system_files(), folder_);
  if (start.problem) return "the start failed: " + *start.problem;
  if (auto wrong = stock_violation(state.after_success)) return wrong;
  if (auto wrong = login_violation(state.after_success)) return wrong;
  return leftover();
}

std::optional<std::string> CrashChecker::stock_violation(bool after_success) const {
  const std::optional<std::string> records = records_in(folder_);
  if (!records) return "stf.dat cannot be read";
  const std::size_t count = records->size() / stock::kRecordSize;
  if (*records != old_records_ && *records != new_records_) {
    return "stf.dat holds neither the old records nor the new ones (" + std::to_string(count) +
           " records)";
  }
  if (after_success && *records != new_records_) {
    return "the records the screen reported are lost: stf.dat holds the old ones";
  }
  return std::nullopt;
}

std::optional<std::string> CrashChecker::login_violation(bool after_success) const {
  const std::optional<std::string> hash = gemmora::testing::stored_hash(folder_);
  if (hash != old_hash_ && hash != new_hash_) {
    return "login.hash holds neither the old hash nor the new one";
  }
  if (after_success && hash != new_hash_) return "the new password is lost: the old one is set";
  return std::nullopt;
}

std::optional<std::string> CrashChecker::leftover() const {
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    if (std::find(std::begin(kShopFiles), std::end(kShopFiles), name) == std::end(kShopFiles)) {
      return "a scratch file is left that the start does not clear: " + name;
    }
  }
  return std::nullopt;
}

}  // namespace gemmora::testing::power
