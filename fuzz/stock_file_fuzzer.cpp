// Arbitrary bytes as "stf.dat", taken through the list, the search by code and by name, the add,
// the edit and the removal, each with a short fixed script of keys. The code searched, edited and
// removed is the first record's, so that the screens find something; the name searched is the
// first record's when it can be typed; the code added is a free one. After each screen the file
// must hold what that screen promises: the readers leave every byte as it was, the add appends one
// record to the old whole records, the edit changes the five fields of one record and nothing
// else, the removal leaves the old whole records without that code's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/program.h"
#include "stock/categories.h"
#include "stock/file/file_engine.h"
#include "stock/staff.h"
#include "support/fixed_clock.h"
#include "support/scripted_device.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace {

using gemmora::Screen;
using gemmora::console::ScriptedDevice;
using gemmora::stock::kRecordSize;
using gemmora::stock::staff;
using gemmora::testing::decode_records;
using gemmora::testing::TempDir;
using gemmora::testing::whole_record_bytes;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// The first record's code, or what the first bytes would make of one.
std::int32_t first_code(std::string_view bytes) {
  std::int32_t code = 0;
  if (!bytes.empty()) std::memcpy(&code, bytes.data(), std::min(sizeof code, bytes.size()));
  return code;
}

// The index of the first whole record of `code`: the one the edit screen changes.
std::optional<std::size_t> first_record_of(const std::vector<staff>& records, std::int32_t code) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].id == code) return i;
  }
  return std::nullopt;
}

// A text the screen must show at (column, row) when it hands over.
struct Shown {
  int column;
  int row;
  std::string_view text;
};

// One screen run on a fresh console over the shop folder; the script must carry it through to
// the screen it hands over to, with no key left over.
class ScreenRun {
 public:
  explicit ScreenRun(const TempDir& dir) : dir_(dir) {}

  ScriptedDevice keys;

  void run(gemmora::ScreenFunction screen, Screen expected_next, const Shown& shown) {
    {
      gemmora::console::Console con(keys, gemmora::testing::fixed_clock);
      gemmora::stock::FileEngine engine(gemmora::stock::system_files(), dir_.path());
      gemmora::Program program{con, gemmora::stock::StockState(engine)};
      try {
        require(screen(program) == expected_next);
      } catch (const gemmora::console::ScriptExhausted&) {
        __builtin_trap();  // the screen waited for a key the script does not hold
      }
      require(keys.keys_left() == 0);
      require(!program.stock.is_open());
      const auto length = static_cast<int>(shown.text.size());
      require(con.screen().text(shown.column, shown.row, length) == shown.text);
    }
    require(!std::filesystem::exists(dir_ / gemmora::stock::kScratchFile));
  }

 private:
  const TempDir& dir_;
};

std::string stock_bytes(const TempDir& dir) {
  return gemmora::testing::read_file(dir / gemmora::stock::kStockFile);
}

void check_list(const TempDir& dir, const std::string& before) {
  ScreenRun list(dir);
  list.keys.press(13);
  list.run(gemmora::viewitem, Screen::main_menu, {15, 20, "Press ENTER to return to main menu"});
  require(stock_bytes(dir) == before);
}

void check_search_by_code(const TempDir& dir, const std::string& before, std::int32_t code) {
  const bool found = first_record_of(decode_records(before), code).has_value();
  ScreenRun search(dir);
  search.keys.press('1').line(std::to_string(code)).press('n');
  search.run(gemmora::searchitem, Screen::main_menu,
             found ? Shown{20, 6, "The Item is available"} : Shown{20, 7, "No Record Found"});
  require(stock_bytes(dir) == before);
}

// The first record's name when the console takes it as one typed word, or a word of our own.
std::string name_to_search(const std::vector<staff>& records) {
  constexpr char kOwnWord[] = "Ring";
  if (records.empty()) return kOwnWord;
  const std::string_view name = gemmora::stock::field_text(records.front().name);
  if (name.empty() || name.size() > gemmora::stock::kMaxText) return kOwnWord;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F) return kOwnWord;  // blanks end a word, control codes are not typed
  }
  return std::string(name);
}

void check_search_by_name(const TempDir& dir, const std::string& before) {
  const std::vector<staff> records = decode_records(before);
  const std::string name = name_to_search(records);
  ScreenRun search(dir);
  search.keys.press('2').line(name);
  int hits = 0;
  for (const staff& record : records) {
    if (gemmora::stock::field_text(record.name) != name) continue;
    search.keys.press(' ');  // each hit waits for a key
    ++hits;
  }
  search.keys.press('n');
  // The question's row tells how many blocks were shown.
  search.run(gemmora::searchitem, Screen::main_menu, {20, 6 * hits + 11, "Try another search?"});
  require(stock_bytes(dir) == before);
}

