// The stock as CSV text (RFC 4180): the columns, code page 437 bytes as UTF-8 characters and
// back, and a row-by-row reader over libcsv that knows each row's line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stock/categories.h"
#include "stock/field_rules.h"
#include "stock/staff.h"

namespace gemmora::commands {

// The columns, named as the item list names them, in the order export writes them.
enum class Column { category, item_code, item_name, material, quantity, weight_range, karat };
inline constexpr std::size_t kColumnCount = 7;
inline constexpr std::array<std::string_view, kColumnCount> kColumnNames{
    "Category", "Item Code", "Item Name", "Material", "Quantity", "Weight Range", "Karat"};

// Appends one CSV field, quoted only where RFC 4180 needs it (a comma, a quote, a line end).
void append_csv_field(std::string& out, std::string_view utf8);

// Export's text, made straight into a block of memory: the header row, then one row per record,
// its fields as append_csv_field writes them, its texts in UTF-8.
class CsvRows {
 public:
  // The block is handed on once it holds `block_bytes` (full()); it has room for one row more.
  explicit CsvRows(std::size_t block_bytes);

  void add_header();
  void add(const stock::staff& record);
  bool full() const { return size_ >= block_bytes_; }
  std::string_view text() const { return {block_.get(), size_}; }
  void clear() { size_ = 0; }

 private:
  // A category's field, kept where a copy of a fixed size can take it.
  struct CategoryField {
    char bytes[16];
    std::size_t size;
  };

  char* put_text(char* at, const char (&field)[stock::kTextField]);

  std::size_t block_bytes_;
  std::unique_ptr<char[]> block_;
  std::size_t size_ = 0;
  // The field of each category number, 0 the empty field of a reference that names none.
  std::array<CategoryField, stock::kCategoryCount + 1> category_fields_{};
};

// The code page 437 bytes of a UTF-8 field, every character converted, or why it cannot be.
struct Cp437Text {
  std::string bytes;
  std::string problem;  // empty when the text converted
};
Cp437Text utf8_to_cp437_exactly(std::string_view utf8);
// Why code page 437 bytes are no text field's value (stock/field_rules.h), as a message says it.
std::string text_fault_reason(std::string_view cp437, const stock::TextCheck& check);

// Reads CSV text fed in pieces and hands over each row with the line it starts on. Unquoted
// fields lose the blanks and tabs around them, as a typed word does; quoted ones are kept
// exactly. Rows are RFC 4180's: a quote out of place stops the reading. The fields are separated
// by commas, or by semicolons when the first row holds a semicolon and no comma outside quotes,
// as spreadsheets set to many countries' customs save CSV.
class CsvReader {
 public:
  struct Row {
    std::size_t line = 0;
    std::span<const std::string_view> fields;
  };
  // What ended the reading early.
  struct Stop {
    std::size_t line = 0;
    std::size_t field = 0;  // 0-based index of the field in its row
    std::string reason;
  };
  using RowHandler = void (*)(void* context, const Row& row);

  // A field longer than this stops the reading, so memory stays bounded whatever the input
  // holds; no field of an item comes near it.
  static constexpr std::size_t kMaxField = 4096;
  // And so does a row of more fields than this.
  static constexpr std::size_t kMaxFields = 64;
  // The most libcsv's field buffer grows to, beyond which it refuses a field: a field it hands
  // over may be that long, less one.
  static constexpr std::size_t kFieldBuffer = kMaxField + 256;

  CsvReader(RowHandler handler, void* context);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Feeds the next piece; false once the reading has stopped (stop() says why).
  bool feed(std::string_view bytes);
  // Ends the text: the last row, when it has no line end. False when the reading has stopped.
  bool finish();
  const std::optional<Stop>& stop() const { return stop_; }

 private:
  struct Parser;
  // The first row is held until its line end (at most this much), to choose the separator.
  static constexpr std::size_t kMaxFirstRow = kMaxFields * (kMaxField + 1);

  static void on_field(void* data, std::size_t size, void* self);
  static void on_row_end(int terminator, void* self);
  // Whether the row may take one more field; the reading stops otherwise. A quoted field's line
  // ends are counted on the way, before its text is judged.
  bool admits(std::string_view field, bool may_hold_line_ends);
  void end_row();
  // Whole lines without a quote from the start of `bytes`, where libcsv holds nothing of a row,
  // split here as libcsv would split them, with the same calls; the bytes they took. A line
  // with a quote, one longer than a field may be, and a line not ended within `bytes` are
  // libcsv's.
  std::size_t take_plain_lines(std::string_view bytes);
  // The fields of a line whose separators lie at `ends` (its length last), as libcsv gives them.
  void take_plain_line(std::string_view line, std::span<const std::uint32_t> ends, char line_end);
  // Feeds libcsv the next line, to its first line end or the end of `bytes`; the bytes fed.
  std::size_t feed_library_a_line(std::string_view bytes);
  void stop_here(std::string reason);
  // Holds what `bytes` has of the first row; returns how many of them it took.
  std::size_t hold_first_row(std::string_view bytes);
  // Chooses the separator from the first row held, then parses that row.
  bool start_parsing();
  bool parse(std::string_view bytes);

  std::unique_ptr<Parser> parser_;
  RowHandler handler_;
  void* context_;
  std::size_t line_ = 1;          // the line the next row starts on
  std::size_t lines_in_row_ = 0;  // line ends inside the current row's quoted fields
  bool after_cr_ = false;         // the last thing read was a CR that ended a row
  bool at_row_start_ = true;      // libcsv holds nothing of a row
  std::size_t rows_ended_ = 0;    // by libcsv, so far
  char separator_ = ',';
  // What each byte is to a line read without libcsv: of a field, a separator, a line end, a quote.
  std::array<std::uint8_t, 256> byte_kinds_{};
  bool started_ = false;          // the separator is chosen and the parser fed
  std::string first_row_;         // the text up to the first row's line end, until started_
  bool first_row_ended_ = false;  // its line end, outside quotes, has been met
  bool in_quotes_ = false;        // within a quoted field of the first row
  bool commas_ = false;           // the first row holds a comma outside quotes
  bool semicolons_ = false;       // and a semicolon
  bool beyond_ascii_ = false;     // a byte parsed so far is 0x80 or more: fields are checked
  bool quotes_ = false;           // a quote parsed so far: fields may hold line ends
  std::string row_bytes_;
  std::vector<std::string_view> fields_;
  std::optional<Stop> stop_;
};

}  // namespace gemmora::commands
