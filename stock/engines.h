// The stock's engines, and the one place where one is chosen for a run: the file engine on the
// shop folder's "stf.dat" (stock/file/), or, when a database is named, the database engine
// (stock/database/), a module the program loads only then, so that a shop with one counter
// needs neither the module nor libpq.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "stock/file/shop_files.h"
#include "stock/stock_engine.h"

namespace gemmora::stock {

namespace database {
struct ModuleTable;
}

// Where the stock lies.
struct StockPlace {
  Path folder{"."};                     // the shop folder
  std::optional<std::string> database;  // a libpq connection string or URI
  Path module;                          // the database module; empty: where it is installed
  Waiting* waiting = nullptr;           // told of waits on the database's server from the start
};

// The package that brings the database engine, named where it is missing.
inline constexpr char kDatabasePackage[] = "gemmora-pgsql";

// The database engine's module where the program finds it (stock/module_loader.h).
Path installed_database_module();

// Opens the engine of `place`: the database engine connected (the server reached), or the file
// engine, which touches nothing until its start.
IoStatus open_engine(ShopFiles& files, const StockPlace& place, std::unique_ptr<StockEngine>& out);
// Whether a connection string holds a password, which does not belong on a command line; asked
// of the module, which knows libpq's syntax.
IoStatus holds_a_password(const StockPlace& place, bool& holds);

}  // namespace gemmora::stock
