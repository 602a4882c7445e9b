// Several counters at one stock in a database, each a real program: the built program in a tmux
// pane of its own (or as a command), every one with its own session on the server, named after
// its counter. What a race needs is forced: a counter waits at one of its screen's prompts while
// another works, or its write waits on a row lock that a plain SQL session holds, seen waiting in
// pg_stat_activity; nothing is left to timing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database_test_support.h"
#include "stock/staff.h"
#include "support/command_runner.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"
#include "terminal/journey.h"
#include "terminal/tmux_session.h"

namespace gemmora::testing {

// The edit screen's code and its five fields.
std::vector<Answer> edit_form(const std::string& code, const std::string& name,
                              const std::string& material, const std::string& quantity,
                              const std::string& weight, const std::string& karat);

// One counter: the program in a pane of its own, its session on the server named `name`.
class Counter {
  TempDir folder_;  // made before the pane whose shell starts in it

 public:
  Counter(const database::TestDatabase& db, std::string name, int width = 120);

  TmuxSession pane;
  const std::string& name() const { return name_; }
  // The program's command line for this counter's shell.
  std::string program(const std::string& arguments = "") const;

  // From the start of the program to the main menu.
  void log_in(const std::string& password);
  // Waits for each label at its place and types the answer; the last answer is typed without
  // its Enter when `hold_last` is set, so the counter waits there, Enter still to come.
  void answer(const std::vector<Answer>& answers, bool hold_last = false);
  // The Enter the held answer waits for.
  void press_enter() { pane.press("Enter"); }
  // Waits until `text` stands at (column, row).
  void expect(const std::string& text, int column, int row,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void back_at_the_menu() { expect("MAIN MENU", 32, 3); }

 private:
  const database::TestDatabase& db_;
  std::string name_;
};

// The program as a command on the database, in `folder`.
CommandRun run_on_database(const database::TestDatabase& db, const std::filesystem::path& folder,
                           std::vector<std::string> arguments, const std::string& input = "",
                           const std::string& name = "gemmora_command");

// A CSV of the items, as import takes it.
std::string csv_of(const std::vector<stock::staff>& records);

// The stock's items by code and name, read with plain SQL in the stock's order.
std::vector<std::string> items_in(database::SqlSession& sql);

}  // namespace gemmora::testing
