// gemmora import: the items of a CSV file added to the stock, all of them or none. Each row is
// checked as the add screen would take it; the new records are appended to the stock file in one
// step across a power cut, as the add screen appends one, and a failure is undone.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "app/commands/commands.h"
#include "app/commands/stock_csv.h"
#include "app/commands/wording.h"
#include "console/conversions.h"
#include "console/cp437.h"
#include "stock/categories.h"
#include "stock/code_table.h"
#include "stock/field_rules.h"
#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"
#include "stock/stock_state.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 20;
constexpr std::size_t kShownProblems = 20;
constexpr std::uint32_t kInStock = UINT32_MAX;  // a code's "line" when the stock holds it
constexpr std::size_t kUnmapped = kColumnCount;

// Why a category's text is refused.
std::string category_choices() {
  std::string names;
  for (int n = 1; n <= stock::kCategoryCount; ++n) {
    names += std::string(n == 1 ? "" : ", ") + std::string(stock::category_name_of_number(n));
    if (stock::category_menu_name(n) != stock::category_name_of_number(n)) {
      names += " (or " + std::string(stock::category_menu_name(n)) + ")";
    }
  }
  return "not one of " + names + " nor a number 1 to 6";
}

// Why a number's text is refused, in the words of its field's conversion.
std::string refused_number(stock::Conversion conversion, std::string_view text) {
  if (console::without_blanks_around(text).empty()) return "empty";
  return conversion == stock::Conversion::based
             ? "not a 32-bit integer (decimal, octal after a leading 0, hexadecimal after 0x)"
             : "not a 32-bit decimal integer";
}

// A header cell names a column whatever its letter case and the blanks around it ("ITEM CODE",
// " Karat"), as a spreadsheet user may write it.
bool names_column(std::string_view cell, std::string_view column) {
  const std::size_t first = cell.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  cell = cell.substr(first, cell.find_last_not_of(" \t") - first + 1);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return cell.size() == column.size() &&
         std::equal(cell.begin(), cell.end(), column.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// Spreadsheets write rows of empty cells below the last one filled.
bool every_field_empty(const CsvReader::Row& row) {
  return std::all_of(row.fields.begin(), row.fields.end(),
                     [](std::string_view field) { return field.empty(); });
}

// Printable ASCII: code page 437 has the same bytes for it.
bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7F; });
}

class Import {
 public:
  Import(const Shop& shop, const std::string& file, const Output& io, bool dry_run)
      : shop_(shop), file_(file), io_(io), dry_run_(dry_run) {}

  int run();

 private:
  static void on_row(void* self, const CsvReader::Row& row) {
    static_cast<Import*>(self)->take_row(row);
  }
  void take_row(const CsvReader::Row& row);
  void take_header(const CsvReader::Row& row);
  void check_row(const CsvReader::Row& row);
  // Each true with the field's value in `value`, or false once the problem is told. (A bool
  // and the value where it goes: a returned optional would go through memory.)
  bool checked_code(std::size_t line, std::string_view text, std::int32_t& value);
  bool checked_number(std::size_t line, Column column, std::string_view text, std::int32_t& value);
  bool checked_text(std::size_t line, Column column, std::string_view text,
                    char (&field)[stock::kTextField]);
  void problem(std::size_t line, std::string_view column, const std::string& reason);
  std::string_view column_name_of_field(std::size_t field) const;

  stock::IoStatus read_stock(std::int64_t& piece);
  stock::IoStatus read_csv();
  int checked();
  int finish(std::int64_t piece);
  int failed(const std::string& what, const stock::IoStatus& why);
  void roll_back();

  const Shop& shop_;
  std::string file_;
  const Output& io_;
  bool dry_run_;
  stock::CodeTable<std::uint32_t> codes_;
  std::unique_ptr<stock::NewRecords> new_records_;
  bool header_seen_ = false;
  bool header_sound_ = false;
  std::array<std::size_t, kColumnCount> field_of_{};  // the field index of each column
  std::array<Column, kColumnCount> column_of_{};      // the column of each field index
  std::size_t header_fields_ = 0;                     // every row has as many
  std::size_t named_fields_ = 0;  // the fields before the header's trailing empty cells
  std::size_t items_ = 0;
  std::size_t empty_rows_ = 0;  // skipped
  std::size_t problems_ = 0;
  stock::IoStatus write_status_;
  stock::staff record_{};  // the record each row is checked into
};

