// The database engine: the shop's stock in PostgreSQL (stock/database/stock_database.h), served
// to the stock state as a SharedStock. What a screen was shown is remembered here (the record
// checkid found, the records of a code scan_code showed), and a change is made only if the
// database still holds them as shown.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "stock/database/stock_database.h"
#include "stock/password_store.h"
#include "stock/shared_stock.h"

namespace gemmora::stock {

class DatabaseStock final : public SharedStock {
 public:
  explicit DatabaseStock(database::StockDatabase& db) : db_(db) {}

  IoStatus open(OpenMode mode) override;
  void close() override;
  IoStatus scanned() const override { return scanned_; }
  bool checkid(std::int32_t code, staff& a) override;
  void scan(const std::function<void(std::span<const staff>)>& visit_run) override;
  bool scan_code(std::int32_t code, const std::function<void(const staff&)>& show) override;
  bool scan_name(std::string_view name, const std::function<void(const staff&)>& show) override;
  void scan_codes(const std::function<void(std::span<const std::int32_t>)>& take) override;
  IoStatus appenditem(const staff& a) override;
  IoStatus rewriteitem(const staff& a) override;
  IoStatus removecode(std::int32_t code) override;
  IoStatus begin_new_records(std::unique_ptr<NewRecords>& out) override;

 private:
  // Keeps the first failure of a read, as a scan that stopped early does.
  void read(const IoStatus& status);

  database::StockDatabase& db_;
  bool open_ = false;
  IoStatus scanned_;
  std::optional<database::StoredRecord> found_;  // what checkid showed
  std::optional<std::int32_t> shown_code_;       // the code scan_code showed the records of
  std::vector<database::StoredRecord> shown_;
};

// The shop's one login password, for every counter, in the database.
class LoginInDatabase final : public LoginStore {
 public:
  explicit LoginInDatabase(database::StockDatabase& db) : db_(db) {}
  LoginSetting read() override;
  IoStatus write(const std::string& hash) override;
  std::string name() const override { return "the database's login password"; }
  std::string recovery() const override {
    return "remove it (DELETE FROM gemmora.login), then set a new password with "
           "'gemmora --database ... --set-password'.";
  }

 private:
  database::StockDatabase& db_;
};

}  // namespace gemmora::stock
