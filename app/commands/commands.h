// The commands beside the screens, for the shop's owner at a shell: the stock to CSV and back, a
// check of the stock, and a stock moved between a shop folder and a database. Each works on the
// stock through its engine, after the engine's start (for the file engine: under the stock
// lock). They return the exit status: 0 done, 1 refused or failed (said on `err`), 3 when a
// change went to the database's server and its answer never came, so that whether the stock has
// it is not known; and for check 1 when it found something, 2 when the stock cannot be read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "stock/file/shop_files.h"
#include "stock/stock_engine.h"

namespace gemmora::commands {

// Where a command's words and data go: data to `out_fd` (-1: standard output was found closed
// at the start), reports to `out`, problems to `err`.
struct Output {
  int out_fd;
  std::FILE* out;
  std::FILE* err;
  int in_fd = 0;  // standard input, or -1 where the program found it closed
};

// Tells `text` on `err`, its control bytes escaped (file names, link targets, a CSV's content
// and the server's words come from outside and never reach the terminal raw): as
// "gemmora: <text>", or, about a place in a file the user gave, as "<place>: <text>", the way
// compilers and editors name a line ("new.csv:3"). Every line a command writes to `err` is told
// here.
void tell(const Output& io, const std::string& text);
void tell(const Output& io, const std::string& place, const std::string& text);

inline constexpr int kOutcomeUnknown = 3;
// Tells a change whose outcome is not known as only that ("<what>, and <why>"), never as one that
// changed nothing; returns kOutcomeUnknown.
int outcome_unknown(const Output& io, const std::string& what, const stock::IoStatus& why);

// What a command works on: the stock, through its engine; the door to the files it reads and
// writes on the user's behalf (a CSV file); the shop folder, whose own files export never
// overwrites.
struct Shop {
  stock::ShopFiles& files;
  std::filesystem::path folder;
  stock::StockEngine& engine;
};

// The stock as CSV: to `file`, whole or not at all, or to `out_fd` when `file` is "-".
int export_stock(const Shop& shop, const std::string& file, const Output& io);
// Adds the items of the CSV file `file` to the stock, all of them or none; with `dry_run` it only
// checks them.
int import_items(const Shop& shop, const std::string& file, bool dry_run, const Output& io);
// Reports what is unsound in the stock; with `repair` it cuts a trailing piece of the stock file.
int check_stock(const Shop& shop, bool repair, const Output& io);
// The stock of the shop folder `folder` (and its login password, where the shop's stock has
// none) into the shop's stock, which must hold none yet; refused with check's report when check
// finds the folder's stock unsound. Nothing moved on any refusal or failure.
int move_in(const Shop& shop, const std::string& folder, const Output& io);
// What gemmora tags is asked for: the layout's name, the codes named (in a file, one a line, or
// on the command line; none: every piece in the stock) and the PDF's file ("-": standard
// output).
struct TagsAsked {
  std::string layout;  // empty: the default
  std::string codes_file;
  std::vector<std::int32_t> codes;
  std::string output;
};
// A PDF of tags with barcodes, written whole or not at all; 2 for a layout that is not known.
int print_tags(const Shop& shop, const TagsAsked& asked, const Output& io);
// The stock counted by the codes scanned from its tags, one a line, read from `file` (empty or
// "-": standard input); the report as text, or with `csv` as CSV. 0 when every piece is
// accounted for, 1 otherwise, 2 when the scans or the stock cannot be read.
int tally_stock(const Shop& shop, const std::string& file, bool csv, const Output& io);
// The shop's stock out into the shop folder `folder` (and its password, where the folder has
// none), which must hold no stock yet.
int move_out(const Shop& shop, const std::string& folder, const Output& io);

}  // namespace gemmora::commands
