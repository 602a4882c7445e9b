/*
 * Builds each crash state in the real folder, runs the program's start over it and reports the
 * first rule the result breaks. The constructor fixes the old and new contents to compare with and
 * links the folder's files into the kept one. violation() then rebuilds the folder for each state,
 * so also_written() and stands_for() must be called before it. The content checks share one
 * pattern: old or new will do, but after the success text only new.
 */
#include "power_cuts/crash_check.h"

#include <algorithm>
#include <string_view>

#include "stock/file/file_engine.h"
#include "stock/password_store.h"
#include "stock/stock_state.h"
#include "support/login_setting.h"
#include "support/temp_dir.h"

namespace gemmora::testing::power {

namespace {

// The files a start leaves in a shop folder; anything else is a scratch file left behind.
constexpr std::string_view kShopFiles[] = {stock::kStockFile, "stf.dat-lock",
                                           stock::kLoginHashFile};

// A missing file and an empty first line both give nothing. Without a line break the whole file is
// the line, since substr takes everything when find gives npos.
std::optional<std::string> first_line(const FolderImage& image) {
  if (!image.has(stock::kLoginHashFile)) return std::nullopt;
  const std::string bytes = image.file(stock::kLoginHashFile);
  const std::string line = bytes.substr(0, bytes.find('\n'));
  return line.empty() ? std::nullopt : std::optional(line);
}

}  // namespace

CrashChecker::CrashChecker(const FolderImage& before, const FolderImage& after,
                           std::filesystem::path folder, std::filesystem::path kept)
    : old_stock_(before.file(stock::kStockFile)),
      new_stock_(after.file(stock::kStockFile)),
      old_hash_(first_line(before)),
      new_hash_(first_line(after)),
      folder_(std::move(folder)),
      kept_(std::move(kept)),
      before_(before),
      after_(after) {
  // This must run while the folder still holds the task's files. The second link keeps an inode
  // alive when a start or materialize() removes its name from the folder.
  std::filesystem::create_directory(kept_);
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.is_regular_file()) {
      std::filesystem::create_hard_link(entry.path(), kept_ / entry.path().filename());
    }
  }
}

void CrashChecker::also_written(std::string name) {
  old_written_ = before_.file(name);
  new_written_ = after_.file(name);
  // Moved last, because both lookups above still need the name.
  written_ = std::move(name);
}

std::optional<std::string> CrashChecker::written_violation(bool after_success) const {
  if (!written_) return std::nullopt;
  const std::filesystem::path path = folder_ / *written_;
  // A missing file reads as empty, as FolderImage::file() has it, so a file the task creates has
  // "" as its old bytes.
  const std::string bytes = std::filesystem::exists(path) ? read_file(path) : std::string();
  if (bytes != old_written_ && bytes != new_written_) {
    return *written_ + " holds neither its old bytes nor the new ones";
  }
  if (after_success && bytes != new_written_) return *written_ + " lost what it was told it got";
  return std::nullopt;
}

std::optional<std::string> CrashChecker::violation(const CrashState& state) const {
  materialize(state.image, folder_, kept_);
  // The checks below come after the start, because its recovery may change the files they read.
  const stock::StartUp start = stock::FileEngine(stock::system_files(), folder_).start();
  if (start.problem) return "the start failed: " + *start.problem;
  if (auto wrong = written_violation(state.after_success)) return wrong;
  if (auto wrong = stock_violation(state.after_success)) return wrong;
  if (auto wrong = login_violation(state.after_success)) return wrong;
  return leftover();
}

// The stock file's every byte, not only its whole records: a trailing piece cut, or put back, is
// part of what a change did.
std::optional<std::string> CrashChecker::stock_violation(bool after_success) const {
  const std::filesystem::path stock = folder_ / stock::kStockFile;
  const std::string bytes = std::filesystem::exists(stock) ? read_file(stock) : std::string();
  if (bytes != old_stock_ && bytes != new_stock_) {
    return "stf.dat holds neither the old bytes nor the new ones (" + std::to_string(bytes.size()) +
           " bytes)";
  }
  // Only the old bytes can fail here. Where the task left the stock as it was, old equals new and
  // the state passes.
  if (after_success && bytes != new_stock_) {
    return "the change the user was told of is lost: stf.dat holds the old bytes";
  }
  return std::nullopt;
}

std::optional<std::string> CrashChecker::login_violation(bool after_success) const {
  const std::optional<std::string> hash = gemmora::testing::stored_hash(folder_);
  // Two empty optionals compare equal, so a folder without a password passes only if there was
  // none before or after the task.
  if (hash != old_hash_ && hash != new_hash_) {
    return "login.hash holds neither the old hash nor the new one";
  }
  if (after_success && hash != new_hash_) return "the new password is lost: the old one is set";
  return std::nullopt;
}

std::optional<std::string> CrashChecker::leftover() const {
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // With "out.csv" written, both "out.csv" and names such as ".out.csv.new1" are passed over.
    if (written_ && (name == *written_ || name.starts_with("." + *written_ + ".new"))) continue;
    if (std::find(std::begin(kShopFiles), std::end(kShopFiles), name) == std::end(kShopFiles)) {
      return "a scratch file is left that the start does not clear: " + name;
    }
  }
  return std::nullopt;
}

}  // namespace gemmora::testing::power
