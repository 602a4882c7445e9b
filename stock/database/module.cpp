// The database engine as a module: what the program finds when it loads gemmora-pgsql.so.
#include "stock/database/module.h"

#include "stock/database/database_engine.h"
#include "stock/database/stock_database.h"

namespace gemmora::stock::database {

namespace {

bool holds_password(const std::string& conninfo) {
  return holds_a_password(conninfo);
}

// `out` is set only once the connection stands; on failure it keeps what it held.
IoStatus connect_engine(const std::string& conninfo, Waiting* waiting,
                        std::unique_ptr<StockEngine>& out) {
  std::unique_ptr<StockDatabase> db;
  if (IoStatus connected = StockDatabase::connect(conninfo, db, waiting); !connected.ok()) {
    return connected;
  }
  out = std::make_unique<DatabaseEngine>(std::move(db));
  return {};
}

constexpr ModuleTable kTable{{kModuleInterface, GEMMORA_VERSION}, holds_password, connect_engine};

}  // namespace

}  // namespace gemmora::stock::database

// C linkage keeps the name unmangled, as kDatabaseModuleEntry spells it, and default visibility
// exports it even where the build hides symbols. The table is static, so the pointer holds while
// the module stays loaded.
extern "C" __attribute__((visibility("default"))) const gemmora::stock::database::ModuleTable*
gemmora_database_module() {
  return &gemmora::stock::database::kTable;
}