void Import::problem(std::size_t line, std::string_view column, const std::string& reason) {
  if (problems_++ < kShownProblems) {
    tell(io_, file_ + ":" + std::to_string(line), std::string(column) + ": " + reason);
  }
}

std::string_view Import::column_name_of_field(std::size_t field) const {
  if (!header_sound_ || field >= named_fields_) return "row";
  return kColumnNames[static_cast<std::size_t>(column_of_[field])];
}

void Import::take_row(const CsvReader::Row& row) {
  if (every_field_empty(row)) {
    ++empty_rows_;
  } else if (!header_seen_) {
    take_header(row);
  } else if (header_sound_) {
    check_row(row);
  }
}

void Import::take_header(const CsvReader::Row& row) {
  header_seen_ = true;
  field_of_.fill(kUnmapped);
  const std::size_t before = problems_;
  // A sheet saves the empty cells right of its last column too; below them its rows hold empty
  // cells as well. They name no column.
  header_fields_ = row.fields.size();
  named_fields_ = header_fields_;
  while (row.fields[named_fields_ - 1].empty()) --named_fields_;  // a row of empty cells is none
  if (named_fields_ == 1 && !std::any_of(kColumnNames.begin(), kColumnNames.end(), [&](auto name) {
        return names_column(row.fields[0], name);
      })) {
    // Columns separated by something else (tabs, say) read as one: one line says so.
    problem(row.line, "header",
            "one field '" + std::string(row.fields[0]) +
                "'; the columns must be separated by commas (or semicolons)");
    return;
  }
  for (std::size_t f = 0; f < named_fields_; ++f) {
    std::size_t c = 0;
    while (c < kColumnCount && !names_column(row.fields[f], kColumnNames[c])) ++c;
    if (c == kColumnCount) {
      problem(row.line, "header", "unknown column '" + std::string(row.fields[f]) + "'");
    } else if (field_of_[c] != kUnmapped) {
      problem(row.line, "header", "column '" + std::string(kColumnNames[c]) + "' twice");
    } else {
      field_of_[c] = f;
      // A header of more fields than columns names one unknown or twice: never sound.
      if (f < kColumnCount) column_of_[f] = static_cast<Column>(c);
    }
  }
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    if (field_of_[c] == kUnmapped) {
      problem(row.line, "header", "no column '" + std::string(kColumnNames[c]) + "'");
    }
  }
  header_sound_ = problems_ == before;
}

bool Import::checked_code(std::size_t line, std::string_view text, std::int32_t& value) {
  const std::optional<std::int32_t> code = stock::typed_number(stock::kItemCodeConversion, text);
  if (!code) {
    problem(line, "Item Code", refused_number(stock::kItemCodeConversion, text));
    return false;
  }
  const auto slot = codes_.insert(*code);
  std::uint32_t& first = codes_.value(slot);
  if (slot.inserted) {
    first = static_cast<std::uint32_t>(line);
    value = *code;
    return true;
  }
  problem(
      line, "Item Code",
      std::to_string(*code) + (first == kInStock ? " is already in the stock"
                                                 : " is already on line " + std::to_string(first)));
  return false;
}

bool Import::checked_number(std::size_t line, Column column, std::string_view text,
                            std::int32_t& value) {
  const std::optional<std::int32_t> number = stock::typed_number(stock::kFigureConversion, text);
  if (!number) {
    problem(line, kColumnNames[static_cast<std::size_t>(column)],
            refused_number(stock::kFigureConversion, text));
    return false;
  }
  value = *number;
  return true;
}

