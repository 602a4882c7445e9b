// Runs one stock task through the real screen on a scripted console, in a given folder, and
// prints the screen as it stood at the end: one line per row, "<row>|<text>". The fault tests run
// it as a child process, with the fault library preloaded or a file-size limit set.
//
//   gemmora_fault_driver <folder> add <code>     category 1, the code, the item below, then "n"
//   gemmora_fault_driver <folder> edit <code>    the code, the five new fields, "n", Enter
//   gemmora_fault_driver <folder> remove <code>  the code, "y", then "n"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "faults/driver_script.h"
#include "screens/program.h"
#include "support/scripted_device.h"

namespace {

using gemmora::Program;
using gemmora::Screen;
using gemmora::ScreenFunction;
using gemmora::console::ScriptedDevice;
namespace script = gemmora::testing::driver_script;

void type_item(ScriptedDevice& keys, const script::Fields& fields) {
  keys.line(fields.name).line(fields.material);
  keys.line(std::to_string(fields.quantity));
  keys.line(std::to_string(fields.weight));
  keys.line(std::to_string(fields.karat));
}

// The keys of one task, and the screen that takes them.
ScreenFunction script_task(std::string_view task, const std::string& code, ScriptedDevice& keys) {
  if (task == "add") {
    keys.line(std::to_string(script::kAddCategory)).line(code);
    type_item(keys, script::kAdded);
    keys.press('n');
    return gemmora::additem;
  }
  if (task == "edit") {
    keys.line(code);
    type_item(keys, script::kEdited);
    keys.press('n').press(13);
    return gemmora::edititem;
  }
  if (task == "remove") {
    keys.line(code).press('y').press('n');
    return gemmora::deleteitem;
  }
  return nullptr;
}

void print_screen(const gemmora::console::Console& con) {
  const auto& screen = con.screen();
  for (int r = screen.first_row(); r < screen.end_row(); ++r) {
    std::printf("%d|%s\n", r, screen.row_text(r).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <folder> add|edit|remove <code>\n", argv[0]);
    return 2;
  }
  ScriptedDevice keys;
  const ScreenFunction screen = script_task(argv[2], argv[3], keys);
  if (screen == nullptr) {
    std::fprintf(stderr, "unknown task: %s\n", argv[2]);
    return 2;
  }
  gemmora::console::Console con(keys, [] { return std::time_t{0}; });
  Program program{con, {}, {}};
  program.stock.folder = argv[1];
  try {
    (void)screen(program);
  } catch (const gemmora::console::ScriptExhausted&) {
    // the screen waited for one key more than the task needs: what it shows is what counts
  }
  print_screen(con);
  return 0;
}
