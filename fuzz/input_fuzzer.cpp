// Arbitrary keys into every screen: the first byte picks the screen to start from, the rest is
// cut into chunks that reach the scripted console as raw terminal bytes (through the key table),
// as typed lines, as plain key codes or as extended keys. The screens then run on, one handing
// over to the next, until the keys run out or the main menu closes the program. Every run works
// in a fresh folder that holds a small stock file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "screens/program.h"
#include "stock/file/file_engine.h"
#include "stock/password_store.h"
#include "stock/staff.h"
#include "support/fixed_clock.h"
#include "support/login_setting.h"
#include "support/scripted_device.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace {

using gemmora::Screen;
using gemmora::console::ScriptedDevice;
using gemmora::testing::Item;
using gemmora::testing::TempDir;

constexpr char kPassword[] = "opal";
// Each wrong password costs one slow hash; a few attempts per input keep a run short.
constexpr int kMaxLoginVisits = 3;
constexpr int kScreenChoices = static_cast<int>(Screen::close);  // every screen but the close

// The login setting for every run, hashed once: the hash is deliberately slow.
const std::string& login_hash() {
  static const std::string hash = [] {
    const TempDir dir;
    if (!gemmora::testing::set_password(dir.path(), kPassword)) std::abort();
    const auto stored = gemmora::testing::stored_hash(dir.path());
    if (!stored) std::abort();
    return *stored;
  }();
  return hash;
}

void write_small_stock(const std::filesystem::path& path) {
  gemmora::testing::write_stock(path, {
                                          {101, "Ring", "Gold", 3, 12, 22, 1},
                                          {202, "Hoop", "Silver", 5, 4, 0, 2},
                                          {101, "Band", "Platinum", 1, 9, 18, 3},
                                          {-7, "Locket", "Gold", 2, 6, 14, 4},
                                      });
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A chunk's header byte: the top two bits say how its bytes are delivered, the low six bits
// how many bytes follow.
enum class Delivery { terminal_bytes = 0, typed_line = 1, key_codes = 2, extended_keys = 3 };

void deliver(ScriptedDevice& keys, Delivery how, std::span<const std::uint8_t> chunk) {
  switch (how) {
    case Delivery::terminal_bytes:
      keys.type(as_text(chunk));
      break;
    case Delivery::typed_line:
      keys.line(as_text(chunk));
      break;
    case Delivery::key_codes:
      for (std::uint8_t code : chunk) keys.press(code);
      break;
    case Delivery::extended_keys:
      // The low bit of each byte picks the lead code, the next byte names the key.
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
        keys.press((chunk[i] & 1) != 0 ? 224 : 0, chunk[i + 1]);
      }
      break;
  }
}

void script_keys(ScriptedDevice& keys, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::uint8_t header = bytes.front();
    bytes = bytes.subspan(1);
    const std::size_t length = std::min<std::size_t>(header & 0x3F, bytes.size());
    deliver(keys, static_cast<Delivery>(header >> 6), bytes.first(length));
    bytes = bytes.subspan(length);
  }
}

// What must hold whenever a screen has handed over or given up waiting: no stream left open,
// no temporary file left behind, a stock file of whole records.
void check_files(const gemmora::Program& program, const TempDir& dir) {
  if (program.stock.is_open()) __builtin_trap();
  if (std::filesystem::exists(dir / gemmora::stock::kScratchFile)) __builtin_trap();
  std::error_code error;
  const auto size = std::filesystem::file_size(dir / gemmora::stock::kStockFile, error);
  if (error || size % gemmora::stock::kRecordSize != 0) __builtin_trap();
}

void run_screens_until_keys_run_out(gemmora::Program& program, const TempDir& dir, Screen first) {
  int login_visits = 0;
  try {
    gemmora::run_screens(program, first, [&](Screen next) {
      check_files(program, dir);
      return next != Screen::login || ++login_visits <= kMaxLoginVisits;
    });
  } catch (const gemmora::console::ScriptExhausted&) {
  }
  check_files(program, dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  login_hash();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data, size);
  const auto first = static_cast<Screen>(input.front() % kScreenChoices);

  const TempDir dir;
  write_small_stock(dir / gemmora::stock::kStockFile);
  ScriptedDevice keys;
  script_keys(keys, input.subspan(1));
  gemmora::console::Console con(keys, gemmora::testing::fixed_clock);
  gemmora::stock::FileEngine engine(gemmora::stock::system_files(), dir.path());
  gemmora::testing::write_file(dir / "login.hash", login_hash() + "\n");
  gemmora::Program program{con, gemmora::stock::StockState(engine)};

  run_screens_until_keys_run_out(program, dir, first);
  return 0;
}
