// The commands beside the screens, for the shop's owner at a shell: the stock to CSV and back,
// and a check of the stock file. Each works on the stock file in `folder`; the caller holds the
// stock lock. They return the exit status: 0 done, 1 refused or failed (said on `err`), and
// for check 1 when it found something, 2 when the stock file cannot be read.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "stock/shop_files.h"

namespace gemmora::commands {

// Where a command's words and data go: data to `out_fd` (-1: standard output was found closed
// at the start), reports to `out`, problems to `err`.
struct Output {
  int out_fd;
  std::FILE* out;
  std::FILE* err;
};

// The stock as CSV: to `file`, whole or not at all, or to `out_fd` when `file` is "-".
int export_stock(stock::ShopFiles& files, const std::filesystem::path& folder, const std::string& file, const Output& io);
// Adds the items of the CSV file `file` to the stock, all of them or none; with `dry_run` it only
// checks them.
int import_items(stock::ShopFiles& files, const std::filesystem::path& folder, const std::string& file, bool dry_run,
                 const Output& io);
// Reports what is unsound in the stock file; with `repair` it cuts a trailing piece.
int check_stock(stock::ShopFiles& files, const std::filesystem::path& folder, bool repair, const Output& io);

}  // namespace gemmora::commands
