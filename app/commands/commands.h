// The commands beside the screens, for the shop's owner at a shell: the stock to CSV and back,
// and a check of the stock file. Each works on the stock file in `folder`; the caller holds the
// stock lock. They return the exit status: 0 done, 1 refused or failed (said on `err`), and
// for check 1 when it found something, 2 when the stock file cannot be read.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "stock/shared_stock.h"
#include "stock/shop_files.h"
#include "stock/stock_state.h"

namespace gemmora::stock::database {
class StockDatabase;
}

namespace gemmora::commands {

// Where a command's words and data go: data to `out_fd` (-1: standard output was found closed
// at the start), reports to `out`, problems to `err`.
struct Output {
  int out_fd;
  std::FILE* out;
  std::FILE* err;
};

// Tells `text` on `err` as "gemmora: <text>", its control bytes escaped: file names, link
// targets and the server's words come from outside and never reach the terminal raw.
void tell(const Output& io, const std::string& text);

// The stock a command works on: the stock file in `folder`, through the door `files`, or, with
// `database` set, the shop's stock in the database (`shared` serving it to the stock state).
struct Shop {
  stock::ShopFiles& files;
  std::filesystem::path folder;
  stock::database::StockDatabase* database = nullptr;
  stock::SharedStock* shared = nullptr;

  // A stock state on this shop's stock.
  stock::StockState state() const;
  // The stock's name in messages: "stf.dat", or "the database's stock".
  std::string stock_name() const;
};

// The stock as CSV: to `file`, whole or not at all, or to `out_fd` when `file` is "-".
int export_stock(const Shop& shop, const std::string& file, const Output& io);
// Adds the items of the CSV file `file` to the stock, all of them or none; with `dry_run` it only
// checks them.
int import_items(const Shop& shop, const std::string& file, bool dry_run, const Output& io);
// Reports what is unsound in the stock; with `repair` it cuts a trailing piece of the stock file.
int check_stock(const Shop& shop, bool repair, const Output& io);
// The stock file of `folder` (and its login password, where the database has none) into the
// database, which must hold no stock yet; refused with check's report when check finds it
// unsound. Nothing moved on any refusal or failure.
int move_in(const Shop& shop, const std::string& folder, const Output& io);
// The database's stock out as `folder`'s stf.dat (and its password as its login.hash, where the
// folder has none), which must not exist yet.
int move_out(const Shop& shop, const std::string& folder, const Output& io);

}  // namespace gemmora::commands