// A text as the add screen's "%s" read would store it typed alone on a line.
bool Import::checked_text(std::size_t line, Column column, std::string_view text,
                          char (&field)[stock::kTextField]) {
  const std::string_view name = kColumnNames[static_cast<std::size_t>(column)];
  const std::string_view word = console::without_blanks_around(text);
  if (plain_ascii(word) && stock::check_text(word).fault == stock::TextFault::none) {
    stock::set_field_text(field, word);  // the bytes are the code page 437 ones already
    return true;
  }
  const Cp437Text converted = utf8_to_cp437_exactly(word);
  if (!converted.problem.empty()) {
    problem(line, name, converted.problem);
    return false;
  }
  if (const stock::TextCheck checked = stock::check_text(converted.bytes);
      checked.fault != stock::TextFault::none) {
    problem(line, name, text_fault_reason(converted.bytes, checked));
    return false;
  }
  stock::set_field_text(field, converted.bytes);
  return true;
}

void Import::check_row(const CsvReader::Row& row) {
  if (row.fields.size() != header_fields_) {
    problem(row.line, "row",
            std::to_string(row.fields.size()) + " fields, where the header has " +
                std::to_string(header_fields_));
    return;
  }
  for (std::size_t f = named_fields_; f < header_fields_; ++f) {
    if (row.fields[f].empty()) continue;
    problem(row.line, "row",
            "field " + std::to_string(f + 1) + " holds '" + std::string(row.fields[f]) +
                "' below an empty cell of the header");
    return;
  }
  const auto text = [&](Column c) { return row.fields[field_of_[static_cast<std::size_t>(c)]]; };
  const std::size_t line = row.line;
  const std::size_t before = problems_;
  stock::staff& record = record_;
  // Zero in every byte no screen shows, as the add screen builds a record. The row's fields fill
  // every other byte before it is added, and the texts are cleared each time: zeroing all 108
  // bytes for each row costs a string instruction that is slow to start.
  std::memset(record.name, 0, sizeof record.name);
  std::memset(record.Material, 0, sizeof record.Material);
  const int category = stock::category_from_text(text(Column::category));
  if (category == 0) problem(line, "Category", category_choices());
  (void)checked_code(line, text(Column::item_code), record.id);
  (void)checked_text(line, Column::item_name, text(Column::item_name), record.name);
  (void)checked_text(line, Column::material, text(Column::material), record.Material);
  (void)checked_number(line, Column::quantity, text(Column::quantity), record.Quantity);
  (void)checked_number(line, Column::weight_range, text(Column::weight_range), record.weight);
  (void)checked_number(line, Column::karat, text(Column::karat), record.karat);
  if (problems_ != before) return;
  ++items_;
  if (dry_run_ || problems_ != 0) return;
  record.cat = stock::category_reference(category);
  if (write_status_.ok()) write_status_ = new_records_->add(record);
}

// Learns the codes the stock holds. `piece` is the size of a trailing piece of the stock file,
// which the new records go over.
stock::IoStatus Import::read_stock(std::int64_t& piece) {
  stock::StockState st(shop_.engine);
  const stock::OpenStock stock_file(st, stock::OpenMode::read);
  if (!stock_file.is_open()) return stock_file.opened();
  const std::int64_t size = shop_.engine.size_hint();
  codes_ = stock::CodeTable<std::uint32_t>(static_cast<std::size_t>(size) / stock::kRecordSize);
  stock::scan_codes(st, stock_file, [&](std::span<const std::int32_t> codes) {
    for (const std::int32_t code : codes) {
      if (const auto slot = codes_.insert(code); slot.inserted) codes_.value(slot) = kInStock;
    }
  });
  if (stock::IoStatus scanned = stock_file.scanned(); !scanned.ok()) return scanned;
  piece = size % static_cast<std::int64_t>(stock::kRecordSize);
  return {};
}

