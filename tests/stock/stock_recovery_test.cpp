// What a start finds after a crash or a power cut, and what the stock layer makes of it: a write
// cut short is put back from its journal, a journal cut short is dropped, a removal's copy that
// never took the stock file's place goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stock/rollback_journal.h"
#include "stock/start_up.h"
#include "stock/stock_file_test.h"
#include "stock/stock_state.h"

namespace gemmora::stock {
namespace {

using testing::make_record;
using testing::record_bytes;
using testing::records_bytes;

class StockRecovery : public testing::StockFileTest {
 protected:
  const std::string three = records_bytes({{101, "Ring"}, {102, "Chain"}, {103, "Locket"}});
  std::filesystem::path journal() const { return journal_of(stock_path()); }
  std::string journal_bytes() const { return gemmora::testing::read_file(journal()); }
  void put_journal(std::string_view bytes) const { gemmora::testing::write_file(journal(), bytes); }
};

struct Interrupted {
  const char* what;
  std::int64_t offset;       // where the write went
  std::int64_t file_length;  // the file's length before it
  std::size_t kept;          // bytes of the old file the journal keeps from `offset`
  std::string on_disk;       // what the cut left in stf.dat
};

// A write that reached the disk whole or in part is undone, whatever part of it is there.
TEST_F(StockRecovery, AWholeJournalPutsTheFileBackAsItWasBeforeTheWrite) {
  const std::string edited = record_bytes(make_record({102, "Bangle", "Silver", 5, 7, 18}));
  const std::string added = record_bytes(make_record({104, "Anklet"}));
  const std::string torn = three.substr(0, 108 + 50) + edited.substr(50) + three.substr(216);
  const std::vector<Interrupted> cases = {
      {"an edit torn in the middle of the record", 108, 324, 108, torn},
      {"an edit that landed whole", 108, 324, 108,
       three.substr(0, 108) + edited + three.substr(216)},
      {"an add whose record is there", 324, 324, 0, three + added},
      {"an add whose first sector is lost", 324, 324, 0,
       three + std::string(50, '\0') + added.substr(50)},
      {"an add over a trailing piece", 324, 329, 5, three + added},
  };
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.file_length > 324 ? three + "piece" : three;
    put_stock(before);
    const std::string kept = before.substr(static_cast<std::size_t>(c.offset), c.kept);
    ASSERT_TRUE(begin_journal(stock_path(), {c.offset, c.file_length, kept}).ok());
    put_stock(c.on_disk);

    ASSERT_TRUE(recover_stock_folder(dir.path()).ok());
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
  }
}

// Its write had not begun: the journal is made durable first. The stock file stays as it is.
TEST_F(StockRecovery, AJournalThatIsNotWholeIsRemovedAndTheFileLeftAsItIs) {
  put_stock(three);
  ASSERT_TRUE(begin_journal(stock_path(), {108, 324, three.substr(108, 108)}).ok());
  const std::string whole = journal_bytes();
  std::string wrong_sum = whole;
  wrong_sum.back() ^= 1;
  std::string wrong_byte = whole;
  wrong_byte[40] ^= 1;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut short in the header", whole.substr(0, 12)},
      {"cut short in the old bytes", whole.substr(0, whole.size() - 30)},
      {"one byte changed", wrong_byte},
      {"a wrong checksum", wrong_sum},
      {"longer than any journal", whole + std::string(600, 'x')},
  };
  const std::string changed = three.substr(0, 108) + std::string(108, 'N') + three.substr(216);
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    put_stock(changed);
    put_journal(bytes);
    ASSERT_TRUE(recover_stock_folder(dir.path()).ok());
    EXPECT_EQ(stock_on_disk(), changed);
    EXPECT_FALSE(std::filesystem::exists(journal()));
  }
}

TEST_F(StockRecovery, StartRemovesARemovalsCopyAndLeavesAFolderInOrderUntouched) {
  put_stock(three);
  gemmora::testing::write_file(temp_path(), three.substr(108));
  ASSERT_TRUE(recover_stock_folder(dir.path()).ok());
  EXPECT_EQ(stock_on_disk(), three);
  EXPECT_EQ(files_in_folder(), 1u);

  ASSERT_TRUE(recover_stock_folder(dir.path()).ok());  // nothing to do, nothing made
  EXPECT_EQ(stock_on_disk(), three);
  EXPECT_EQ(files_in_folder(), 1u);
}

// A journal that a failed write could not remove stands for bytes the file may not hold: the next
// write puts them back before it makes a journal of its own.
TEST_F(StockRecovery, AWriteFirstPutsBackAJournalLeftBehind) {
  put_stock(three);
  ASSERT_TRUE(begin_journal(stock_path(), {0, 324, three.substr(0, 108)}).ok());
  put_stock(std::string(108, 'N') + three.substr(108));  // the first record half-written

  ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
  ASSERT_EQ(checkid(st, 103), 0);
  st.a.Quantity = 9;
  ASSERT_TRUE(rewriteitem(st).ok());
  close_stock(st);
  staff third = make_record({103, "Locket"});
  third.Quantity = 9;
  EXPECT_EQ(stock_on_disk(), three.substr(0, 216) + record_bytes(third));
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

}  // namespace
}  // namespace gemmora::stock
