// The database engine: the shop's stock in PostgreSQL (stock/database/stock_database.h), served
// through the stock interface (stock/stock_engine.h). What a screen was shown is remembered here
// (the record checkid found, the records of a code scan_code showed), and a change is made only
// if the database still holds them as shown; the server decides every race.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "stock/database/stock_database.h"
#include "stock/password_store.h"
#include "stock/stock_engine.h"

namespace gemmora::stock {

// The shop's one login password, for every counter, in the database.
class LoginInDatabase final : public LoginStore {
 public:
  explicit LoginInDatabase(database::StockDatabase& db) : db_(db) {}
  LoginSetting read() override;
  IoStatus write(const std::string& hash, const std::optional<std::string>& replacing) override;
  std::string name() const override { return "the database's login password"; }
  std::string holder() const override { return "the shop's database"; }
  std::string recovery() const override {
    return "remove it (DELETE FROM gemmora.login), then set a new password with "
           "'gemmora --database ... --set-password'.";
  }

 private:
  database::StockDatabase& db_;
};

class DatabaseEngine final : public StockEngine {
 public:
  explicit DatabaseEngine(std::unique_ptr<database::StockDatabase> db);
  ~DatabaseEngine() override;

  std::string name() const override { return "the database's stock"; }
  std::string report_name() const override { return "database"; }
  LoginStore& login() override { return login_; }
  void watch_waits(Waiting* waiting) override { db_->watch_waits(waiting); }
  StartUp start() override;

  IoStatus open(OpenMode mode) override;
  void close() override;
  bool is_open() const override { return open_; }
  IoStatus scanned() const override { return scanned_; }
  bool checkid(std::int32_t code, staff& a) override;
  void scan(const RunVisitor& visit_run) override;
  bool scan_code(std::int32_t code, const RecordVisitor& show) override;
  bool scan_name(std::string_view name, const RecordVisitor& show) override;
  void scan_codes(const CodeVisitor& take) override;
  std::int64_t size_hint() const override { return 0; }
  IoStatus appenditem(const staff& a) override;
  IoStatus rewriteitem(const staff& a) override;
  IoStatus removecode(std::int32_t code, staff& a) override;
  IoStatus begin_new_records(std::unique_ptr<NewRecords>& out) override;

  IoStatus check(CheckReport& report, std::size_t shown) override;
  IoStatus cut_trailing_piece(const CheckReport& report) override;
  IoStatus init() override;
  IoStatus move_in(StockEngine& from, std::int64_t& moved) override;
  IoStatus set_aside() override;

  database::StockDatabase& database() { return *db_; }

 private:
  // Keeps the first failure of a read, as a scan that stopped early does.
  void keep_first_failure(const IoStatus& status);

  std::unique_ptr<database::StockDatabase> db_;
  LoginInDatabase login_;
  bool open_ = false;
  IoStatus scanned_;
  std::optional<database::StoredRecord> found_;  // what checkid showed
  std::optional<std::int32_t> shown_code_;       // the code scan_code showed the records of
  std::vector<database::StoredRecord> shown_;
};

}  // namespace gemmora::stock
