/*
 * Chooses and builds the engine for a place. Both questions that concern a database go through
 * module_of, which loads the module and yields its table of functions; the password check and the
 * connect are then calls through that table. Where no database is named, no module is loaded.
 */
#include "stock/engines.h"

#include "stock/database/module.h"
#include "stock/file/file_engine.h"
#include "stock/module_loader.h"

namespace gemmora::stock {

namespace {

constexpr ModuleKind kDatabaseModule{"the database engine", kDatabaseModuleEntry,
                                     database::kModuleInterface, kDatabasePackage};

IoStatus module_of(const StockPlace& place, const database::ModuleTable*& table) {
  return load_module_table(place.module.empty() ? installed_database_module() : place.module,
                           kDatabaseModule, table);
}

}  // namespace

Path installed_database_module() {
  return module_path(GEMMORA_MODULE_FILE);
}

IoStatus holds_a_password(const StockPlace& place, bool& holds) {
  // Set before anything can fail: a failed load also leaves false, so the status must be looked at
  // first.
  holds = false;
  if (!place.database) return {};
  const database::ModuleTable* table = nullptr;
  if (IoStatus loaded = module_of(place, table); !loaded.ok()) return loaded;
  holds = table->holds_a_password(*place.database);
  return {};
}

IoStatus open_engine(ShopFiles& files, const StockPlace& place, std::unique_ptr<StockEngine>& out) {
  if (place.database) {
    const database::ModuleTable* table = nullptr;
    if (IoStatus loaded = module_of(place, table); !loaded.ok()) return loaded;
    return table->connect(*place.database, place.waiting, out);
  }
  out = std::make_unique<FileEngine>(files, place.folder);
  return {};
}

}  // namespace gemmora::stock
