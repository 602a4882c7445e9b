// The screens' side of a wait on the stock's server: past a second, a line at the cursor, where
// the screen's outcome comes next, says that the program waits and that Ctrl-C ends the wait;
// the wait's end takes it away again, and the screen goes on to tell its outcome.
#pragma once

#include "console/console.h"
#include "stock/stock_engine.h"

namespace gemmora {

inline constexpr char kWaitNotice[] = "Waiting for the database server; Ctrl-C ends the wait";

class WaitNotice final : public stock::Waiting {
 public:
  explicit WaitNotice(console::Console& con) : con_(con) {}
  void begun() override { con_.begin_wait(kWaitNotice); }
  void ended() override { con_.end_wait(); }
  int give_up_fd() const override { return con_.interrupt_fd(); }

 private:
  console::Console& con_;
};

// Watches the engine's waits for as long as it lives.
class WatchedWaits {
 public:
  WatchedWaits(stock::StockEngine& engine, stock::Waiting& waiting) : engine_(engine) {
    engine_.watch_waits(&waiting);
  }
  ~WatchedWaits() { engine_.watch_waits(nullptr); }
  WatchedWaits(const WatchedWaits&) = delete;
  WatchedWaits& operator=(const WatchedWaits&) = delete;

 private:
  stock::StockEngine& engine_;
};

}  // namespace gemmora
