// The one error type of the stock wing: the outcome of a stock operation. A failure of the
// system's own (a file call, the way to the server) carries the errno of what failed; a refusal
// of the stock's own carries a named Reason beside it. Either may carry its words, where the
// errno's would mislead or say too little.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace gemmora::stock {

// Why the stock refused, where the refusal is the stock's own rather than the system's: the
// screens and commands answer these in their own words.
enum class Reason {
  none,               // success, or a failure of the system's own: see error()
  code_held,          // the item code is in the stock already (saved meanwhile)
  changed_meanwhile,  // the record is no longer as it was shown (changed or removed since)
  not_this_engine,    // the work is not one this engine can do
  not_installed,      // a part of the program the work needs is not installed (a module)
  no_stock,           // there is no stock yet (no stock file; no tables in the database)
  stock_there,        // the stock is to be made or moved in, and holds records already
  import_under_way,   // the database's connection is in the middle of an import
  unknown_schema,     // the database holds a "gemmora" schema of another version, or not ours
  outcome_unknown,    // the way to the server was lost while a change was committed
};

class [[nodiscard]] IoStatus {
 public:
  IoStatus() = default;
  static IoStatus failure(int error) { return IoStatus(error, {}); }
  // A failure whose reason is told in `reason` rather than in the errno's words.
  static IoStatus failure(int error, std::string reason) {
    return IoStatus(error, std::move(reason));
  }
  // The failure of the call that just set errno.
  static IoStatus last_error() { return IoStatus(errno, {}); }
  static IoStatus refused(Reason why, int error, std::string words) {
    IoStatus status(error, std::move(words));
    status.why_ = why;
    return status;
  }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  Reason reason() const { return why_; }
  // The reason in words, as the screens show it ("No space left on device").
  std::string describe() const;

 private:
  IoStatus(int error, std::string reason) : error_(error), reason_(std::move(reason)) {}
  int error_ = 0;
  std::string reason_;
  Reason why_ = Reason::none;
};

}  // namespace gemmora::stock
