// The stock put back from a backup while a screen waits, as a shop's owner does it by hand: a
// copy renamed over the stock file, a copy written over it in place, the file emptied (on the
// database: its rows replaced by the backup's). A change is made to the stock as it stands at
// the moment of the change, and only where it still holds what the screen showed; otherwise it
// is refused in the engine's words, nothing written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/screen_test.h"
#include "support/special_files.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

const std::string kFive = numbered_records_bytes(5);         // codes 1 to 5
const std::string kBackup = numbered_records_bytes(3, 100);  // codes 100 to 102
const std::string kOther = numbered_records_bytes(5, 200);   // codes 200 to 204

enum class Restore { renamed_over, written_in_place, emptied };

class ReplacedStock : public OnEachEngine {
 protected:
  // What the database engine says of a record changed meanwhile, and what the file engine says.
  std::string meanwhile() const {
    return on_file() ? "the stock file changed meanwhile" : "another counter changed it meanwhile";
  }

  // The owner puts `bytes` back as the stock. On the file: `cp backup stf.dat.restore && mv
  // stf.dat.restore stf.dat`, `cp backup stf.dat` (the same inode), or `truncate -s 0`; on the
  // database, the rows are replaced by the backup's in one transaction.
  void restore(std::string_view bytes, Restore how) {
    if (!on_file()) {
      database().sql->query("DELETE FROM gemmora.stock");
      if (!bytes.empty()) put_stock(bytes);
      return;
    }
    switch (how) {
      case Restore::renamed_over:
        write_file(dir / "stf.dat.restore", bytes);
        std::filesystem::rename(dir / "stf.dat.restore", stock_path());
        return;
      case Restore::written_in_place:
      case Restore::emptied: {
        const auto before = std::filesystem::status(stock_path());
        write_file(stock_path(), how == Restore::emptied ? std::string_view() : bytes);
        ASSERT_EQ(std::filesystem::status(stock_path()).type(), before.type());
        return;
      }
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, ReplacedStock, ::testing::ValuesIn(kEngines), engine_name);

// On the file, a record's place is its offset: a stock file copied back with the record shown at
// its offset, byte for byte, still holds what the screen relied on. (A database's rows put back
// are new rows, and are refused as above.)
class ReplacedStockFile : public ReplacedStock {};
INSTANTIATE_TEST_SUITE_P(File, ReplacedStockFile, ::testing::Values(Engine::file), engine_name);

// The removal asked "Do you want to delete it?" of code 3; meanwhile the backup came back, which
// holds no code 3: nothing of it is lost.
TEST_P(ReplacedStock, ARemovalOfARecordTheRestoredStockLacksIsRefused) {
  put_stock(kFive);
  keys.line("3");
  keys.then([&] { restore(kBackup, Restore::renamed_over); });
  keys.press('y').press('n');
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(row(10), std::string(10, ' ') + "The record could not be deleted: " + meanwhile())
      << dump();
  EXPECT_EQ(stock_bytes(), kBackup);
  EXPECT_FALSE(std::filesystem::exists(dir / "test.dat"));
}

// The same removal where the stock put back holds code 3 as it was shown, in its place: the
// removal is made in the stock as it now stands.
TEST_P(ReplacedStockFile, ARemovalOfARecordTheRestoredStockHoldsAsShownIsMade) {
  put_stock(kFive);
  const std::string restored = kFive + numbered_records_bytes(1, 6);
  keys.line("3");
  keys.then([&] { restore(restored, Restore::renamed_over); });
  keys.press('y').press('n');
  EXPECT_EQ(run(deleteitem), Screen::main_menu);
  EXPECT_EQ(row(10), std::string(10, ' ') + "The record is sucessfully deleted") << dump();
  EXPECT_EQ(codes_in(stock_bytes()), (std::vector<std::int32_t>{1, 2, 4, 5, 6}));
}

// The add form is filled while the backup comes back: the new item goes into the stock the name
// holds now, beside the restored records.
TEST_P(ReplacedStock, AnAddGoesIntoTheStockAsItNowStands) {
  put_stock(kFive);
  keys.line("1").line("9").line("Anklet").line("Gold").line("1");
  keys.then([&] { restore(kBackup, Restore::renamed_over); });
  keys.line("2").line("18").press('n');
  EXPECT_EQ(run(additem), Screen::main_menu);
  EXPECT_EQ(at(21, 14, 31), "The record is sucessfully saved") << dump();
  EXPECT_EQ(codes_in(stock_bytes()), (std::vector<std::int32_t>{100, 101, 102, 9}));
}

// The restored stock holds the code being added: it is refused as any code the stock holds.
TEST_P(ReplacedStock, AnAddOfACodeTheRestoredStockHoldsIsRefused) {
  put_stock(kFive);
  keys.line("1").line("101").line("Anklet").line("Gold").line("1");
  keys.then([&] { restore(kBackup, Restore::written_in_place); });
  keys.line("2").line("18").press('x');
  EXPECT_EQ(run(additem), Screen::main_menu);
  EXPECT_EQ(at(21, 13, 28), "The Item Code already exists") << dump();
  EXPECT_EQ(stock_bytes(), kBackup);
}

// The edit asks "Enter new name:" for code 3 while another stock is copied over the file (or the
// file is emptied): the record in its place is not the one shown, and stays as it is.
TEST_P(ReplacedStock, AnEditOfARecordNoLongerInItsPlaceIsRefused) {
  put_stock(kFive);
  keys.line("3");
  keys.then([&] { restore(kOther, Restore::written_in_place); });
  keys.line("Bangle").line("Platinum").line("9").line("9").line("9").press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(row(14), std::string(15, ' ') + "The record could not be modified: " + meanwhile())
      << dump();
  EXPECT_EQ(stock_bytes(), kOther);
}

TEST_P(ReplacedStock, AnEditOfARecordInAnEmptiedStockIsRefused) {
  put_stock(kFive);
  keys.line("3");
  keys.then([&] { restore("", Restore::emptied); });
  keys.line("Bangle").line("Platinum").line("9").line("9").line("9").press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(row(14), std::string(15, ' ') + "The record could not be modified: " + meanwhile())
      << dump();
  EXPECT_EQ(stock_bytes(), "");
}

// An edit whose record is still in its place, byte for byte, in a stock copied back, is made.
TEST_P(ReplacedStockFile, AnEditOfARecordStillInItsPlaceIsMade) {
  put_stock(kFive);
  keys.line("3");
  keys.then([&] { restore(kFive + kOther, Restore::renamed_over); });
  keys.line("Bangle").line("Platinum").line("9").line("9").line("9").press('n').press(13);
  EXPECT_EQ(run(edititem), Screen::main_menu);
  EXPECT_EQ(row(14), std::string(15, ' ') + "The record is modified") << dump();
  const std::vector<stock::staff> records = decode_records(stock_bytes());
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(stock::field_text(records[2].name), "Bangle");
  EXPECT_EQ(records[2].id, 3);
  EXPECT_EQ(codes_in(stock_bytes()).back(), 204);
}

// The stock file is swapped for a FIFO while the form waits for the code: the add tells why the
// file the name holds cannot be used, and writes nothing anywhere.
TEST_P(ReplacedStockFile, AnAddToAStockFileThatBecameAFifoTellsWhy) {
  put_stock(kFive);
  keys.line("1");
  keys.then([&] {
    std::filesystem::rename(stock_path(), dir / "stf.dat.old");
    make_fifo(stock_path());
  });
  keys.line("9").line("Anklet").line("Gold").line("1").line("2").line("18").press('x');
  EXPECT_EQ(run(additem), Screen::main_menu);
  EXPECT_EQ(at(21, 14, 40), "The record could not be saved: Is a FIFO") << dump();
  EXPECT_EQ(read_file(dir / "stf.dat.old"), kFive);
  EXPECT_EQ(std::filesystem::symlink_status(stock_path()).type(), std::filesystem::file_type::fifo);
}

}  // namespace
}  // namespace gemmora::testing
