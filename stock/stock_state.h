// The stock state every stock screen works through, and the operations on it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "stock/durable_change.h"
#include "stock/record_stream.h"
#include "stock/shared_stock.h"
#include "stock/shop_files.h"
#include "stock/shop_names.h"
#include "stock/staff.h"

namespace gemmora::stock {

// Which engine serves the stock: the stock file "stf.dat" in `folder` (through `fp` and the door
// `files`), or, when `shared` is set, the shop's shared stock (the database).
struct StockState {
  Path folder{"."};                    // where "stf.dat" lies
  staff a{};                           // the current record: every read lands here
  RecordStream fp;                     // the stock file while a screen works on it
  ShopFiles* files = &system_files();  // the door every file call goes through
  SharedStock* shared = nullptr;       // set: the stock is the database's, not the file's
};

// Opens `fp` on the stock file. In the reading modes a missing file opens as an empty stock and
// creates nothing; only OpenMode::append creates the file.
IoStatus open_stock(StockState& st, OpenMode mode);
void close_stock(StockState& st);

// The stock file open on `fp` for one piece of a screen's work, closed on every way out.
class OpenStock {
 public:
  OpenStock(StockState& st, OpenMode mode) : st_(st), opened_(open_stock(st, mode)) {}
  ~OpenStock() { close_stock(st_); }
  OpenStock(const OpenStock&) = delete;
  OpenStock& operator=(const OpenStock&) = delete;

  // A missing stock file in a reading mode is open, as one without records.
  bool is_open() const { return opened_.ok(); }
  const IoStatus& opened() const { return opened_; }
  // Whether the file could be opened and the scans so far read it to the end of its records.
  IoStatus scanned() const {
    if (!opened_.ok()) return opened_;
    return st_.shared != nullptr ? st_.shared->scanned() : st_.fp.scanned_to_end();
  }

 private:
  StockState& st_;
  IoStatus opened_;
};

// 0 when a record bears `code` (that record is left in `a`, `fp` just after it); 1 when the code
// is free (`a` holds the last record read, or what it held before when there is none).
int checkid(StockState& st, std::int32_t code);
// Reads the next whole record of the stock file into `a`; false at the end of the file or on a
// trailing piece. A shared stock is read by the scans below only.
inline bool nextitem(StockState& st) {
  return st.shared == nullptr && st.fp.read(st.a);
}
// Calls `visit` with every run of whole records left in `file`, where they lie in the read
// buffer; `a` then holds the last record read, as after a loop over nextitem. Every full scan
// goes through here: copying each record into `a` would cost a third again of the read itself.
template <typename VisitRun>
void scan_runs(StockState& st, const OpenStock& file, VisitRun visit_run) {
  if (!file.is_open()) return;
  if (st.shared != nullptr) {
    st.shared->scan([&](std::span<const staff> run) {
      visit_run(run);
      st.a = run.back();
    });
    return;
  }
  for (auto run = st.fp.read_run(); !run.empty(); run = st.fp.read_run()) {
    visit_run(run);
    st.a = run.back();
  }
}
// Calls `visit` for every whole record left in `file`, as scan_runs does.
template <typename Visit>
void scan_records(StockState& st, const OpenStock& file, Visit visit) {
  scan_runs(st, file, [&visit](std::span<const staff> run) {
    for (const staff& record : run) visit(record);
  });
}
// Reads the rest of `file` and calls `show` for every record that `matches`, while it is in `a`.
// True when one was met.
template <typename Matches, typename Show>
bool scan_matching(StockState& st, const OpenStock& file, Matches matches, Show show) {
  bool met = false;
  scan_records(st, file, [&](const staff& record) {
    if (!matches(record)) return;
    st.a = record;
    show(st.a);
    met = true;
  });
  return met;
}
// Shows a shared stock's record while it is in `a`.
template <typename Show>
auto in_a(StockState& st, Show& show) {
  return [&st, &show](const staff& record) {
    st.a = record;
    show(st.a);
  };
}
// Every record of `code`.
template <typename Show>
bool scan_code(StockState& st, const OpenStock& file, std::int32_t code, Show show) {
  if (st.shared != nullptr) return file.is_open() && st.shared->scan_code(code, in_a(st, show));
  return scan_matching(
      st, file, [code](const staff& record) { return record.id == code; }, show);
}
// Every record named `name`, which is not empty.
template <typename Show>
bool scan_name(StockState& st, const OpenStock& file, std::string_view name, Show show) {
  if (st.shared != nullptr) return file.is_open() && st.shared->scan_name(name, in_a(st, show));
  const auto named = [name](const staff& record) {
    return record.name[0] == (name.empty() ? '\0' : name[0]) && field_text(record.name) == name;
  };
  return scan_matching(st, file, named, show);
}
// Calls `take` with every code the stock holds, in batches.
template <typename Take>
void scan_codes(StockState& st, const OpenStock& file, Take take) {
  if (!file.is_open()) return;
  if (st.shared != nullptr) return st.shared->scan_codes(take);
  std::int32_t batch[1024];
  scan_runs(st, file, [&](std::span<const staff> run) {
    while (!run.empty()) {
      const std::size_t count = std::min(run.size(), std::size(batch));
      for (std::size_t i = 0; i < count; ++i) batch[i] = run[i].id;
      take(std::span<const std::int32_t>(batch, count));
      run = run.subspan(count);
    }
  });
}
// Writes `a` at the end of the whole records (over a trailing piece shorter than a record) and
// makes it durable before returning. On failure the file is as it was.
IoStatus appenditem(StockState& st);
// Writes `a` over the record read last and makes it durable before returning. On failure the
// file is as it was.
IoStatus rewriteitem(StockState& st);
// Replaces the stock file, in one atomic step, by a copy without the records of `code`; `fp` is
// then open on the new file ("rb+") at its start, and `a` holds the last record of the old one.
// The copy keeps the old file's owner, group and permission bits; when "stf.dat" is a link, the
// file it names is replaced and the link stays. On failure (a stock file this process may not
// write among them) the stock file is as it was. A missing stock file has nothing to remove and
// stays missing.
IoStatus removecode(StockState& st, std::int32_t code, Durability durability = Durability::synced);
// Many records added to the stock in one change, all or none (an import): for the stock file in
// one journalled change over a trailing piece (stock/record_appender.h), for a shared stock in
// one transaction.
IoStatus begin_new_records(StockState& st, std::unique_ptr<NewRecords>& out);

}  // namespace gemmora::stock
