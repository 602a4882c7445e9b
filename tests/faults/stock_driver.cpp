// Runs one task through the real screen on a scripted console, in a given folder, and prints the
// screen as it stood at the end: one line per row, "<row>|<text>". The fault tests run it as a
// child process, with the fault library preloaded or a file-size limit set. When the library
// records, the driver marks in its record the moment the screen shows its success text.
//
//   gemmora_fault_driver <folder> add <code>     category 1, the code, the item below, then "n"
//   gemmora_fault_driver <folder> edit <code>    the code, the five new fields, "n", Enter
//   gemmora_fault_driver <folder> remove <code>  the code, "y", then "n"
//   gemmora_fault_driver <folder> password <new> [<current>]
//                                                the password dialogue: the current password when
//                                                the folder has a setting, the new one twice
//   gemmora_fault_driver <folder> program <args>  the program itself, from its command line (the
//                                                harness starts it in the folder)
//
// Every file call goes through a FaultyFiles set from the environment (support/faulty_files.h):
// the fault to meet, the calls to count and report, the record to keep.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/entry.h"
#include "faults/driver_script.h"
#include "screens/password_dialogue.h"
#include "screens/program.h"
#include "stock/file/file_engine.h"
#include "stock/password_store.h"
#include "support/faulty_files.h"
#include "support/scripted_device.h"

namespace {

using gemmora::Program;
using gemmora::Screen;
using gemmora::ScreenFunction;
using gemmora::console::ScriptedDevice;
using gemmora::testing::FaultyFiles;
namespace script = gemmora::testing::driver_script;

// Tells the record (when one is kept) that the user has now been told.
void mark_success_shown(FaultyFiles& files) {
  files.mark("success-shown");
}

// The scripted keys, watching every screen shown for the screen's success text.
class WatchingDevice : public ScriptedDevice {
 public:
  WatchingDevice(FaultyFiles& files, std::optional<script::OutcomeText> watched)
      : files_(files), watched_(watched) {}

  void show(const gemmora::console::ScreenBuffer& buffer) override {
    ScriptedDevice::show(buffer);
    if (!watched_ || seen_) return;
    const auto& w = *watched_;
    if (buffer.text(w.column, w.row, static_cast<int>(w.success.size())) != w.success) return;
    seen_ = true;
    mark_success_shown(files_);
  }

 private:
  FaultyFiles& files_;
  std::optional<script::OutcomeText> watched_;
  bool seen_ = false;
};

void type_item(ScriptedDevice& keys, const script::Fields& fields) {
  keys.line(fields.name).line(fields.material);
  keys.line(std::to_string(fields.quantity));
  keys.line(std::to_string(fields.weight));
  keys.line(std::to_string(fields.karat));
}

struct StockTask {
  ScreenFunction screen;
  script::OutcomeText outcome;
};

std::optional<StockTask> stock_task(std::string_view task) {
  if (task == "add") return StockTask{gemmora::additem, script::kAddOutcome};
  if (task == "edit") return StockTask{gemmora::edititem, script::kEditOutcome};
  if (task == "remove") return StockTask{gemmora::deleteitem, script::kRemoveOutcome};
  return std::nullopt;
}

// The keys of one stock task.
void script_task(std::string_view task, const std::string& code, ScriptedDevice& keys) {
  if (task == "add") {
    keys.line(std::to_string(script::kAddCategory)).line(code);
    type_item(keys, script::kAdded);
    keys.press('n');
  } else if (task == "edit") {
    keys.line(code);
    type_item(keys, script::kEdited);
    keys.press('n').press(13);
  } else if (task == "remove") {
    keys.line(code).press('y').press('n');
  }
}

void print_screen(const gemmora::console::Console& con) {
  const auto& screen = con.screen();
  for (int r = screen.first_row(); r < screen.end_row(); ++r) {
    std::printf("%d|%s\n", r, screen.row_text(r).c_str());
  }
}

int run_stock_task(FaultyFiles& files, const char* folder, const StockTask& task,
                   std::string_view name, const std::string& code) {
  WatchingDevice keys(files, task.outcome);
  script_task(name, code, keys);
  gemmora::console::Console con(keys, [] { return std::time_t{0}; });
  gemmora::stock::FileEngine engine(files, folder);
  Program program{con, gemmora::stock::StockState(engine)};
  try {
    (void)task.screen(program);
  } catch (const gemmora::console::ScriptExhausted&) {
    // the screen waited for one key more than the task needs: what it shows is what counts
  }
  print_screen(con);
  return 0;
}

int run_password_setting(FaultyFiles& files, const char* folder, const std::string& password,
                         const char* current_password) {
  WatchingDevice keys(files, std::nullopt);
  if (current_password != nullptr) keys.line(current_password);
  keys.line(password).line(password);
  gemmora::console::Console con(keys, [] { return std::time_t{0}; });
  gemmora::LoginFile login(files, folder);
  const auto result = gemmora::password_dialogue(con, login, login.read().current_hash());
  if (result.outcome == gemmora::SettingOutcome::written) mark_success_shown(files);
  con.gotoxy(0, 0);
  con.print(result.message);
  print_screen(con);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const gemmora::stock::StandardStreams streams = gemmora::stock::keep_standard_streams_open();
  const std::string_view name = argc >= 3 ? argv[2] : "";
  FaultyFiles files(gemmora::testing::FaultPlan::from_environment());
  if (name == "program") {
    // argv[2] stands in for the program's own name.
    return gemmora::run_gemmora(argc - 2, argv + 2, files, streams);
  }
  if (name == "password" && (argc == 4 || argc == 5)) {
    return run_password_setting(files, argv[1], argv[3], argc == 5 ? argv[4] : nullptr);
  }
  const auto task = stock_task(name);
  if (argc != 4 || !task) {
    std::fprintf(stderr, "usage: %s <folder> add|edit|remove <code>\n", argv[0]);
    std::fprintf(stderr, "       %s <folder> password <new> [<current>]\n", argv[0]);
    std::fprintf(stderr, "       %s <folder> program <args>\n", argv[0]);
    return 2;
  }
  return run_stock_task(files, argv[1], *task, name, argv[3]);
}
