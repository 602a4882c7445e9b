/*
 * Derives, by string work alone and without touching the disk, the names of files kept beside a
 * shop file, and recognises them again. Making and recognising scratch names share one stem, so
 * they change together.
 */
#include "stock/file/shop_names.h"

#include <cctype>

namespace gemmora::stock {

Path folder_of(const Path& file) {
  return file.has_parent_path() ? file.parent_path() : Path(".");
}

std::string name_of(const Path& file) {
  return file.filename().string();
}

Path journal_of(const Path& file) {
  return file.string() + kJournalSuffix;
}

Path lock_of(const Path& file) {
  return file.string() + kLockSuffix;
}

namespace {

std::string scratch_stem(const Path& file) {
  return "." + name_of(file) + ".new";
}

}  // namespace

Path stock_scratch_of(const Path& stock_file) {
  return folder_of(stock_file) / kScratchFile;
}

Path scratch_of(const Path& file, int attempt) {
  const std::string stem = scratch_stem(file);
  // For "a/b", attempt 1 gives "a/.b.new" and attempt 2 "a/.b.new-2".
  return folder_of(file) / (attempt <= 1 ? stem : stem + "-" + std::to_string(attempt));
}

bool is_kept_beside(const std::string& stock, const std::string& name) {
  // The dash matters: with stock "stf.dat", "stf.dat-lock" matches but "stf.dat2" does not.
  return name == stock || name == kScratchFile || name == kLoginHashFile ||
         name.starts_with(stock + "-") || name.starts_with(std::string(".") + kLoginHashFile);
}

bool is_scratch_name_of(const Path& file, const std::string& name) {
  const std::string stem = scratch_stem(file);
  if (name == stem) return true;
  // Something must follow the dash, so ".b.new-" is refused.
  if (name.size() <= stem.size() + 1 || name.compare(0, stem.size() + 1, stem + "-") != 0) {
    return false;
  }
  for (std::size_t i = stem.size() + 1; i < name.size(); ++i) {
    // The cast is needed because isdigit() is undefined for negative char values.
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

}  // namespace gemmora::stock
