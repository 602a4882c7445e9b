// The item record as it lies on disk, its text fields and the category table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stock/categories.h"
#include "stock/staff.h"
#include "stock/stock_file_test.h"

namespace gemmora::stock {
namespace {

using testing::hex_fixture;
using testing::record_at;

// Pins down the record's bytes and the rules of its text and category helpers, without a stock
// state or file engine. Fixture bytes are decoded with record_at and encoded again with
// record_bytes. Texts are read by field_text up to the first NUL and written by set_field_text,
// which leaves the bytes behind that NUL alone. A category is stored as a reference, one of six
// numbers 15 apart from 0x00406020 on, which category_name turns into a name or an empty text.
TEST(StockRecord, DecodesTheFieldsOfARecordWrittenElsewhereAndEncodesTheSameBytes) {
  const std::string bytes = hex_fixture("stock_records.hex");
  ASSERT_EQ(bytes.size(), 2 * kRecordSize);

  const staff first = record_at(bytes, 0);
  EXPECT_EQ(first.id, 1042);
  EXPECT_EQ(field_text(first.stname), "ST");
  EXPECT_EQ(field_text(first.name), "Ring");
  EXPECT_EQ(field_text(first.Material), "Gold");
  EXPECT_EQ(first.Quantity, 3);
  // The field is signed, so the cast compares the same 32 bits as a negative number.
  EXPECT_EQ(first.count, static_cast<std::int32_t>(0xDEADBEEF));
  EXPECT_EQ(first.weight, 12);
  EXPECT_EQ(first.karat, 22);
  // 0x4D - 0x20 is 45, three steps of 15, which gives the fourth category.
  EXPECT_EQ(first.cat, 0x0040604Du);
  EXPECT_EQ(category_name(first.cat), "Pendant");
  EXPECT_EQ(first.issued.mm, 1);
  EXPECT_EQ(first.issued.dd, 2);
  EXPECT_EQ(first.issued.yy, 2003);
  EXPECT_EQ(first.duedate.mm, -1);
  EXPECT_EQ(first.duedate.dd, 0);
  EXPECT_EQ(first.duedate.yy, 7);

  const staff second = record_at(bytes, 1);
  EXPECT_EQ(second.id, -5);
  EXPECT_EQ(field_text(second.name), "ABCDEFGHIJKLMNOPQRST");  // no NUL: all 20 bytes, no more
  EXPECT_EQ(field_text(second.Material), "\x80\x82\xb2");
  EXPECT_EQ(second.Quantity, INT32_MIN);
  EXPECT_EQ(second.weight, INT32_MAX);
  EXPECT_EQ(second.cat, 0x00406021u);
  EXPECT_EQ(category_name(second.cat), "");

  // The comparison covers all 216 bytes, including those behind the NULs that the checks above do
  // not look at.
  EXPECT_EQ(testing::record_bytes(first) + testing::record_bytes(second), bytes);
}

TEST(StockRecord, ATextEndsAtItsFirstNulWhateverBytesItHolds) {
  // Bytes 0x01 and 0x80 next to a NUL are where a word-wise search for the NUL could slip.
  for (const char filler : {'\x01', '\x80', '\xff', 'A'}) {
    for (std::size_t length = 0; length <= kTextField; ++length) {
      char field[kTextField];
      std::memset(field, filler, sizeof field);
      // At length 20 the field has no NUL at all, and writing one would go past the array.
      if (length < kTextField) field[length] = '\0';
      // Behind the first NUL, zeros alternate with 0x01, so a search that picks a later NUL
      // returns too long a text.
      for (std::size_t i = length + 1; i < kTextField; ++i) field[i] = (i % 2 == 0) ? '\0' : '\x01';
      ASSERT_EQ(field_text(field), std::string(length, filler))
          << "length " << length << ", filler " << int(filler);
    }
  }
}

TEST(StockRecord, SettingATextKeepsTheBytesBehindItsNul) {
  staff record{};
  set_field_text(record.name, "Necklace");
  set_field_text(record.name, "Ring");
  EXPECT_EQ(std::string(record.name, kTextField),
            std::string("Ring\0ace\0", 9) + std::string(11, '\0'));
  EXPECT_EQ(field_text(record.name), "Ring");

  set_field_text(record.Material, "Nineteen-characters");
  // Nineteen characters and the NUL fill the field exactly.
  EXPECT_EQ(std::string(record.Material, kTextField), std::string("Nineteen-characters\0", 20));
}

TEST(StockCategories, TableAndReferencesAreThoseOfTheFileFormat) {
  struct Case {
    int number;
    std::uint32_t reference;
    const char* name;
  };
  const Case cases[] = {{1, 0x00406020, "Rings"},    {2, 0x0040602F, "Ear Rings"},
                        {3, 0x0040603E, "Bracelet"}, {4, 0x0040604D, "Pendant"},
                        {5, 0x0040605C, "Chain"},    {6, 0x0040606B, "Jewelry Set"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(category_reference(c.number), c.reference);
    EXPECT_EQ(category_name(c.reference), c.name);
    EXPECT_EQ(category_name_of_number(c.number), c.name);
    // Category numbers start at 1, table indexes at 0.
    const auto& entry = catagories[static_cast<std::size_t>(c.number - 1)];
    EXPECT_EQ(std::string(entry.data(), entry.size()),
              std::string(c.name) + std::string(kCategoryEntry - std::strlen(c.name), '\0'));
  }
}

TEST(StockCategories, AReferenceThatDesignatesNoEntryHasAnEmptyName) {
  // These are one below the first reference, one above it, one below the second, one step past the
  // sixth (0x20 + 6 * 15 = 0x7A), and a multiple of 15 far beyond the table, besides 0 and the
  // largest value.
  for (std::uint32_t reference : {0u, 0x0040601Fu, 0x00406021u, 0x0040602Eu, 0x0040607Au,
                                  0x00406020u + 15u * 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(category_name(reference), "") << std::hex << reference;
  }
  EXPECT_EQ(category_name_of_number(0), "");
  EXPECT_EQ(category_name_of_number(7), "");
}

}  // namespace
}  // namespace gemmora::stock
