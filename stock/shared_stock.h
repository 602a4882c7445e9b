// The stock shared by several counters, as the stock state (stock/stock_state.h) reaches it when
// it does not live in the shop folder's "stf.dat": the same operations, on a stock that other
// programs change at the same time. The database engine (stock/database_stock.h) is the one that
// serves them; the screens and commands never see which engine they work on.
//
// Nothing of a screen's work holds the stock open while the user types: what a screen was shown
// is remembered here, and a change of it is made only if the stock still holds it as shown
// (else the change is refused as changed_meanwhile, nothing written).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "stock/io_status.h"
#include "stock/record_stream.h"
#include "stock/staff.h"

namespace gemmora::stock {

// Records added in one change: all of them or none, seen by the others all at once.
class NewRecords {
 public:
  virtual ~NewRecords() = default;  // a change never committed is undone
  virtual IoStatus add(const staff& record) = 0;
  virtual IoStatus commit() = 0;
  virtual IoStatus roll_back() = 0;
};

class SharedStock {
 public:
  virtual ~SharedStock() = default;

  // One piece of a screen's work (OpenStock).
  virtual IoStatus open(OpenMode mode) = 0;
  virtual void close() = 0;
  // Whether every read since open() saw the whole stock.
  virtual IoStatus scanned() const = 0;

  // checkid: true with the first record of `code` in `a`, or false with the last record of the
  // stock in `a` (what a new record takes its unfilled bytes from; `a` stays when there is none).
  virtual bool checkid(std::int32_t code, staff& a) = 0;
  // Every record in the stock's order, in runs, from one consistent view.
  virtual void scan(const std::function<void(std::span<const staff>)>& visit_run) = 0;
  // The records of `code` (remembered as shown, for removecode), or of the name, in order.
  virtual bool scan_code(std::int32_t code, const std::function<void(const staff&)>& show) = 0;
  virtual bool scan_name(std::string_view name, const std::function<void(const staff&)>& show) = 0;
  // Every code the stock holds, in batches.
  virtual void scan_codes(const std::function<void(std::span<const std::int32_t>)>& take) = 0;

  // appenditem: a new record at the end; refused as code_held when its code is held.
  virtual IoStatus appenditem(const staff& a) = 0;
  // rewriteitem: `a` over the record checkid found, if it is still as shown.
  virtual IoStatus rewriteitem(const staff& a) = 0;
  // removecode: the records of `code` scan_code showed, if they are still exactly those.
  virtual IoStatus removecode(std::int32_t code) = 0;
  // Many records added in one change, as an import adds them.
  virtual IoStatus begin_new_records(std::unique_ptr<NewRecords>& out) = 0;
};

}  // namespace gemmora::stock
