// What the database engine's module gives the program that loads it (stock/engines.cpp): one
// table of entry points, found under one C name. The module is built from the same sources and
// version as the program and refuses to serve any other.
#pragma once

#include <memory>
#include <string>

#include "stock/io_status.h"
#include "stock/module_loader.h"
#include "stock/stock_engine.h"

namespace gemmora::stock::database {

// Changes whenever the stock interface or this table changes.
inline constexpr int kModuleInterface = 2;

struct ModuleTable {
  ModuleHead head;  // kModuleInterface, and the version the module was built for
  // Whether a libpq connection string or URI holds a password.
  bool (*holds_a_password)(const std::string& conninfo);
  // Connects to the stock's database: the engine over it, or why not. `waiting` (or nullptr) is
  // told of the waits on the server from the connecting on.
  IoStatus (*connect)(const std::string& conninfo, Waiting* waiting,
                      std::unique_ptr<StockEngine>& out);
};

}  // namespace gemmora::stock::database

// The module's one entry point.
extern "C" const gemmora::stock::database::ModuleTable* gemmora_database_module();
inline constexpr char kDatabaseModuleEntry[] = "gemmora_database_module";
