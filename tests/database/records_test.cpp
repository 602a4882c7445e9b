// Every call's main path and its refusals on one counter: what lands in the database, read back
// through the library, with plain SQL and with psql.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "console/cp437.h"
#include "database_test_support.h"
#include "stock/database/readable_text.h"
#include "stock/stock_file_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing::database {
namespace {

using stock::database::CheckReport;
using stock::database::TextField;

// The shared fixture gives each test its own library handle on the stock and a separate SQL
// session on the same database, so that what the library writes can be read back by a path that
// does not go through it.
class Records : public ::testing::Test {
 protected:
  // Order of declaration matters: the two members below are built from the database, and since
  // members are destroyed in reverse, the session and the library's handle go before the database
  // does.
  TestDatabase db;
  std::unique_ptr<StockDatabase> stock = db.open_initialised();
  std::unique_ptr<SqlSession> sql = db.session();

  // Inserts one record per call, so positions follow the order of the vector. A fatal assertion
  // returns from this function alone: after a failed insert the remaining records are not added,
  // and the calling test goes on.
  void insert_all(const std::vector<staff>& records) {
    for (const staff& r : records) ASSERT_TRUE(stock->insert(r).ok());
  }
  // Reads the codes through a scan, so the result shows the stock's own order and not a sorted
  // one.
  std::vector<std::int32_t> codes_in_order() {
    std::vector<std::int32_t> codes;
    for (const StoredRecord& s : scan_all(*stock)) codes.push_back(s.record.id);
    return codes;
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. An
  // empty result therefore yields a blank record instead of reading rows[0] of an empty vector.
  StoredRecord only_record_of(std::int32_t code) {
    std::vector<StoredRecord> rows;
    EXPECT_TRUE(stock->records_of_code(code, rows).ok());
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? StoredRecord{} : rows[0];
  }
};

// Records whose every byte counts: the fixture's two (junk in the unshown fields, the tail of an
// older text behind a NUL, a text of 20 bytes without one, code page 437 bytes, extreme
// integers, a category of no entry), and the extreme codes.
std::vector<staff> odd_records() {
  // The fixture's two records have the codes 1042 and -5. With the three added below the list
  // holds five, in the order 1042, -5, INT32_MIN, INT32_MAX, 0, which the expected rows of other
  // tests rely on.
  std::vector<staff> records = decode_records(hex_fixture("stock_records.hex"));
  records.push_back(make_record({INT32_MIN, "Lowest"}));
  records.push_back(make_record({INT32_MAX, "Highest"}));
  records.push_back(make_record({0, "Zero"}));
  return records;
}

// The same bytes are compared along four paths: the library's file image, an aggregate by position
// in plain SQL, a lookup by code, and the last record. The codes are neither sorted nor all
// positive, so an order by code would not pass for the order added.
TEST_F(Records, KeepEveryByteInTheOrderAdded) {
  const std::vector<staff> records = odd_records();
  ASSERT_EQ(records.size(), 5u);
  insert_all(records);

  std::string expected;
  for (const staff& r : records) expected += record_bytes(r);
  EXPECT_EQ(stock_file_bytes(*stock), expected);
  // The comparison is done in the server on bytea values, so no text encoding can alter the odd
  // bytes on the way. The single row "t" means equal.
  EXPECT_EQ(sql->query("SELECT pg_catalog.string_agg(record, ''::bytea ORDER BY position)"
                       " = $1::bytea FROM gemmora.stock",
                       {hex_bytea(expected)}),
            (Rows{{"t"}}));
  for (const staff& r : records) {
    std::optional<StoredRecord> first;
    ASSERT_TRUE(stock->first_of_code(r.id, first).ok());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(record_bytes(first->record), record_bytes(r));
  }
  std::optional<StoredRecord> last;
  ASSERT_TRUE(stock->last_record(last).ok());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(record_bytes(last->record), record_bytes(records.back()));
}

// Finding nothing is a success with an empty optional, not an error. Callers must test both the
// status and has_value().
TEST_F(Records, AnEmptyStockHasNoneOfAnything) {
  std::optional<StoredRecord> found;
  ASSERT_TRUE(stock->first_of_code(1, found).ok());
  EXPECT_FALSE(found.has_value());
  ASSERT_TRUE(stock->last_record(found).ok());
  EXPECT_FALSE(found.has_value());
  EXPECT_TRUE(records_named(*stock, "Ring").empty());
  EXPECT_TRUE(scan_all(*stock).empty());
  std::optional<std::string> hash;
  ASSERT_TRUE(stock->login_hash(hash).ok());
  EXPECT_FALSE(hash.has_value());
}

TEST_F(Records, PsqlReadsTheReadableColumnsInOrder) {
  insert_all(odd_records());
  // The last argument is the category's number: 6 reads back as "Jewelry Set". In the material,
  // the bytes 82 and B2 are é and ▓ in code page 437, so the row must show "Oré▓".
  staff accented = make_record({3, "", "Or\x82\xb2", 2, 5, 18, 6});
  // Six bytes are the five of the text and the literal's closing NUL, which ends the name in the
  // record.
  std::memcpy(accented.name, "Bagu\x8a", 6);  // "Baguè" in code page 437
  ASSERT_TRUE(stock->insert(accented).ok());

  const PsqlRun run = psql(db,
                           "SELECT code, coalesce(category, '-'), name, material, quantity, "
                           "weight_range, karat FROM gemmora.stock ORDER BY position");
  ASSERT_EQ(run.status, 0) << run.err;
  // In the second row "-" stands for a NULL category. Its name fills all 20 bytes with no NUL and
  // must be neither cut nor run on into the next field. Its integers are the two ends of the
  // 32-bit range.
  EXPECT_EQ(run.out,
            "1042|Pendant|Ring|Gold|3|12|22\n"
            "-5|-|ABCDEFGHIJKLMNOPQRST|Çé▓|-2147483648|2147483647|0\n"
            "-2147483648|Rings|Lowest|Gold|1|10|22\n"
            "2147483647|Rings|Highest|Gold|1|10|22\n"
            "0|Rings|Zero|Gold|1|10|22\n"
            "3|Jewelry Set|Baguè|Or\u00e9\u2593|2|5|18\n");
}

TEST_F(Records, EveryCategoryReferenceReadsAsItsName) {
  // Each number serves both as code and as category, and the records go in one by one, so the
  // order by position is also the order of the numbers in the expected rows.
  for (int number = 1; number <= stock::kCategoryCount; ++number) {
    insert_all({make_record({number, "Item", "Gold", 1, 1, 1, number})});
  }
  Rows expected;
  for (int number = 1; number <= stock::kCategoryCount; ++number) {
    expected.push_back({std::string(stock::category_name_of_number(number))});
  }
  EXPECT_EQ(sql->query("SELECT category FROM gemmora.stock ORDER BY position"), expected);
}

// The search by name goes through the UTF-8 column; that it stands for the bytes one to one is
// what lets it.
TEST(ReadableText, EveryByteButNulHasAGlyphOfItsOwn) {
  // Two properties are needed. The set's insert reports a repeat, so no two bytes may share a
  // glyph, and converting back must give the same byte. If either failed, a search on the
  // converted text could match a different name or miss the right one. NUL is left out because it
  // ends a text.
  std::set<std::string> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_TRUE(seen.insert(stock::database::cp437_as_utf8(one)).second) << byte;
    EXPECT_EQ(console::utf8_to_cp437(stock::database::cp437_as_utf8(one)), one) << byte;
  }
}

// Code 7 is held and the new record differs from it in name, so the refusal depends on the code
// alone. Comparing the whole file image before and after shows that the held record was not
// overwritten either.
TEST_F(Records, AnInsertOfAHeldCodeIsRefusedAndWritesNothing) {
  insert_all({make_record({7, "Ring"}), make_record({8, "Chain"})});
  const std::string before = stock_file_bytes(*stock);
  const IoStatus again = stock->insert(make_record({7, "Other"}));
  EXPECT_EQ(again.reason(), stock::Reason::code_held);
  EXPECT_EQ(stock_file_bytes(*stock), before);
  // The constraint, not the library, holds it: plain SQL is refused the same way.
  EXPECT_EQ(sql->failure("INSERT INTO gemmora.stock (record, name, material)"
                         " VALUES ($1::bytea, 'Other', 'Gold')",
                         {hex_bytea(record_bytes(make_record({8, "Other"})))}),
            "23505");
}

// One record is a byte too long and the other is cut to its first 84 bytes. Both go in by plain
// SQL, so it is the table itself that must turn them away. The final count of 0 shows that neither
// left a row.
TEST_F(Records, TheStoreRefusesARecordOfAnotherLength) {
  const std::string one_byte_more = hex_bytea(record_bytes(make_record({1, "A"})) + "x");
  const std::string short_one = hex_bytea(record_bytes(make_record({1, "A"})).substr(0, 84));
  for (const std::string& record : {one_byte_more, short_one}) {
    EXPECT_FALSE(sql->failure("INSERT INTO gemmora.stock (record, name, material)"
                              " VALUES ($1::bytea, 'x', 'y')",
                              {record})
                     .empty());
  }
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.stock"), "0");
}

// An update takes the record as it was shown and the record as it should be. Here nobody else has
// touched the row, so the edit goes through, and the changed record must still come first in the
// file image, at its old position.
TEST_F(Records, AnEditKeepsTheRecordsPlaceAndItsUnshownBytes) {
  const std::vector<staff> records = odd_records();
  insert_all(records);
  const StoredRecord shown = only_record_of(1042);
  staff changed = shown.record;
  // Setting a field's text leaves the bytes behind the new NUL alone. They belong to the record
  // and must survive the edit.
  stock::set_field_text(changed.name, "Band");
  changed.Quantity = 9;

  const IoStatus edited = stock->update(shown, changed);
  ASSERT_TRUE(edited.ok()) << edited.describe();
  std::string expected = record_bytes(changed);
  for (std::size_t i = 1; i < records.size(); ++i) expected += record_bytes(records[i]);
  EXPECT_EQ(stock_file_bytes(*stock), expected);
  // Reading the record again shows that the row was changed in place. A delete followed by an
  // insert would have given it a new position.
  EXPECT_EQ(only_record_of(1042).position, shown.position);
  // "Band" over "Ring", the old tail behind the NUL kept.
  EXPECT_EQ(sql->query("SELECT name, quantity, encode(substring(record, 25, 20), 'hex')"
                       " FROM gemmora.stock WHERE code = 1042"),
            (Rows{{"Band", "9", "42616e6400616365000000000000000000000000"}}));
}

// One way for a shown record to go stale. The name becomes part of the test's name, so it must be
// made of letters, digits or underscores.
struct StaleEdit {
  const char* name;
  const char* meanwhile;  // what another counter did since the record was shown
};

class RecordsStaleEdit : public Records, public ::testing::WithParamInterface<StaleEdit> {};

// The order is the point: the record is read, another session changes the row, and then the edit
// is tried with the outdated copy. The refusal must be told apart from other failures by its
// reason, and its message must mention the other counter.
TEST_P(RecordsStaleEdit, IsRefusedAndWritesNothing) {
  insert_all({make_record({7, "Ring"}), make_record({8, "Chain"})});
  const StoredRecord shown = only_record_of(7);
  sql->query(GetParam().meanwhile);
  // Taken after the other session's change, so the comparison at the end shows that this change
  // stands and that the refused edit added nothing to it.
  const std::string before = stock_file_bytes(*stock);

  staff changed = shown.record;
  stock::set_field_text(changed.name, "Band");
  const IoStatus edited = stock->update(shown, changed);
  EXPECT_EQ(edited.reason(), stock::Reason::changed_meanwhile);
  EXPECT_NE(edited.describe().find("another counter"), std::string::npos) << edited.describe();
  EXPECT_EQ(stock_file_bytes(*stock), before);
}

// "Changed" replaces a single byte, the 65th counting from 1, and leaves the code as it was. The
// edit must therefore notice a difference in the record's bytes, not just a missing row as in
// "Removed".
INSTANTIATE_TEST_SUITE_P(
    Meanwhile, RecordsStaleEdit,
    ::testing::Values(
        StaleEdit{"Changed",
                  "UPDATE gemmora.stock SET record = overlay(record placing '\\x05'::bytea "
                  "from 65 for 1) WHERE code = 7"},
        StaleEdit{"Removed", "DELETE FROM gemmora.stock WHERE code = 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shown record is still current, so the change from 7 to 9 is the one ground for refusal. It
// is reported as the error number EINVAL and not as one of the stock's own reasons.
TEST_F(Records, AnEditThatChangesTheCodeIsRefused) {
  insert_all({make_record({7, "Ring"})});
  const StoredRecord shown = only_record_of(7);
  const std::string before = stock_file_bytes(*stock);
  EXPECT_EQ(stock->update(shown, make_record({9, "Ring"})).error(), EINVAL);
  EXPECT_EQ(stock_file_bytes(*stock), before);
}

// A removal takes the records that were shown for the code, as an edit does. Code 2 added again
// afterwards must come last, giving 1, 3, 4, 2: the gap it left in the order is not filled.
TEST_F(Records, ARemovalTakesEveryRecordOfTheCodeAndKeepsTheOrderOfTheRest) {
  insert_all(
      {make_record({1, "A"}), make_record({2, "B"}), make_record({3, "C"}), make_record({4, "D"})});
  std::vector<StoredRecord> shown;
  ASSERT_TRUE(stock->records_of_code(2, shown).ok());
  const IoStatus removed = stock->remove_code(2, shown);
  ASSERT_TRUE(removed.ok()) << removed.describe();
  EXPECT_EQ(codes_in_order(), (std::vector<std::int32_t>{1, 3, 4}));
  ASSERT_TRUE(stock->insert(make_record({2, "B again"})).ok());
  EXPECT_EQ(codes_in_order(), (std::vector<std::int32_t>{1, 3, 4, 2}));
}

// An empty list of shown records agrees with a stock that holds none of the code, so the call
// succeeds with nothing to do.
TEST_F(Records, ARemovalOfACodeNoRecordHasChangesNothing) {
  insert_all({make_record({1, "A"})});
  const std::string before = stock_file_bytes(*stock);
  EXPECT_TRUE(stock->remove_code(5, {}).ok());
  EXPECT_EQ(stock_file_bytes(*stock), before);
}

// The name labels the test and is also compared in its body, where one case needs different
// preparation. Renaming that case in one place alone would change what it tests.
struct StaleRemoval {
  const char* name;
  const char* meanwhile;
};

class RecordsStaleRemoval : public Records, public ::testing::WithParamInterface<StaleRemoval> {};

// The caller's list must match what the stock holds for the code at the moment of removal. Each
// case breaks that match differently, and the record of code 1 is there to show that nothing else
// goes either.
TEST_P(RecordsStaleRemoval, IsRefusedAndRemovesNothing) {
  insert_all({make_record({1, "A"}), make_record({2, "B"})});
  std::vector<StoredRecord> shown;
  ASSERT_TRUE(stock->records_of_code(2, shown).ok());
  // Emptying the list stands in for a record that was added after the caller had looked and found
  // none. That is why this case's SQL is a harmless SELECT 1.
  if (std::string_view(GetParam().name) == "NoneShownButOneAdded") shown.clear();
  sql->query(GetParam().meanwhile);
  const std::string before = stock_file_bytes(*stock);
  EXPECT_EQ(stock->remove_code(2, shown).reason(), stock::Reason::changed_meanwhile);
  EXPECT_EQ(stock_file_bytes(*stock), before);
}

// In "RemovedAndAddedAgain" the new row has the same bytes as the old one, and only its position
// differs. Comparing bytes alone would miss it, so the position has to count as well. The insert
// draws on the rows the delete returns, so the code is free by the time it is used again.
INSTANTIATE_TEST_SUITE_P(
    Meanwhile, RecordsStaleRemoval,
    ::testing::Values(
        StaleRemoval{"Edited",
                     "UPDATE gemmora.stock SET record = overlay(record placing '\\x05'::bytea "
                     "from 65 for 1) WHERE code = 2"},
        StaleRemoval{"RemovedAndAddedAgain",
                     "WITH old AS (DELETE FROM gemmora.stock WHERE code = 2 RETURNING record)"
                     " INSERT INTO gemmora.stock (record, name, material)"
                     " SELECT record, 'B', 'Gold' FROM old"},
        StaleRemoval{"NoneShownButOneAdded", "SELECT 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name matches whole, by exact bytes and with case respected: "Ring" finds codes 1 and 4 but
// neither "Rings" nor "ring". The matches come in the order added.
TEST_F(Records, TheSearchByNameComparesTheTextBeforeItsNul) {
  staff necklace_then_ring = make_record({1, "Necklace"});
  stock::set_field_text(necklace_then_ring.name, "Ring");      // "Ring\0ace..."
  staff long_name = make_record({2, "ABCDEFGHIJKLMNOPQRST"});  // 20 bytes, no NUL
  insert_all({necklace_then_ring, make_record({3, "Rings"}), long_name, make_record({4, "Ring"}),
              make_record({5, "ring"})});

  struct Search {
    std::string name;
    std::vector<std::int32_t> codes;
  };
  // "Necklace" finds nothing because the new text overwrote it. The first 19 letters of the
  // 20-byte name are no match for the whole. The text with a NUL inside needs its length of 8
  // given, or the string would stop at "Ring", and it must not match record 1 although that record
  // begins with the same bytes.
  for (const Search& s : std::vector<Search>{{"Ring", {1, 4}},
                                             {"Necklace", {}},
                                             {"ABCDEFGHIJKLMNOPQRST", {2}},
                                             {"ABCDEFGHIJKLMNOPQRS", {}},
                                             {std::string("Ring\0ace", 8), {}},
                                             {"", {}}}) {
    std::vector<std::int32_t> codes;
    for (const StoredRecord& r : records_named(*stock, s.name)) codes.push_back(r.record.id);
    EXPECT_EQ(codes, s.codes) << s.name;
  }
}

TEST_F(Records, CodesGivesEveryCodeHeld) {
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(stock->begin_import(import).ok());
  std::set<std::int32_t> expected;
  // Steps of 3 from -10000 to 19997 give 10000 codes, negative ones among them, enough to need
  // more than one batch.
  for (std::int32_t code = -10000; code < 20000; code += 3) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
    expected.insert(code);
  }
  ASSERT_TRUE(import->commit().ok());
  import.reset();
  // A multiset keeps repeats, so a code handed out twice across two batches fails the comparison,
  // as a missing one does. The order of the codes is not checked.
  std::multiset<std::int32_t> codes;
  std::size_t batches = 0;
  ASSERT_TRUE(stock
                  ->codes([&](std::span<const std::int32_t> batch) {
                    ++batches;
                    codes.insert(batch.begin(), batch.end());
                  })
                  .ok());
  EXPECT_EQ(codes, std::multiset<std::int32_t>(expected.begin(), expected.end()));
  EXPECT_GT(batches, 1u);
}

TEST_F(Records, AScanHandsOutBatchesOfBoundedSizeInOrder) {
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(stock->begin_import(import).ok());
  for (std::int32_t code = 0; code < 20000; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  ASSERT_TRUE(import->commit().ok());
  import.reset();
  // With 20000 records and at most 8192 in a batch, at least three batches are needed. The
  // counters live outside the callback, so the order is also checked across the borders between
  // batches.
  std::size_t largest = 0;
  std::int32_t next = 0;
  std::int64_t last_position = 0;
  ASSERT_TRUE(stock
                  ->scan([&](std::span<const StoredRecord> batch) {
                    largest = std::max(largest, batch.size());
                    for (const StoredRecord& s : batch) {
                      // Comparing with a running counter catches a gap, a repeat and a wrong order
                      // at once. The total after the scan catches an early end.
                      EXPECT_EQ(s.record.id, next++);
                      EXPECT_GT(s.position, last_position);
                      last_position = s.position;
                    }
                  })
                  .ok());
  EXPECT_EQ(next, 20000);
  EXPECT_LE(largest, 8192u);
}

// The stock is not empty beforehand, so the imported records must come after the one already there
// and in the order they were added.
TEST_F(Records, AnImportCommitsEveryRecordAtTheEndOfTheOrder) {
  insert_all({make_record({1, "First"})});
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(stock->begin_import(import).ok());
  const std::vector<staff> records = odd_records();
  for (const staff& r : records) ASSERT_TRUE(import->add(r).ok());
  // The count covers the import's own records and leaves out the one the stock already held.
  EXPECT_EQ(import->added(), 5);
  const IoStatus committed = import->commit();
  ASSERT_TRUE(committed.ok()) << committed.describe();
  import.reset();

  std::string expected = record_bytes(make_record({1, "First"}));
  for (const staff& r : records) expected += record_bytes(r);
  EXPECT_EQ(stock_file_bytes(*stock), expected);
  // The readable columns must be filled by an import just as by an insert. This record has a
  // 20-byte name without a NUL and a material in code page 437, so a shortcut in either conversion
  // would show.
  EXPECT_EQ(sql->query("SELECT name, material FROM gemmora.stock WHERE code = -5"),
            (Rows{{"ABCDEFGHIJKLMNOPQRST", "Çé▓"}}));
}

TEST_F(Records, AStockFileMovedInAndOutIsTheSameBytes) {
  std::string file;
  for (const staff& r : odd_records()) file += record_bytes(r);
  file += numbered_records_bytes(3000, 5000);

  // A fatal assertion inside a helper ends the helper and not the test. The wrapper ends the test
  // too, before the comparison reports a second, misleading failure.
  ASSERT_NO_FATAL_FAILURE(import_records(*stock, file));
  EXPECT_EQ(stock_file_bytes(*stock), file);
}

// The codes are added after 5000 good ones. At least one of them must clash, either with code 7 in
// the stock or with another code of the list.
struct RefusedImport {
  const char* name;
  std::vector<std::int32_t> codes;
};

class RecordsRefusedImport : public Records, public ::testing::WithParamInterface<RefusedImport> {};

// Adding a clashing record succeeds, and the refusal comes at the commit. Callers must therefore
// not take a successful add as a sign that the code is free. The 5000 good records must vanish
// along with the clashing one.
TEST_P(RecordsRefusedImport, ImportsNothing) {
  insert_all({make_record({7, "Ring"})});
  const std::string before = stock_file_bytes(*stock);
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(stock->begin_import(import).ok());
  for (std::int32_t code = 100; code < 5100; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  for (std::int32_t code : GetParam().codes) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  const IoStatus committed = import->commit();
  EXPECT_EQ(committed.reason(), stock::Reason::code_held);
  EXPECT_NE(committed.describe().find("nothing was imported"), std::string::npos);
  import.reset();
  EXPECT_EQ(stock_file_bytes(*stock), before);
  // The connection is fit for the next call.
  EXPECT_TRUE(stock->insert(make_record({8, "Chain"})).ok());
}

INSTANTIATE_TEST_SUITE_P(Codes, RecordsRefusedImport,
                         ::testing::Values(RefusedImport{"HeldAlready", {7}},
                                           RefusedImport{"TwiceInTheImport", {6000, 6000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An import that fills an empty stock makes the stock's indexes afresh at its commit: the
// stock is then as init made it, and a code the import holds twice is refused there, leaving
// the stock empty and as it was.
struct EmptyStockFill {
  const char* name;
  std::vector<std::int32_t> codes;
  stock::Reason outcome;
};

// GoogleTest finds this function by its name and the argument's type when it prints a parameter.
// Without it a failure would show the struct's raw bytes.
void PrintTo(const EmptyStockFill& fill, std::ostream* out) {
  *out << fill.name;
}

class RecordsFillAnEmptyStock : public Records,
                                public ::testing::WithParamInterface<EmptyStockFill> {};

// Index and constraint definitions are read before the import and compared after it, whether it
// succeeded or not. The convalidated column is included because a constraint can be restored in
// PostgreSQL without its existing rows having been checked.
TEST_P(RecordsFillAnEmptyStock, LeavesTheStockAsInitMadeIt) {
  const std::string schema_query =
      "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'gemmora' ORDER BY 1";
  const Rows indexes = sql->query(schema_query);
  const Rows constraints = sql->query(
      "SELECT conname, pg_get_constraintdef(oid), convalidated FROM pg_constraint"
      " WHERE conrelid = 'gemmora.stock'::regclass ORDER BY 1");
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(stock->begin_import(import).ok());
  std::string added;
  for (std::int32_t code : GetParam().codes) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
    added += record_bytes(numbered_record(code));
  }
  const IoStatus committed = import->commit();
  EXPECT_EQ(committed.reason(), GetParam().outcome) << committed.describe();
  import.reset();

  const bool imported = GetParam().outcome == stock::Reason::none;
  // This comparison has to come before the insert further down, which adds a record of its own
  // when the import was refused.
  EXPECT_EQ(stock_file_bytes(*stock), imported ? added : "");
  EXPECT_EQ(sql->query(schema_query), indexes);
  EXPECT_EQ(sql->query("SELECT conname, pg_get_constraintdef(oid), convalidated FROM"
                       " pg_constraint WHERE conrelid = 'gemmora.stock'::regclass ORDER BY 1"),
            constraints);
  EXPECT_TRUE(stock->check_schema().ok());
  // The code's constraint is in force again, and names the clash a held code.
  EXPECT_EQ(stock->insert(numbered_record(GetParam().codes.front())).reason(),
            imported ? stock::Reason::code_held : stock::Reason::none);
  stock::database::CheckReport report;
  ASSERT_TRUE(stock->check(report).ok());
  EXPECT_EQ(report.records, imported ? static_cast<std::int64_t>(GetParam().codes.size()) : 1);
  EXPECT_EQ(report.held_twice_total, 0);
}

// Gives the 5000 codes from 100 to 5099 followed by the extra ones. With {100} as the extra, the
// first and the last record clash with 5000 places between them, whereas {6000, 6000} puts the
// pair side by side.
std::vector<std::int32_t> codes_then(std::vector<std::int32_t> more) {
  std::vector<std::int32_t> codes;
  for (std::int32_t code = 100; code < 5100; ++code) codes.push_back(code);
  codes.insert(codes.end(), more.begin(), more.end());
  return codes;
}

INSTANTIATE_TEST_SUITE_P(Codes, RecordsFillAnEmptyStock,
                         ::testing::Values(EmptyStockFill{"EachOnce", codes_then({}),
                                                          stock::Reason::none},
                                           EmptyStockFill{"OneTwice", codes_then({6000, 6000}),
                                                          stock::Reason::code_held},
                                           EmptyStockFill{"OneTwiceFarApart", codes_then({100}),
                                                          stock::Reason::code_held}),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaving the inner block destroys the import without a commit, and that alone must undo its 5000
// records and free the connection.
TEST_F(Records, AnImportLeftUncommittedLeavesNothingAndTheConnectionWorks) {
  insert_all({make_record({7, "Ring"})});
  const std::string before = stock_file_bytes(*stock);
  {
    std::unique_ptr<StockDatabase::Import> import;
    ASSERT_TRUE(stock->begin_import(import).ok());
    for (std::int32_t code = 100; code < 5100; ++code) {
      ASSERT_TRUE(import->add(numbered_record(code)).ok());
    }
    // While it is open, the connection is the import's.
    EXPECT_EQ(stock->insert(make_record({8, "Chain"})).reason(), stock::Reason::import_under_way);
    std::unique_ptr<StockDatabase::Import> second;
    EXPECT_EQ(stock->begin_import(second).reason(), stock::Reason::import_under_way);
  }
  EXPECT_EQ(stock_file_bytes(*stock), before);
  EXPECT_TRUE(stock->insert(make_record({8, "Chain"})).ok());
  // A transaction left open would hold its locks and get in the way of other counters. The
  // server's own list of sessions shows whether one of this database was left idle inside a
  // transaction.
  EXPECT_EQ(sql->value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                       " AND state LIKE 'idle in transaction%'"),
            "0");
}

// The stock ends up with five records: 1 is fine, 2 has an unknown category, 3 has a name without
// an end, 4 has both texts without an end and an unknown category, and 5 is a copy of the first.
// Record numbers in the report count places from 1.
TEST_F(Records, CheckReportsWhatIsUnsound) {
  staff no_category = make_record({2, "Ring"});
  no_category.cat = 0x00406021;
  const staff long_name = make_record({3, "ABCDEFGHIJKLMNOPQRST"});
  staff long_both = make_record({4, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"});
  long_both.cat = 0;
  insert_all({make_record({1, "Fine"}), no_category, long_name, long_both});
  // Two records of one code cannot be made through Gemmora; without the constraint they can.
  sql->query("ALTER TABLE gemmora.stock DROP CONSTRAINT stock_code_is_unique");
  sql->query(
      "INSERT INTO gemmora.stock (record, name, material) SELECT record, name, material"
      " FROM gemmora.stock WHERE code = 1");

  CheckReport report;
  const IoStatus checked = stock->check(report);
  ASSERT_TRUE(checked.ok()) << checked.describe();
  EXPECT_EQ(report.records, 5);
  ASSERT_EQ(report.held_twice_total, 1);
  EXPECT_EQ(report.held_twice[0].code, 1);
  EXPECT_EQ(report.held_twice[0].records, 2);
  ASSERT_EQ(report.unknown_category_total, 2);
  EXPECT_EQ(report.unknown_category[0].record_number, 2);
  EXPECT_EQ(report.unknown_category[0].stored.record.cat, 0x00406021u);
  EXPECT_EQ(report.unknown_category[1].record_number, 4);
  // Counted by field and not by record: the name of record 3, then the name and the material of
  // record 4, make three. The name comes before the material within a record.
  ASSERT_EQ(report.without_end_total, 3);
  EXPECT_EQ(report.without_end[0].record_number, 3);
  EXPECT_EQ(report.without_end[0].field, TextField::name);
  EXPECT_EQ(report.without_end[1].record_number, 4);
  EXPECT_EQ(report.without_end[1].field, TextField::name);
  EXPECT_EQ(report.without_end[2].field, TextField::material);

  CheckReport first_only;
  // The second argument limits how many findings of each kind are listed, while the totals still
  // count them all: one of 2 unknown categories and one of 3 texts without an end.
  ASSERT_TRUE(stock->check(first_only, 1).ok());
  EXPECT_EQ(first_only.unknown_category.size(), 1u);
  EXPECT_EQ(first_only.unknown_category_total, 2);
  EXPECT_EQ(first_only.without_end.size(), 1u);
  EXPECT_EQ(first_only.without_end_total, 3);
}

TEST_F(Records, CheckOnASoundStockFindsNothing) {
  insert_all({make_record({1, "Ring"}), make_record({2, "Chain", "Silver", 1, 1, 1, 6})});
  CheckReport report;
  ASSERT_TRUE(stock->check(report).ok());
  EXPECT_EQ(report.records, 2);
  EXPECT_EQ(report.held_twice_total + report.unknown_category_total + report.without_end_total, 0);
}

// The server reads a record's category and texts from its bytes (the readable columns, check's
// query) as the program reads them: a reference one step either side of each of the six names
// none, nor does one far off, and a text whose one NUL is at any of its 20 places ends.
TEST_F(Records, CheckReadsCategoriesAndTextEndsAsTheProgramDoes) {
  // Codes are the place in the list plus 1, so a code in the report leads straight to the record
  // that caused it. The six categories give 18 records, the far references 4 and the text ends 21,
  // which makes 43.
  std::vector<staff> records;
  Rows categories;  // as psql shows them, "-" for none
  std::set<std::int32_t> unknown;
  // Keeps three things in step: the record, the category the server should show for it, and
  // whether the check should report it. An empty name means that the reference names no category.
  const auto add = [&](std::uint32_t reference, std::string_view name) {
    staff r = make_record({static_cast<std::int32_t>(records.size()) + 1, "Ring"});
    r.cat = reference;
    records.push_back(r);
    categories.push_back({name.empty() ? "-" : std::string(name)});
    if (name.empty()) unknown.insert(r.id);
  };
  for (int n = 1; n <= stock::kCategoryCount; ++n) {
    const std::uint32_t reference = stock::category_reference(n);
    add(reference - 1, "");
    add(reference, stock::category_name_of_number(n));
    add(reference + 1, "");
  }
  // The last two have the top bit set, so they would turn negative if either side read the
  // reference as a signed number.
  for (const std::uint32_t far : {0u, 0x00406020u + 15 * 6, 0x80406020u, 0xFFFFFFFFu}) add(far, "");
  std::set<std::int32_t> endless;
  // The bound is included on purpose. Places 0 to 19 each get the one NUL, and the last round
  // leaves the field full of N, so its code is the one expected without an end. Place 0 is an
  // empty text, which still counts as ended.
  for (std::size_t at = 0; at <= stock::kTextField; ++at) {
    staff r = make_record({static_cast<std::int32_t>(records.size()) + 1, "", "Gold"});
    std::memset(r.name, 'N', stock::kTextField);
    if (at < stock::kTextField) {
      r.name[at] = '\0';
    } else {
      endless.insert(r.id);
    }
    records.push_back(r);
    categories.push_back({"Rings"});
  }
  insert_all(records);
  EXPECT_EQ(sql->query("SELECT coalesce(category, '-') FROM gemmora.stock ORDER BY position"),
            categories);

  CheckReport report;
  // The limit is the number of records, so neither list can be cut short and the sets can be
  // compared whole.
  ASSERT_TRUE(stock->check(report, records.size()).ok());
  std::set<std::int32_t> found_unknown, found_endless;
  for (const auto& u : report.unknown_category) found_unknown.insert(u.stored.record.id);
  for (const auto& w : report.without_end) found_endless.insert(w.stored.record.id);
  EXPECT_EQ(found_unknown, unknown);
  EXPECT_EQ(found_endless, endless);
}

// A name that many items share comes in runs as the server sends them: the search holds one run
// at most, whatever the stock.
TEST_F(Records, ASearchByAManySharedNameComesInBoundedBatches) {
  std::string rings;
  for (std::int32_t code = 1; code <= 20000; ++code) {
    rings += record_bytes(make_record({code, "Ring"}));
  }
  import_records(*stock, rings);
  std::vector<std::size_t> batches;
  std::int32_t expected_code = 1;
  ASSERT_TRUE(stock
                  ->records_named("Ring",
                                  [&](std::span<const StoredRecord> batch) {
                                    batches.push_back(batch.size());
                                    for (const StoredRecord& r : batch) {
                                      EXPECT_EQ(r.record.id, expected_code++);
                                    }
                                  })
                  .ok());
  EXPECT_EQ(expected_code, 20001);
  ASSERT_GT(batches.size(), 2u);
  EXPECT_LE(*std::max_element(batches.begin(), batches.end()), 256u);
}

// Setting the hash takes the new value and the one believed to be current, with nullopt when there
// is none yet. The second call replaces the first value, and another connection must see the
// result. The table then holds one row, not one for each change.
TEST_F(Records, TheLoginHashIsOneForTheShop) {
  ASSERT_TRUE(stock->set_login_hash("$y$j9T$first", std::nullopt).ok());
  ASSERT_TRUE(stock->set_login_hash("$y$j9T$second", "$y$j9T$first").ok());
  auto other_counter = db.open();
  std::optional<std::string> hash;
  ASSERT_TRUE(other_counter->login_hash(hash).ok());
  EXPECT_EQ(hash, "$y$j9T$second");
  EXPECT_EQ(sql->query("SELECT password_hash FROM gemmora.login"), (Rows{{"$y$j9T$second"}}));
}

// What would be SQL if it were pasted into a statement travels as a value.
TEST_F(Records, TextsThatLookLikeSqlAreJustTexts) {
  const std::string name = "x');DROP--";
  // The name closes a quote and a bracket and starts a new statement, and the material would turn
  // into a concatenation. Both must come back letter for letter.
  staff r = make_record({1, name, "'||'"});
  ASSERT_TRUE(stock->insert(r).ok());
  ASSERT_EQ(records_named(*stock, name).size(), 1u);
  ASSERT_TRUE(stock->set_login_hash("'; DELETE FROM gemmora.stock; --", std::nullopt).ok());
  // Finding the row here also shows that the DELETE inside the stored hash was never run.
  EXPECT_EQ(sql->query("SELECT name, material FROM gemmora.stock"), (Rows{{name, "'||'"}}));
}

}  // namespace
}  // namespace gemmora::testing::database
