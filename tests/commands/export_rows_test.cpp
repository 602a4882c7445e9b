// export's rows byte for byte: a stock file whose records hold every byte at the places where a
// text is looked at, figures of every length and sign, and references that name no category,
// exported by the program and held against tests/fixtures/export-every-byte.csv, which the
// export wrote before its rows were formatted straight into its blocks.
#include <climits>
#include <cstring>
#include <filesystem>

#include "commands/commands_test_support.h"

namespace gemmora::testing {
namespace {

// Figures of every length, both signs and both ends of 32 bits.
constexpr std::int32_t kFigures[] = {
    0,         1,         -1,         9,          10,        -10,       99,
    100,       12345,     -98765,     999999,     1000000,   9999999,   10000000,
    123456789, 999999999, 1000000000, -999999999, INT32_MAX, INT32_MIN, INT32_MIN + 1};
constexpr std::size_t kFigureCount = std::size(kFigures);

// The six references and some that name no category.
constexpr std::uint32_t kReferences[] = {0x00406020, 0x0040602F, 0x0040603E, 0x0040604D,
                                         0x0040605C, 0x0040606B, 0,          0x00406021,
                                         0x0040601F, 0x0040607A, 0xFFFFFFFF};

class TrickyStock {
 public:
  // A record of the next code whose name and material hold these bytes, NULs included.
  void add(std::string_view name, std::string_view material) {
    stock::staff r{};
    r.id =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(kFigures[(next_ * 7) % kFigureCount]) +
                                  static_cast<std::uint32_t>(next_));
    std::memcpy(r.name, name.data(), std::min(name.size(), stock::kTextField));
    std::memcpy(r.Material, material.data(), std::min(material.size(), stock::kTextField));
    r.Quantity = kFigures[next_ % kFigureCount];
    r.weight = kFigures[(next_ + 5) % kFigureCount];
    r.karat = kFigures[(next_ + 11) % kFigureCount];
    r.cat = kReferences[next_ % std::size(kReferences)];
    bytes_ += record_bytes(r);
    ++next_;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

std::string byte(int value) {
  return std::string(1, static_cast<char>(value));
}

std::string tricky_stock() {
  TrickyStock stock;
  // Every byte at a name's start, within it and at its end, and alone as the material.
  for (int b = 1; b < 256; ++b) {
    stock.add(byte(b) + "A" + byte(b) + "Z" + byte(b), byte(b));
  }
  // Each byte CSV or code page 437 treats apart at every place of a text that fills its field
  // (no NUL) and of one of 19 bytes, the words a text is read in meeting there.
  const int odd_bytes[] = {',', '"', 0x7F, 0x80, 0x82, 0xFF, 0x1F, 0x01, ' ', '\r', '\n', 'x'};
  for (const int b : odd_bytes) {
    for (std::size_t at = 0; at < stock::kTextField; ++at) {
      std::string full(stock::kTextField, 'q');
      full[at] = static_cast<char>(b);
      std::string nineteen = full;
      nineteen[stock::kMaxText] = '\0';
      stock.add(full, nineteen);
      stock.add(nineteen, full);
    }
  }
  // Texts of every length, and what follows their NUL in a file made elsewhere.
  for (std::size_t length = 0; length <= stock::kTextField; ++length) {
    std::string text = std::string("Abcdefghijklmnopqrst").substr(0, length);
    std::string behind = text + std::string(1, '\0') + ",\"\x82" + std::string(20, 'z');
    stock.add(behind, text);
    stock.add(text, behind);
  }
  stock.add("\"\"\"", ",,,");
  stock.add("\"", ",");
  stock.add("", "");
  return stock.bytes();
}

class ExportRows : public ShopFolder {};

TEST_F(ExportRows, EveryByteAndFigureIsWrittenAsTheExportAlwaysWroteIt) {
  put("stf.dat", tricky_stock());
  const std::string golden =
      read_file(std::filesystem::path(GEMMORA_FIXTURES) / "export-every-byte.csv");
  const CommandRun exported = gemmora({"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, golden);
  ASSERT_EQ(gemmora({"export", "items.csv"}).status, 0);
  EXPECT_EQ(text_of("items.csv"), golden);
}

// A destination that refuses every write (/dev/full) refuses the first block: the export says so
// and goes no further, however many blocks the rest of the stock would fill.
TEST_F(ExportRows, ADestinationThatRefusesTheFirstBlockEndsTheExport) {
  put("stf.dat", numbered_records_bytes(60000));
  const CommandRun exported = gemmora({"export", "/dev/full"});
  EXPECT_EQ(exported.status, 1);
  EXPECT_NE(exported.err.find("cannot write /dev/full"), std::string::npos) << exported.err;
}

}  // namespace
}  // namespace gemmora::testing
