// A program on a scripted console over a fresh stock: the screens' test bench. Script the keys,
// run a screen (or the navigation from a screen) until the script runs out, then read the screen
// buffer and the stock. The stock is on either engine: the stock file in a fresh folder, or a
// fresh database of the test server that holds an empty stock (its folder then stays empty).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database_test_support.h"
#include "screens/program.h"
#include "stock/password_store.h"
#include "stock/stock_engine.h"
#include "support/engine.h"
#include "support/fixed_clock.h"
#include "support/scripted_device.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace gemmora::testing {

class ScreenTest;
// Another counter at the stock of a bench on the database.
struct SameStockAs {
  ScreenTest& bench;
};

class ScreenTest {
 public:
  explicit ScreenTest(Engine engine = Engine::file);
  // A second counter: its own program and connection, on the other bench's database.
  explicit ScreenTest(SameStockAs counter);
  ~ScreenTest();
  ScreenTest(const ScreenTest&) = delete;
  ScreenTest& operator=(const ScreenTest&) = delete;

  // On the database engine: a fresh database holding an empty stock, a connection of the
  // test's own that puts and reads the stock, and a plain SQL session that reads back what
  // landed. A second counter's bench joins the first one's database.
  struct Database {
    explicit Database(const database::TestDatabase* joined);
    std::unique_ptr<database::TestDatabase> own;
    const database::TestDatabase& db;
    std::unique_ptr<stock::database::StockDatabase> connection;
    std::unique_ptr<database::SqlSession> sql = db.session();
  };

  console::ScriptedDevice keys;
  TempDir dir;
  console::Console con;

 private:
  Engine engine_;
  std::unique_ptr<Database> database_;
  // The program's engine, opened as the program opens it: the database engine through its
  // module, as the users have it.
  std::unique_ptr<stock::StockEngine> stock_engine_;

 public:
  Program program;

  // Runs one screen's function; returns the screen it named, or nothing when it was still
  // waiting for a key when the script ran out.
  std::optional<Screen> run(ScreenFunction screen);
  // Runs the navigation from `first` until the script runs out; returns the screens shown, in
  // order (the first one included). Screen::close ends it too.
  std::vector<Screen> navigate(Screen first);

  // "text X at (column, row)": the bytes the buffer holds there.
  std::string at(int column, int row, int length) const;
  std::string row(int row) const;
  // The whole buffer as text rows, for a failure message.
  std::string dump() const;

  Engine engine() const { return engine_; }
  bool on_file() const { return engine_ == Engine::file; }

  std::filesystem::path stock_path() const { return dir / "stf.dat"; }
  // The stock as records back to back: the bytes of "stf.dat", or the database's records in the
  // stock's order (read with plain SQL). A stock put in a database holds whole records only,
  // loaded by an import.
  std::string stock_bytes() const;
  void put_stock(std::string_view bytes);
  void put_items(const std::vector<Item>& items) { put_stock(records_bytes(items)); }
  // Where the login password lives on this engine: "login.hash" in the folder, or the database.
  LoginStore& login() { return stock_engine_->login(); }
  stock::StockEngine& engine_in_use() { return *stock_engine_; }

  Database& database();
};

// A screen test run on each engine: the fixture's bench is on the engine of the test's parameter
// (a further bench in the test: ScreenTest bench(GetParam())).
class OnEachEngine : public ::testing::TestWithParam<Engine>, public ScreenTest {
 protected:
  OnEachEngine() : ScreenTest(GetParam()) {}
};

}  // namespace gemmora::testing
