// Removing the records of one code: the stock file replaced whole, or left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "stock/stock_file_test.h"
#include "stock/stock_state.h"

namespace gemmora::stock {
namespace {

using gemmora::testing::FileSizeLimit;
using testing::codes_in;
using testing::record_bytes;
using testing::records_bytes;

class StockRemoval : public testing::StockFileTest {};

TEST_F(StockRemoval, KeepsEveryOtherRecordInFileOrder) {
  struct Case {
    const char* what;
    std::string before;
    std::int32_t code;
    std::vector<std::int32_t> after;
  };
  const Case cases[] = {
      {"a middle record", records_bytes({{1, "A"}, {2, "B"}, {3, "C"}}), 2, {1, 3}},
      {"both records of a code",
       records_bytes({{7, "A"}, {1, "B"}, {7, "C"}, {2, "D"}}),
       7,
       {1, 2}},
      {"a code no record has", records_bytes({{1, "A"}, {2, "B"}}), 9, {1, 2}},
      {"the only record", records_bytes({{4, "A"}}), 4, {}},
      {"from an empty file", "", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_stock(c.before);
    ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
    ASSERT_TRUE(removecode(st, c.code).ok());

    const std::string on_disk = stock_on_disk();
    EXPECT_EQ(codes_in(on_disk), c.after);
    EXPECT_EQ(on_disk.size(), c.after.size() * kRecordSize);
    for (std::size_t i = 0, kept = 0; i < c.before.size() / kRecordSize; ++i) {
      const std::string record = c.before.substr(i * kRecordSize, kRecordSize);
      if (testing::record_at(c.before, i).id == c.code) continue;
      EXPECT_EQ(on_disk.substr(kept++ * kRecordSize, kRecordSize), record);  // byte for byte
    }
    EXPECT_FALSE(std::filesystem::exists(temp_path()));
    if (!c.before.empty()) {  // the last record read from the old file, a removed one or not
      EXPECT_EQ(record_bytes(st.a), c.before.substr(c.before.size() - kRecordSize));
    }
    // The stream is open on the new file, at its start, for reading and writing.
    EXPECT_EQ(st.fp.tell(), 0);
    if (!c.after.empty()) {
      ASSERT_TRUE(nextitem(st));
      EXPECT_EQ(st.a.id, c.after.front());
      ASSERT_TRUE(rewriteitem(st).ok());
    }
    close_stock(st);
  }
}

TEST_F(StockRemoval, ACodeNoRecordHasLeavesTheSameBytesEvenAfterATrailingPiece) {
  const std::string whole = records_bytes({{1, "A"}, {2, "B"}});
  put_stock(whole + "piece");
  ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
  ASSERT_TRUE(removecode(st, 3).ok());
  close_stock(st);
  EXPECT_EQ(stock_on_disk(), whole);
}

TEST_F(StockRemoval, WhenTheTemporaryFileCannotBeWrittenTheStockFileStaysAsItWas) {
  const std::string before = records_bytes({{1, "A"}, {2, "B"}, {3, "C"}});

  {
    SCOPED_TRACE("test.dat is a directory");
    put_stock(before);
    std::filesystem::create_directory(temp_path());
    ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
    const IoStatus status = removecode(st, 2);
    EXPECT_EQ(status.error(), EISDIR);
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_EQ(checkid(st, 2), 0);  // still open on the old file
    close_stock(st);
    std::filesystem::remove(temp_path());
  }
  {
    SCOPED_TRACE("the disk is full after one record");
    put_stock(before);
    ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
    IoStatus status;
    {
      const FileSizeLimit limit(kRecordSize + 10);
      status = removecode(st, 2);
    }
    EXPECT_EQ(status.error(), EFBIG);
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_FALSE(std::filesystem::exists(temp_path()));
    EXPECT_EQ(checkid(st, 3), 0);
    close_stock(st);
  }
}

TEST_F(StockRemoval, RecordsTheScanDidNotSeeAreNeverLost) {
  const std::string records = records_bytes({{1, "A"}, {2, "B"}});
  {
    SCOPED_TRACE("the stock file appeared after it was opened as missing");
    ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
    put_stock(records);
    EXPECT_EQ(removecode(st, 1).error(), EIO);
    close_stock(st);
    EXPECT_EQ(stock_on_disk(), records);
    EXPECT_FALSE(std::filesystem::exists(temp_path()));
  }
  {
    SCOPED_TRACE("the stream was closed");
    EXPECT_FALSE(removecode(st, 1).ok());
    EXPECT_EQ(stock_on_disk(), records);
  }
}

TEST_F(StockRemoval, ALinkNamedLikeTheTemporaryFileLeadsNoWriteElsewhere) {
  const std::filesystem::path elsewhere = dir / "elsewhere.dat";
  gemmora::testing::write_file(elsewhere, "keep me");
  std::filesystem::create_symlink(elsewhere, temp_path());
  put_stock(records_bytes({{1, "A"}, {2, "B"}}));
  ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
  ASSERT_TRUE(removecode(st, 1).ok());
  close_stock(st);
  EXPECT_EQ(gemmora::testing::read_file(elsewhere), "keep me");
  EXPECT_EQ(codes_in(stock_on_disk()), (std::vector<std::int32_t>{2}));
  EXPECT_FALSE(std::filesystem::is_symlink(stock_path()));
}

TEST_F(StockRemoval, AMissingStockFileHasNothingToRemoveAndIsNotCreated) {
  ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
  EXPECT_TRUE(removecode(st, 1).ok());
  EXPECT_TRUE(st.fp.is_open());
  EXPECT_FALSE(nextitem(st));
  close_stock(st);
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(StockRemoval, TheNewStockFileKeepsThePermissionsOfTheOld) {
  put_stock(records_bytes({{1, "A"}, {2, "B"}}));
  std::filesystem::permissions(
      stock_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(open_stock(st, OpenMode::update).ok());
  ASSERT_TRUE(removecode(st, 1).ok());
  close_stock(st);
  struct stat info {};
  ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace gemmora::stock