// The CSV file as named: the kernel, not this program, resolves its links and "..", once
// file_behind has found no link of another account's in a shared folder on the way.
stock::IoStatus Import::read_csv() {
  int fd = -1;
  stock::ShopFiles& files = shop_.files;
  stock::Path itself;
  if (stock::IoStatus found = stock::file_behind(files, file_, itself); !found.ok()) return found;
  if (stock::IoStatus opened = files.open(file_, O_RDONLY, 0, fd); !opened.ok()) return opened;
  stock::File csv(files, fd);
  const stock::PageBuffer buffer(kReadBytes);
  CsvReader reader(on_row, this);
  for (;;) {
    std::size_t got = 0;
    if (stock::IoStatus read =
            files.read(fd, buffer.data(), kReadBytes, stock::kAtStreamPosition, got);
        !read.ok()) {
      return read;
    }
    if (got == 0) break;
    if (!reader.feed({buffer.data(), got})) break;
  }
  if (reader.finish() || !reader.stop()) return {};
  const CsvReader::Stop& stop = *reader.stop();
  // A reading stopped before the header row was whole stopped in the header: said as such,
  // and not again as a file without one.
  const std::string_view where = header_seen_ ? column_name_of_field(stop.field) : "header";
  header_seen_ = true;
  problem(stop.line, where, stop.reason + "; read no further");
  return {};
}

int Import::failed(const std::string& what, const stock::IoStatus& why) {
  if (why.reason() == stock::Reason::outcome_unknown) {
    return outcome_unknown(io_, counted(items_, "item") + " sent to " + shop_.engine.name(), why);
  }
  std::string reason = why.describe();
  constexpr std::string_view kUnchanged = "; nothing was changed";  // said below in its words
  if (reason.ends_with(kUnchanged)) reason.resize(reason.size() - kUnchanged.size());
  tell(io_, what + ": " + reason + "; nothing imported");
  return 1;
}

int Import::finish(std::int64_t piece) {
  if (!header_seen_) {
    tell(io_, file_, "no header row; nothing imported");
    return 1;
  }
  if (problems_ > kShownProblems) {
    tell(io_, file_, "and " + counted(problems_ - kShownProblems, "more problem", "more problems"));
  }
  if (problems_ > 0) {
    tell(io_, "nothing imported");
    return 1;
  }
  if (items_ == 0) {
    tell(io_, file_, "no items below the header; nothing imported");
    return 1;
  }
  const std::string items = counted(items_, "item");
  const std::string skipped =
      empty_rows_ == 0 ? "" : ", " + counted(empty_rows_, "empty row") + " skipped";
  if (dry_run_) {
    std::fprintf(io_.out, "%s can be imported%s; nothing written (--dry-run)\n", items.c_str(),
                 skipped.c_str());
    return 0;
  }
  if (write_status_.ok()) write_status_ = new_records_->commit();
  if (write_status_.reason() == stock::Reason::code_held) {
    tell(io_, "another counter saved one of these item codes meanwhile: " +
                  write_status_.describe() + "; nothing imported");
    return 1;
  }
  if (!write_status_.ok()) return failed("cannot write " + shop_.engine.name(), write_status_);
  if (piece > 0) {
    tell(io_, shop_.engine.name() + ": cut a trailing piece of " +
                  counted(static_cast<std::size_t>(piece), "byte") + ", no whole record");
  }
  std::fprintf(io_.out, "%s imported%s\n", items.c_str(), skipped.c_str());
  return 0;
}

// Whatever was written goes again; a stock file that cannot be put back now is put back by the
// next start, from its journal.
void Import::roll_back() {
  if (!new_records_) return;
  if (stock::IoStatus undone = new_records_->roll_back(); !undone.ok()) {
    tell(io_, shop_.engine.name() + " cannot be put back as it was now (" + undone.describe() +
                  "); the next start of gemmora does it");
  }
}

int Import::checked() {
  if (!dry_run_) {
    // Refused before anything is read, as the add screen refuses a file it cannot write.
    stock::StockState st(shop_.engine);
    if (stock::IoStatus opened = stock::begin_new_records(st, new_records_); !opened.ok()) {
      return failed("cannot write " + shop_.engine.name(), opened);
    }
  }
  std::int64_t piece = 0;
  if (stock::IoStatus read = read_stock(piece); !read.ok()) {
    return failed("cannot read " + shop_.engine.name(), read);
  }
  if (stock::IoStatus read = read_csv(); !read.ok()) return failed("cannot read " + file_, read);
  return finish(piece);
}

int Import::run() {
  const int status = checked();
  if (status != 0) roll_back();
  return status;
}

}  // namespace

int import_items(const Shop& shop, const std::string& file, bool dry_run, const Output& io) {
  return Import(shop, file, io, dry_run).run();
}

}  // namespace gemmora::commands
