// The stock as the screens and the commands reach it: one interface, a table of methods that an
// engine serves, chosen when the stock is opened (stock/engines.h). The file engine keeps the
// stock in "stf.dat" in the shop folder (stock/file/); the database engine keeps it in
// PostgreSQL, for a shop with several counters (stock/database/, a module loaded only then).
//
// The contract every engine keeps:
//
// - Nothing of a screen's work holds the stock while the user types. What a screen was shown is
//   remembered here: the record checkid found (or the code it found free), the records scan_code
//   showed.
// - A change is made to the stock as it stands at the moment of the change, and only if it still
//   holds what the screen relied on: for an edit or a removal, the record or records shown, byte
//   for byte, at the place they were; for an add, the code still free in the stock as it now is.
//   Otherwise it is refused, nothing written: Reason::changed_meanwhile, or for an add
//   Reason::code_held. A stock replaced while a screen waited (a backup put back by hand, a
//   second counter's work) is the stock as it stands: an add goes into it.
// - A change is durable when it reports success; a failure leaves the stock as it was.
// - Every read gives one consistent view: never half of another's change.
// - What only one engine can do (init, moving a stock in, cutting a stock file's trailing piece)
//   is asked of the engine, which refuses what it cannot do with Reason::not_this_engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stock/io_status.h"
#include "stock/staff.h"
#include "stock/stock_check.h"

namespace gemmora {
class LoginStore;
}

namespace gemmora::stock {

// How a screen opens the stock for its work: the modes the stock file is opened in.
enum class OpenMode {
  append,  // "ab+": creates the stock when missing, reads anywhere, every write goes to the end
  update,  // "rb+": reads and writes in place; never creates the stock
  read,    // "rb": reads only; never creates the stock
};

// Records added in one change: all of them or none, seen by the others all at once.
class NewRecords {
 public:
  virtual ~NewRecords() = default;  // a change never committed is undone
  virtual IoStatus add(const staff& record) = 0;
  virtual IoStatus commit() = 0;
  virtual IoStatus roll_back() = 0;
};

// What a start did to make the stock ready: `notes` told one line each; a `problem` stops the
// program with `status`.
struct StartUp {
  std::vector<std::string> notes;
  std::optional<std::string> problem;
  int status = 1;
  // The problem is that the stock was moved into a database: only moving it back may go on.
  bool moved_away = false;
};

// Whoever waits while a piece of the stock's work waits on something outside the program (the
// database's server): told once a wait has lasted a second and again when it ends, and able to
// end it early, which ends that piece of work as a failure.
class Waiting {
 public:
  virtual ~Waiting() = default;
  virtual void begun() = 0;
  virtual void ended() = 0;
  // Readable once the one waiting asks to end the wait (only between begun and ended); -1 when
  // no one can.
  virtual int give_up_fd() const = 0;
};

using RunVisitor = std::function<void(std::span<const staff>)>;
using RecordVisitor = std::function<void(const staff&)>;
using CodeVisitor = std::function<void(std::span<const std::int32_t>)>;

class StockEngine {
 public:
  virtual ~StockEngine() = default;

  // The stock in messages ("stf.dat", "the database's stock"), and what check's lines begin
  // with ("stf.dat", "database").
  virtual std::string name() const = 0;
  virtual std::string report_name() const = 0;
  // Where the login password lives for this stock.
  virtual LoginStore& login() = 0;
  // Who is told of a wait on something outside the program, from now on (nullptr: no one). An
  // engine that waits on nothing outside needs no one.
  virtual void watch_waits(Waiting* /*waiting*/) {}

  // Before any screen or command reads the stock: the file engine takes the stock's lock (one
  // program at a time per stock file) and puts the folder in order after a crash; the database
  // engine checks that its tables are there.
  virtual StartUp start() = 0;

  // One piece of a screen's work, from open() to close(). In the reading modes a missing stock
  // opens as an empty one and nothing is created.
  virtual IoStatus open(OpenMode mode) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Whether every read since open() saw the whole stock: a read cut short cannot tell what the
  // stock holds.
  virtual IoStatus scanned() const = 0;

  // True with the first record of `code` in `a`; false when the code is free, with the stock's
  // last record in `a` (a new record takes its unfilled bytes; `a` stays when there is none).
  virtual bool checkid(std::int32_t code, staff& a) = 0;
  // Every record in the stock's order, in runs.
  virtual void scan(const RunVisitor& visit_run) = 0;
  // The records of `code` (remembered as shown, for removecode), or of the name, in order.
  virtual bool scan_code(std::int32_t code, const RecordVisitor& show) = 0;
  virtual bool scan_name(std::string_view name, const RecordVisitor& show) = 0;
  // Every code the stock holds, in batches.
  virtual void scan_codes(const CodeVisitor& take) = 0;
  // The stock's size in bytes as last opened, for pacing long work; 0 when unknown.
  virtual std::int64_t size_hint() const = 0;

  // A new record at the end of the stock.
  virtual IoStatus appenditem(const staff& a) = 0;
  // `a` over the record checkid found.
  virtual IoStatus rewriteitem(const staff& a) = 0;
  // The records of `code` that scan_code showed, all of them; the others keep their order. `a`
  // then holds the last record read from the stock as it was (the stock file's last one).
  virtual IoStatus removecode(std::int32_t code, staff& a) = 0;
  // Many records added in one change, as an import adds them.
  virtual IoStatus begin_new_records(std::unique_ptr<NewRecords>& out) = 0;

  // What is unsound in the stock, the first `shown` findings of each kind kept.
  virtual IoStatus check(CheckReport& report, std::size_t shown) = 0;
  // Cuts the piece shorter than a record at the stock's end that check found.
  virtual IoStatus cut_trailing_piece(const CheckReport& report) = 0;
  // Makes the stock's tables where there are none.
  virtual IoStatus init() = 0;
  // Every record of `from`, in its order, into this stock, which must hold none: all or nothing.
  virtual IoStatus move_in(StockEngine& from, std::int64_t& moved) = 0;
  // Puts the stock, once moved into another one, out of use here, so that no counter goes on with
  // the copy left behind: the stock file is kept under another name, and the start refuses a
  // folder holding it and no stock file.
  virtual IoStatus set_aside() = 0;
};

}  // namespace gemmora::stock
