// The stock state every stock screen and command works through: the current record `a`, through
// which every record is read and written, and the engine that holds the stock
// (stock/stock_engine.h, whose contract every operation here keeps). The operations forward to
// the engine; none of them asks which engine it is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "stock/staff.h"
#include "stock/stock_engine.h"

namespace gemmora::stock {

struct StockState {
  explicit StockState(StockEngine& stock) : engine(&stock) {}

  staff a{};            // the current record: every read lands here
  StockEngine* engine;  // the stock, for the whole run

  // Whether a screen's work has the stock open now.
  bool is_open() const { return engine->is_open(); }
};

// The stock open for one piece of a screen's work, closed on every way out. In the reading modes
// a missing stock opens as an empty one and nothing is created.
class OpenStock {
 public:
  OpenStock(StockState& st, OpenMode mode) : st_(st), opened_(st.engine->open(mode)) {}
  ~OpenStock() { st_.engine->close(); }
  OpenStock(const OpenStock&) = delete;
  OpenStock& operator=(const OpenStock&) = delete;

  bool is_open() const { return opened_.ok(); }
  const IoStatus& opened() const { return opened_; }
  // Whether the stock could be opened and the scans so far read all of it.
  IoStatus scanned() const { return opened_.ok() ? st_.engine->scanned() : opened_; }

 private:
  StockState& st_;
  IoStatus opened_;
};

inline void close_stock(StockState& st) {
  st.engine->close();
}

// 0 when a record bears `code` (that record is left in `a`); 1 when the code is free (`a` holds
// the stock's last record, or what it held before when there is none).
inline int checkid(StockState& st, std::int32_t code) {
  return st.engine->checkid(code, st.a) ? 0 : 1;
}

// Calls `visit_run` with every run of records in the stock, where they lie in the engine's read
// buffer; `a` then holds the last record read. Every full scan goes through here: copying each
// record into `a` would cost a third again of the read itself.
template <typename VisitRun>
void scan_runs(StockState& st, const OpenStock& stock, VisitRun visit_run) {
  if (!stock.is_open()) return;
  st.engine->scan([&](std::span<const staff> run) {
    visit_run(run);
    st.a = run.back();
  });
}
// Calls `visit` for every record of the stock, as scan_runs does.
template <typename Visit>
void scan_records(StockState& st, const OpenStock& stock, Visit visit) {
  scan_runs(st, stock, [&visit](std::span<const staff> run) {
    for (const staff& record : run) visit(record);
  });
}
// Every record of `code`, each shown while it is in `a`; true when one was met.
template <typename Show>
bool scan_code(StockState& st, const OpenStock& stock, std::int32_t code, Show show) {
  if (!stock.is_open()) return false;
  return st.engine->scan_code(code, [&](const staff& record) {
    st.a = record;
    show(st.a);
  });
}
// Every record named `name`, which is not empty, each shown while it is in `a`.
template <typename Show>
bool scan_name(StockState& st, const OpenStock& stock, std::string_view name, Show show) {
  if (!stock.is_open()) return false;
  return st.engine->scan_name(name, [&](const staff& record) {
    st.a = record;
    show(st.a);
  });
}
// Calls `take` with every code the stock holds, in batches.
template <typename Take>
void scan_codes(StockState& st, const OpenStock& stock, Take take) {
  if (stock.is_open()) st.engine->scan_codes(take);
}

// Writes `a` at the end of the stock, durable before it returns; refused (Reason::code_held)
// when the stock holds its code by now. On failure the stock is as it was.
inline IoStatus appenditem(StockState& st) {
  return st.engine->appenditem(st.a);
}
// Writes `a` over the record checkid found, durable before it returns, if that record is still
// as it was found. On failure the stock is as it was.
inline IoStatus rewriteitem(StockState& st) {
  return st.engine->rewriteitem(st.a);
}
// Removes every record of `code` that scan_code showed, if they are still as shown; the others
// keep their order. On failure the stock is as it was.
inline IoStatus removecode(StockState& st, std::int32_t code) {
  return st.engine->removecode(code, st.a);
}
// Many records added to the stock in one change, all or none (an import).
inline IoStatus begin_new_records(StockState& st, std::unique_ptr<NewRecords>& out) {
  return st.engine->begin_new_records(out);
}

}  // namespace gemmora::stock
