// The stock operations on real files: lookups, appends, rewrites, trailing pieces, failed writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "stock/stock_file_test.h"
#include "stock/stock_state.h"
#include "support/special_files.h"

namespace gemmora::stock {
namespace {

using gemmora::testing::FileSizeLimit;
using testing::codes_in;
using testing::make_record;
using testing::record_at;
using testing::record_bytes;
using testing::records_bytes;

// Drives checkid, appenditem and rewriteitem against a stock file in a fresh folder and compares
// what they report with the bytes left on disk. A typical test puts bytes in place, opens the
// engine in one mode, lets checkid scan into the current record st.a, changes st.a, then appends
// or rewrites it and closes before reading the file back. checkid answers 0 for a code it found
// and 1 otherwise. The tests share st.a and the position of engine.fp between calls, so the lookup
// has to come before the write. Records are 108 bytes long, hence the offsets 108, 216 and 324.
class StockOperations : public testing::StockFileTest {
 protected:
  // Code 103 lies at bytes 216 to 323, with records on both sides that a misplaced write would
  // damage.
  const std::string four_items = records_bytes(
      {{101, "Ring"}, {102, "Chain"}, {103, "Bangle", "Silver", 4, 7, 18, 3}, {104, "Locket"}});
};

TEST_F(StockOperations, EmptyStockFileHoldsNoCode) {
  put_stock("");
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  // Code 7 is already in st.a, so a lookup that compared the current record without reading one
  // would wrongly report it as found.
  st.a = make_record({7, "Before"});
  for (std::int32_t code : {0, 1, -1, 7}) EXPECT_EQ(checkid(st, code), 1) << code;
  EXPECT_EQ(record_bytes(st.a), record_bytes(make_record({7, "Before"})));  // nothing read over it
}

TEST_F(StockOperations, CheckidLeavesTheThirdRecordInTheCurrentRecordAndStandsAfterIt) {
  put_stock(four_items);
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  EXPECT_EQ(checkid(st, 103), 0);
  // The third record starts at 2 * 108 = 216.
  EXPECT_EQ(record_bytes(st.a), four_items.substr(216, kRecordSize));
  EXPECT_EQ(engine.fp.tell(), 324);
}

// The scan reads each record into st.a as it goes, so a miss leaves the fourth one there, from
// byte 324, and the stream has nothing more to read.
TEST_F(StockOperations, CheckidOfAnAbsentCodeLeavesTheLastRecord) {
  put_stock(four_items);
  ASSERT_TRUE(engine.open(OpenMode::read).ok());
  EXPECT_EQ(checkid(st, 999), 1);
  EXPECT_EQ(record_bytes(st.a), four_items.substr(324, kRecordSize));
  EXPECT_FALSE(engine.fp.read(st.a));
}

TEST_F(StockOperations, RewriteitemWritesOverTheRecordJustFoundOnly) {
  put_stock(four_items);
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  // rewriteitem is given no offset: the record it replaces is the one this lookup stopped behind,
  // so nothing may move the stream in between.
  ASSERT_EQ(checkid(st, 103), 0);
  set_field_text(st.a.name, "Anklet");
  st.a.Quantity = 9;
  ASSERT_TRUE(rewriteitem(st).ok());
  // The rewrite covers 216 to 323 and leaves the stream where the lookup had left it.
  EXPECT_EQ(engine.fp.tell(), 324);
  close_stock(st);

  std::string expected = four_items;
  expected.replace(216, kRecordSize, record_bytes(st.a));
  const std::string on_disk = stock_on_disk();
  ASSERT_EQ(on_disk.size(), four_items.size());
  EXPECT_EQ(on_disk.substr(0, 216), four_items.substr(0, 216));
  EXPECT_EQ(on_disk.substr(324), four_items.substr(324));
  EXPECT_EQ(on_disk, expected);
  // The name field starts 24 bytes into the record, so here at 216 + 24 = 240. "Bangle" and
  // "Anklet" are equally long, so no letters of the old name remain behind the NUL.
  EXPECT_EQ(std::string(on_disk.data() + 240, 20),
            std::string("Anklet\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
}

TEST_F(StockOperations, TwoRecordsOfOneCodeCheckidFindsTheFirst) {
  put_stock(records_bytes({{5, "First"}, {6, "Other"}, {5, "Second"}}));
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  EXPECT_EQ(checkid(st, 5), 0);
  EXPECT_EQ(field_text(st.a.name), "First");
  // Position 108 shows that the scan stopped at the first match and did not go on to the one at
  // 216.
  EXPECT_EQ(engine.fp.tell(), 108);
}

TEST_F(StockOperations, ATrailingPieceIsNoRecordAndIsCutOffBeforeAnAppend) {
  // The piece begins like a record of code 300 that a cut-short write left behind.
  const std::string piece = record_bytes(make_record({300, "Cut"})).substr(0, 50);
  put_stock(records_bytes({{1, "Ring"}, {2, "Chain"}}) + piece);

  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  // The piece holds the whole code 300, but with only 50 of 108 bytes it must not match, nor
  // replace "Chain" in st.a.
  EXPECT_EQ(checkid(st, 300), 1);
  EXPECT_EQ(field_text(st.a.name), "Chain");
  st.a.id = 3;
  set_field_text(st.a.name, "Pendant");
  ASSERT_TRUE(appenditem(st).ok());
  // The file was 216 + 50 = 266 bytes long. Ending at 324 means the new record began at 216, on a
  // record boundary, and not behind the piece.
  EXPECT_EQ(engine.fp.tell(), 324);
  EXPECT_EQ(checkid(st, 3), 0);
  EXPECT_EQ(field_text(st.a.name), "Pendant");
  close_stock(st);

  const std::string on_disk = stock_on_disk();
  ASSERT_EQ(on_disk.size(), 3 * kRecordSize);
  EXPECT_EQ(codes_in(on_disk), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(StockOperations, ANewItemTakesTheUnfilledBytesOfTheLastRecordRead) {
  put_stock(records_bytes({{1, "Necklace", "Platinum"}}));
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  // The miss is needed for its side effect: it loads record 1 into st.a, whose leftover bytes then
  // go into the new item.
  ASSERT_EQ(checkid(st, 2), 1);
  st.a.id = 2;
  set_field_text(st.a.name, "Ring");
  set_field_text(st.a.Material, "Gold");
  ASSERT_TRUE(appenditem(st).ok());
  close_stock(st);

  // "Ring" and its NUL cover five bytes of "Necklace" and leave "ace"; "Gold" leaves "num" of
  // "Platinum" in the same way.
  const staff added = record_at(stock_on_disk(), 1);
  EXPECT_EQ(std::string(added.name, kTextField),
            std::string("Ring\0ace\0", 9) + std::string(11, '\0'));
  EXPECT_EQ(std::string(added.Material, kTextField),
            std::string("Gold\0num\0", 9) + std::string(11, '\0'));
  EXPECT_EQ(field_text(added.name), "Ring");
}

TEST_F(StockOperations, TheFirstItemOfANewFileHasZeroBytesWhereNoFormWrites) {
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  // With no record to read, the scan leaves st.a as it was at the start, all zeros, which is what
  // the unfilled bytes below rely on.
  ASSERT_EQ(checkid(st, 1), 1);
  st.a.id = 1;
  set_field_text(st.a.name, "Ring");
  st.a.cat = category_reference(6);
  ASSERT_TRUE(appenditem(st).ok());
  close_stock(st);

  std::string expected(kRecordSize, '\0');
  expected.replace(0, 1, "\x01");
  expected.replace(24, 4, "Ring");
  // The reference 0x0040606B is stored lowest byte first. The explicit length keeps its final
  // zero; without it only three bytes would replace four and the expected record would be 107
  // bytes long.
  expected.replace(80, 4, "\x6b\x60\x40\x00", 4);
  EXPECT_EQ(stock_on_disk(), expected);
}

TEST_F(StockOperations, AFailedAppendIsReportedAndLeavesTheFileAsItWas) {
  const std::string two = records_bytes({{1, "Ring"}, {2, "Chain"}});
  // No room at all, room for part of the record, and room for part of it over a trailing piece
  // (which comes back as it was).
  struct Case {
    const char* what;
    std::string before;
    rlim_t limit;
  };
  // The limits leave 0, 50 and 60 bytes from offset 216, each less than a record. In the last case
  // the file is 246 bytes long, so a partial write from 216 would run over all 30 bytes of the
  // piece.
  const Case cases[] = {{"no room", two, 216},
                        {"part of a record", two, 216 + 50},
                        {"after a trailing piece", two + std::string(30, 'x'), 216 + 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_stock(c.before);
    ASSERT_TRUE(engine.open(OpenMode::append).ok());
    st.a = make_record({3, "Bangle"});
    IoStatus status;
    {
      // The inner block confines the limit to the append, so that closing, checking and the next
      // case's put_stock run without it.
      const FileSizeLimit limit(c.limit);
      status = appenditem(st);
    }
    close_stock(st);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error(), EFBIG);
    EXPECT_EQ(status.describe(), "File too large");
    EXPECT_EQ(stock_on_disk(), c.before);
  }
}

TEST_F(StockOperations, ARewriteCutShortIsReportedAndTheOldRecordStaysWhole) {
  put_stock(four_items);
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  ASSERT_EQ(checkid(st, 103), 0);
  set_field_text(st.a.name, "Changed");
  st.a.Quantity = 77;
  IoStatus status;
  {
    const FileSizeLimit limit(216 + 50);  // the write stops 50 bytes into the record
    status = rewriteitem(st);
  }
  EXPECT_EQ(status.error(), EFBIG);
  // The position is the same as after a successful rewrite, although the write failed.
  EXPECT_EQ(engine.fp.tell(), 324);
  close_stock(st);
  EXPECT_EQ(stock_on_disk(), four_items);
}

TEST_F(StockOperations, ARewriteOnAStreamThatCannotWriteIsReportedAndChangesNothing) {
  put_stock(four_items);
  ASSERT_TRUE(engine.open(OpenMode::read).ok());
  ASSERT_EQ(checkid(st, 102), 0);
  set_field_text(st.a.name, "Changed");
  const IoStatus status = rewriteitem(st);
  EXPECT_FALSE(status.ok());
  // The stream was opened for reading only, so the write fails with EBADF; the position stays
  // behind record 102, at 2 * 108.
  EXPECT_EQ(status.error(), EBADF);
  EXPECT_EQ(engine.fp.tell(), 216);
  close_stock(st);
  EXPECT_EQ(stock_on_disk(), four_items);
}

TEST_F(StockOperations, AScanThatCannotReadTheFileIsToldFromItsEndAndNoWriteFollowsIt) {
  // A regular file whose every read fails: this process's memory, read where nothing is mapped.
  std::filesystem::create_symlink("/proc/self/mem", stock_path());
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  // The answer is the same 1 as for an absent code. Only read_status tells a failed scan from a
  // completed one.
  EXPECT_EQ(checkid(st, 1), 1);
  EXPECT_EQ(engine.fp.read_status().error(), EIO);
  st.a = make_record({1, "Ring"});
  // The append gives back the read error: a scan that broke off cannot show that the code is free.
  EXPECT_EQ(appenditem(st).error(), EIO);
  close_stock(st);
  EXPECT_TRUE(std::filesystem::is_symlink(stock_path()));
  EXPECT_FALSE(std::filesystem::exists(scratch_path()));
}

// Nothing but a regular file, or a link to one, is opened: a FIFO would wait for a writer, a
// device might be read without end. Each is refused at once, in every mode, and left as it is.
TEST_F(StockOperations, WhatIsNotARegularFileIsRefusedInEveryModeAndLeftAsItIs) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path&);
    std::string reason;
    int error;
  };
  const Case cases[] = {
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, "Is a directory",
       EISDIR},
      {"a FIFO", gemmora::testing::make_fifo, "Is a FIFO", EINVAL},
      {"a link to a device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "Is a character device", EINVAL},
      {"a socket", gemmora::testing::make_socket, "Is a socket", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(stock_path());
    // symlink_status does not follow links, so for the device case this is the type of the link
    // itself.
    const auto type = std::filesystem::symlink_status(stock_path()).type();
    for (OpenMode mode : {OpenMode::append, OpenMode::update, OpenMode::read}) {
      const IoStatus opened = engine.open(mode);
      EXPECT_EQ(opened.error(), c.error) << static_cast<int>(mode);
      EXPECT_EQ(opened.describe(), c.reason) << static_cast<int>(mode);
      EXPECT_FALSE(engine.fp.is_open());
      // The removal gives the same reason although no stream is open.
      EXPECT_EQ(testing::remove_after_scan(st, 1).describe(), c.reason);
    }
    EXPECT_EQ(std::filesystem::symlink_status(stock_path()).type(), type);
    EXPECT_FALSE(std::filesystem::exists(scratch_path()));
    // Frees the path for the next case, whose make function creates its own entry there.
    std::filesystem::remove(stock_path());
  }
}

TEST_F(StockOperations, AMissingFileReadsAsEmptyAndOnlyAppendCreatesIt) {
  for (OpenMode mode : {OpenMode::update, OpenMode::read}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The engine reports success for a missing file and acts as an empty stock; the missing file
    // shows only when something is appended.
    ASSERT_TRUE(engine.open(mode).ok());
    EXPECT_TRUE(engine.fp.is_open());
    EXPECT_FALSE(engine.fp.read(st.a));
    EXPECT_EQ(checkid(st, 0), 1);
    st.a = make_record({1, "Ring"});
    const IoStatus status = appenditem(st);
    EXPECT_EQ(status.error(), ENOENT);
    close_stock(st);
    EXPECT_EQ(files_in_folder(), 0u);
  }

  // A fixed umask makes the mode predictable, 0666 without 022 being 0644. It is put back right
  // after the open because it applies to the whole process.
  const mode_t saved = ::umask(022);
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  ::umask(saved);
  close_stock(st);
  struct stat info {};
  ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(StockOperations, OpenModesCreateOrRefuseAMissingFileAsTheirNamesSay) {
  struct Case {
    OpenMode mode;
    int error;  // of open() on a missing file; 0 when it creates one
  };
  for (const Case& c :
       {Case{OpenMode::append, 0}, Case{OpenMode::update, ENOENT}, Case{OpenMode::read, ENOENT}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The append case creates the file, so each case has to start by clearing the path.
    std::filesystem::remove(stock_path());
    // The stream is opened directly, without the engine, which would turn ENOENT into an empty
    // stock.
    RecordStream stream;
    EXPECT_EQ(stream.open(system_files(), stock_path(), c.mode).error(), c.error);
    EXPECT_EQ(std::filesystem::exists(stock_path()), c.error == 0);
  }
}

TEST_F(StockOperations, AScanReadsEveryRecordOfAFileLargerThanItsBuffer) {
  constexpr std::int32_t kRecords = 25'000;  // 2.7 MB: several refills of the read buffer
  std::string bytes;
  for (std::int32_t code = 0; code < kRecords; ++code)
    bytes += record_bytes(make_record({code, "X"}));
  put_stock(bytes + "tail");
  ASSERT_TRUE(engine.open(OpenMode::read).ok());
  std::int32_t expected = 0;
  while (engine.fp.read(st.a)) {
    // Each code equals its record's index, so a record lost or read twice at a refill shows at
    // once.
    ASSERT_EQ(st.a.id, expected);
    ++expected;
  }
  EXPECT_EQ(expected, kRecords);
  // The loop above left the stream at its end, so finding anything here requires the lookup to
  // start again from the first record.
  EXPECT_EQ(checkid(st, kRecords - 1), 0);
  EXPECT_EQ(engine.fp.tell(), static_cast<std::int64_t>(kRecords) * 108);
  EXPECT_EQ(checkid(st, 12'345), 0);  // in the second buffer's worth
  EXPECT_EQ(st.a.id, 12'345);
  EXPECT_EQ(engine.fp.tell(), 12'346 * 108);
  EXPECT_EQ(checkid(st, -1), 1);
  // A miss leaves the last whole record, 24,999; the four bytes of "tail" do not count as one.
  EXPECT_EQ(st.a.id, kRecords - 1);
}

}  // namespace
}  // namespace gemmora::stock
