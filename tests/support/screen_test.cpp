/*
 * Builds a program over a scripted console and a stock, lets a test drive its screens, and reads
 * back what they left. The chosen engine decides how stock bytes travel: through the file in the
 * bench's folder, or through its own connection and SQL session. A script that runs out arrives as
 * an exception, which run() and navigate() turn into an ordinary result.
 */
#include "support/screen_test.h"

#include <stdexcept>

#include "stock/engines.h"

namespace gemmora::testing {

// `db` may refer to what `own` holds, so `own` has to be declared and initialised first. When
// joined, `own` stays null and the first bench must outlive this one.
ScreenTest::Database::Database(const database::TestDatabase* joined)
    : own(joined ? nullptr : std::make_unique<database::TestDatabase>(database::Holding::a_stock)),
      db(joined ? *joined : *own),
      connection(db.open("application_name=screen_test")) {}

namespace {

// The engine on `folder`, or on the database when there is one, opened as the program opens it.
std::unique_ptr<stock::StockEngine> engine_on(const TempDir& folder,
                                              const ScreenTest::Database* database) {
  stock::StockPlace place{folder.path(), std::nullopt, GEMMORA_MODULE};
  if (database != nullptr) place.database = database->db.conninfo("application_name=screen_test");
  std::unique_ptr<stock::StockEngine> engine;
  const stock::IoStatus opened = stock::open_engine(stock::system_files(), place, engine);
  if (!opened.ok()) throw std::runtime_error("cannot open the engine: " + opened.describe());
  return engine;
}

}  // namespace

// Members are built in declaration order, and each needs those before it: the console its keys,
// the engine its folder and database, the program its console and engine.
ScreenTest::ScreenTest(Engine engine)
    : con(keys, fixed_clock),
      engine_(engine),
      database_(engine == Engine::database ? std::make_unique<Database>(nullptr) : nullptr),
      stock_engine_(engine_on(dir, database_.get())),
      program{con, stock::StockState(*stock_engine_)} {}

// The other bench must be on the database engine. Only the database is shared; keys, folder,
// connection and engine are new.
ScreenTest::ScreenTest(SameStockAs counter)
    : con(keys, fixed_clock),
      engine_(Engine::database),
      database_(std::make_unique<Database>(&counter.bench.database().db)),
      stock_engine_(engine_on(dir, database_.get())),
      program{con, stock::StockState(*stock_engine_)} {}

ScreenTest::~ScreenTest() {
  // Checked in the destructor body because `dir` still exists here; members are destroyed only
  // afterwards.
  if (engine_ == Engine::database) {
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()))
        << "on the database the screens leave the shop folder as it was";
  }
}

std::optional<Screen> ScreenTest::run(ScreenFunction screen) {
  try {
    return screen(program);
  } catch (const console::ScriptExhausted&) {
    return std::nullopt;
  }
}

std::vector<Screen> ScreenTest::navigate(Screen first) {
  std::vector<Screen> shown;
  try {
    run_screens(program, first, [&shown](Screen next) {
      shown.push_back(next);
      return true;
    });
    // Reached only when the navigation ends by itself. A script that runs out skips it, so the
    // list then ends with the screen still waiting.
    shown.push_back(Screen::close);
  } catch (const console::ScriptExhausted&) {
  }
  return shown;
}

std::string ScreenTest::at(int column, int row, int length) const {
  return con.screen().text(column, row, length);
}

std::string ScreenTest::row(int row) const {
  return con.screen().row_text(row);
}

std::string ScreenTest::dump() const {
  std::string out;
  const auto& screen = con.screen();
  for (int r = screen.first_row(); r < screen.end_row(); ++r) {
    out += std::to_string(r) + "|" + screen.row_text(r) + "\n";
  }
  out += "cursor (" + std::to_string(screen.cursor().column) + "," +
         std::to_string(screen.cursor().row) + ")\n";
  return out;
}

std::string ScreenTest::stock_bytes() const {
  if (engine_ == Engine::file) return read_file(stock_path());
  return database::stock_bytes_by_sql(*database_->sql);
}

void ScreenTest::put_stock(std::string_view bytes) {
  if (engine_ == Engine::file) return write_file(stock_path(), bytes);
  database::import_records(*database_->connection, bytes);
}

ScreenTest::Database& ScreenTest::database() {
  EXPECT_EQ(engine_, Engine::database) << "a bench on the file has no database";
  return *database_;
}

}  // namespace gemmora::testing