// A code that no whole record bears, near the first record's.
std::int32_t free_code(const std::vector<staff>& records, std::int32_t near) {
  std::int32_t code = near;
  while (first_record_of(records, code)) code = code == INT32_MAX ? INT32_MIN : code + 1;
  return code;
}

void check_add(const TempDir& dir, const std::string& before, std::int32_t near) {
  const std::int32_t code = free_code(decode_records(before), near);
  ScreenRun add(dir);
  add.keys.line("4").line(std::to_string(code)).line("Added").line("Silver");
  add.keys.line("4").line("0x0C").line("010").press('n');
  add.run(gemmora::additem, Screen::main_menu, {21, 14, "The record is sucessfully saved"});
  const std::string after = stock_bytes(dir);
  // The add cuts a trailing piece off before it appends.
  const std::string kept(whole_record_bytes(before));
  require(after.size() == kept.size() + kRecordSize && after.starts_with(kept));
  const staff added = decode_records(after).back();
  require(added.id == code && added.cat == gemmora::stock::category_reference(4));
  require(gemmora::stock::field_text(added.name) == "Added");
  require(gemmora::stock::field_text(added.Material) == "Silver");
  require(added.Quantity == 4 && added.weight == 12 && added.karat == 8);
}

// What the edit types into the fields, and what the record must then hold.
struct EditedFields {
  static constexpr std::string_view name = "Fuzzed";
  static constexpr std::string_view material = "Brass";
  static constexpr std::string_view quantity = "0x1F";
  static constexpr std::int32_t quantity_value = 31;
  static constexpr std::string_view weight = "017";
  static constexpr std::int32_t weight_value = 15;
  static constexpr std::string_view karat = "-22";
  static constexpr std::int32_t karat_value = -22;
};

// Whether the byte at `offset` of a record may differ after the edit: the typed texts with their
// NULs, and the three numbers; the bytes behind a text's NUL keep what they held.
bool edit_may_change(std::size_t offset) {
  const auto within = [offset](std::size_t first, std::size_t length) {
    return offset >= first && offset < first + length;
  };
  return within(offsetof(staff, name), EditedFields::name.size() + 1) ||
         within(offsetof(staff, Material), EditedFields::material.size() + 1) ||
         within(offsetof(staff, Quantity), 4) || within(offsetof(staff, weight), 4) ||
         within(offsetof(staff, karat), 4);
}

void check_edited_record(const std::string& before, const std::string& after, std::size_t index) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    require(i / kRecordSize == index && edit_may_change(i % kRecordSize));
  }
  const staff edited = decode_records(after)[index];
  require(gemmora::stock::field_text(edited.name) == EditedFields::name);
  require(gemmora::stock::field_text(edited.Material) == EditedFields::material);
  require(edited.Quantity == EditedFields::quantity_value);
  require(edited.weight == EditedFields::weight_value);
  require(edited.karat == EditedFields::karat_value);
}

void check_edit(const TempDir& dir, const std::string& before, std::int32_t code) {
  const std::optional<std::size_t> index = first_record_of(decode_records(before), code);
  ScreenRun edit(dir);
  edit.keys.line(std::to_string(code));
  if (index) {
    edit.keys.line(EditedFields::name).line(EditedFields::material);
    edit.keys.line(EditedFields::quantity).line(EditedFields::weight).line(EditedFields::karat);
  }
  edit.keys.press('n').press(13);
  edit.run(gemmora::edititem, Screen::main_menu,
           index ? Shown{15, 14, "The record is modified"} : Shown{15, 9, "No record found"});
  const std::string after = stock_bytes(dir);
  require(after.size() == before.size());
  if (index) {
    check_edited_record(before, after, *index);
  } else {
    require(after == before);
  }
}

// The old file's whole records, without those of `code`.
std::string whole_records_without(const std::string& bytes, std::int32_t code) {
  std::string kept;
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    if (first_code(std::string_view(bytes).substr(at)) != code) kept.append(bytes, at, kRecordSize);
  }
  return kept;
}

void check_remove(const TempDir& dir, const std::string& before, std::int32_t code) {
  const bool found = first_record_of(decode_records(before), code).has_value();
  ScreenRun remove(dir);
  remove.keys.line(std::to_string(code));
  if (found) remove.keys.press('y');
  remove.keys.press('n');
  remove.run(gemmora::deleteitem, Screen::main_menu,
             found ? Shown{10, 10, "The record is sucessfully deleted"}
                   : Shown{10, 10, "No record is found"});
  // The trailing piece goes with the old file.
  require(stock_bytes(dir) == (found ? whole_records_without(before, code) : before));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  const TempDir dir;
  gemmora::testing::write_file(dir / gemmora::stock::kStockFile, original);
  const std::int32_t code = first_code(original);

  check_list(dir, original);
  check_search_by_code(dir, original, code);
  check_search_by_name(dir, original);
  check_add(dir, original, code);
  check_edit(dir, stock_bytes(dir), code);
  check_remove(dir, stock_bytes(dir), code);
  return 0;
}
