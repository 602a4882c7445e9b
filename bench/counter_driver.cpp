// One counter of the shop, as a process of its own: a run of mixed adds, edits and removals
// through the real screens on a scripted console, over the database engine on a connection of its
// own. Each task is typed as a shop assistant would; its outcome is read off the screen where the
// screen tells it. Prints one line: how many of each outcome, and "errors" for any failure that
// is not one of the refusals several counters at once must meet.
//
//   gemmora_counter_driver CONNINFO SEED TASKS FIRST_CODE CODES
//
// The codes it works on are FIRST_CODE .. FIRST_CODE + CODES - 1, the same for every counter, so
// that the counters meet: a code another one saved first, a record another one changed or
// removed since it was shown.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "screens/program.h"
#include "stock/database/stock_database.h"
#include "stock/engines.h"
#include "support/scripted_device.h"

namespace {

using gemmora::Program;
using gemmora::ScreenFunction;
using gemmora::console::Console;
using gemmora::console::ScriptedDevice;

struct Outcomes {
  long saved = 0, code_held = 0;                                 // adds
  long modified = 0, edit_not_found = 0, edit_refused = 0;       // edits
  long deleted = 0, removal_not_found = 0, removal_refused = 0;  // removals
  long errors = 0;
};

const std::string kMeanwhile = "another counter changed it meanwhile";

bool shows(const Console& con, int column, int row, std::string_view text) {
  return con.screen().text(column, row, static_cast<int>(text.size())) == text;
}

// Runs one screen on a fresh console until its script runs out or it leads on.
void run_task(gemmora::stock::StockEngine& shared, ScreenFunction screen, ScriptedDevice& keys,
              const std::function<void(const Console&)>& judge) {
  Console con(keys, [] { return std::time_t{0}; });
  Program program{con, gemmora::stock::StockState(shared)};
  try {
    (void)screen(program);
  } catch (const gemmora::console::ScriptExhausted&) {
  }
  judge(con);
}

void add(gemmora::stock::StockEngine& shared, std::int32_t code, Outcomes& out) {
  ScriptedDevice keys;
  keys.line("3").line(std::to_string(code)).line("Counter").line("Gold");
  keys.line("1").line("2").line("22").press('n');
  run_task(shared, gemmora::additem, keys, [&](const Console& con) {
    if (shows(con, 21, 14, "The record is sucessfully saved")) {
      ++out.saved;
    } else if (shows(con, 21, 13, "The Item Code already exists")) {
      ++out.code_held;
    } else {
      ++out.errors;
      std::fprintf(stderr, "add %d: %s\n", code, con.screen().row_text(14).c_str());
    }
  });
}

void edit(gemmora::stock::StockEngine& shared, std::int32_t code, int round, Outcomes& out) {
  ScriptedDevice keys;
  keys.line(std::to_string(code)).line("Edited" + std::to_string(round)).line("Silver");
  keys.line("4").line("5").line("18").press('n').press(13);
  run_task(shared, gemmora::edititem, keys, [&](const Console& con) {
    if (shows(con, 15, 14, "The record is modified")) {
      ++out.modified;
    } else if (shows(con, 15, 9, "No record found")) {
      ++out.edit_not_found;
    } else if (shows(con, 15, 14, "The record could not be modified: " + kMeanwhile)) {
      ++out.edit_refused;
    } else {
      ++out.errors;
      std::fprintf(stderr, "edit %d: %s\n", code, con.screen().row_text(14).c_str());
    }
  });
}

void remove(gemmora::stock::StockEngine& shared, std::int32_t code, Outcomes& out) {
  ScriptedDevice keys;
  keys.line(std::to_string(code)).press('y').press('n');
  run_task(shared, gemmora::deleteitem, keys, [&](const Console& con) {
    if (shows(con, 10, 10, "The record is sucessfully deleted")) {
      ++out.deleted;
    } else if (shows(con, 10, 10, "No record is found modify the search")) {
      ++out.removal_not_found;
    } else if (shows(con, 10, 10, "The record could not be deleted: " + kMeanwhile)) {
      ++out.removal_refused;
    } else {
      ++out.errors;
      std::fprintf(stderr, "remove %d: %s\n", code, con.screen().row_text(10).c_str());
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s CONNINFO SEED TASKS FIRST_CODE CODES\n", argv[0]);
    return 2;
  }
  const unsigned seed = static_cast<unsigned>(std::atoi(argv[2]));
  const int tasks = std::atoi(argv[3]);
  const std::int32_t first = std::atoi(argv[4]);
  const std::int32_t codes = std::atoi(argv[5]);
  std::unique_ptr<gemmora::stock::StockEngine> engine;
  const gemmora::stock::StockPlace place{".", std::string(argv[1]), GEMMORA_MODULE};
  if (const auto connected =
          gemmora::stock::open_engine(gemmora::stock::system_files(), place, engine);
      !connected.ok()) {
    std::fprintf(stderr, "connect: %s\n", connected.describe().c_str());
    return 1;
  }
  gemmora::stock::StockEngine& shared = *engine;
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int32_t> code(first, first + codes - 1);
  std::uniform_int_distribution<int> kind(0, 99);
  Outcomes out;
  for (int task = 0; task < tasks; ++task) {
    const int k = kind(random);
    if (k < 40) {
      add(shared, code(random), out);
    } else if (k < 75) {
      edit(shared, code(random), task, out);
    } else {
      remove(shared, code(random), out);
    }
  }
  std::printf(
      "saved=%ld code_held=%ld modified=%ld edit_not_found=%ld edit_refused=%ld deleted=%ld "
      "removal_not_found=%ld removal_refused=%ld errors=%ld\n",
      out.saved, out.code_held, out.modified, out.edit_not_found, out.edit_refused, out.deleted,
      out.removal_not_found, out.removal_refused, out.errors);
  return out.errors == 0 ? 0 : 1;
}
