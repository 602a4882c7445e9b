#include "app/commands/stock_csv.h"

#include <csv.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/conversions.h"
#include "console/cp437.h"
#include "stock/field_rules.h"

namespace gemmora::commands {

namespace {

bool needs_quotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos;
}

// A character as a message shows it: itself in quotes, or its number when it is a control.
std::string character_text(char32_t c, std::string_view utf8) {
  if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) return "'" + std::string(utf8) + "'";
  char number[16];
  std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(c));
  return number;
}

// A character whose code page 437 byte the screens would take as a control, not show.
std::string control_byte_text(char32_t c, std::string_view utf8, std::uint8_t byte) {
  char number[8];
  std::snprintf(number, sizeof number, "0x%02X", static_cast<unsigned>(byte));
  return character_text(c, utf8) + " is code page 437's control byte " + number +
         ", which the screens cannot show";
}

// libcsv grows a field's buffer through this; refusing past the limit ends the reading with
// CSV_ENOMEM instead of taking memory without bound.
void* bounded_realloc(void* block, std::size_t size) {
  if (size > CsvReader::kFieldBuffer) return nullptr;
  return std::realloc(block, size);
}

constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};

std::string_view without_utf8_bom(std::string_view text) {
  const std::string_view bom(reinterpret_cast<const char*>(kUtf8Bom), sizeof kUtf8Bom);
  if (text.starts_with(bom)) text.remove_prefix(bom.size());
  return text;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!console::decode_utf8(text, at)) return false;
  }
  return true;
}

// Whether a byte of the text is 0x80 or more, eight bytes at a time.
bool beyond_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::uint64_t high = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    high |= word;
  }
  for (; at < text.size(); ++at) high |= static_cast<unsigned char>(text[at]);
  return (high & kHighBits) != 0;
}

// The longest row: a category's name, four figures of 11 characters, and two texts of 20 bytes
// that each become up to 3 bytes of UTF-8, every one of them a quote doubled in quotes.
constexpr std::size_t kLongestRow = 16 + 4 * 11 + 2 * (2 * 3 * stock::kTextField + 2) + 8;

// Whether a text, the first `length` bytes of its field, goes into a CSV field as it is: all of
// it printable ASCII but the comma and the quote (code page 437 has ASCII's bytes there). The
// field's 20 bytes are looked at in two overlapping vectors of 16 at once (SSE2 or NEON).
bool plain_text(const char (&field)[stock::kTextField], std::size_t length) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  static constexpr Bytes kPlaces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  constexpr std::size_t kTailAt = stock::kTextField - sizeof(Bytes);
  Bytes head;
  Bytes tail;
  std::memcpy(&head, field, sizeof head);
  std::memcpy(&tail, field + kTailAt, sizeof tail);
  const auto odd = [](Bytes v) {
    return (static_cast<Bytes>(v - ' ') > '~' - ' ') | (v == ',') | (v == '"');
  };
  const auto n = static_cast<std::uint8_t>(length);
  const auto found = (odd(head) & (kPlaces < n)) | (odd(tail) & (kPlaces + kTailAt < n));
  std::uint64_t halves[2];
  static_assert(sizeof halves == sizeof found);
  std::memcpy(halves, &found, sizeof halves);
  return (halves[0] | halves[1]) == 0;
}

// What a byte is to a line read without libcsv (CsvReader::byte_kinds_).
constexpr std::uint8_t kFieldByte = 0;
constexpr std::uint8_t kSeparator = 1;
constexpr std::uint8_t kLineEnd = 2;
constexpr std::uint8_t kQuote = 3;

// The bytes of 16 that may end a field, a line or a plain line (the separator, CR, LF, a quote),
// as the top bit of each in two words of 8 (GCC's and Clang's vectors: SSE2 or NEON).
constexpr std::size_t kSpecialBlock = 16;
std::array<std::uint64_t, 2> special_bytes(const char* at, char separator) {
  using Block = std::uint8_t __attribute__((vector_size(kSpecialBlock)));
  Block bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  const auto found = (bytes == static_cast<std::uint8_t>(separator)) | (bytes == '\r') |
                     (bytes == '\n') | (bytes == '"');
  std::array<std::uint64_t, 2> words;
  static_assert(sizeof words == sizeof found);
  std::memcpy(words.data(), &found, sizeof words);
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  return {words[0] & kTops, words[1] & kTops};
}

// The blanks libcsv takes off an unquoted field's ends.
bool is_field_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

CsvRows::CsvRows(std::size_t block_bytes)
    : block_bytes_(block_bytes),
      block_(std::make_unique_for_overwrite<char[]>(block_bytes + kLongestRow)) {
  for (int n = 1; n <= stock::kCategoryCount; ++n) {
    std::string field;
    append_csv_field(field, stock::category_name_of_number(n));
    CategoryField& kept = category_fields_[static_cast<std::size_t>(n)];
    kept.size = std::min(field.size(), sizeof kept.bytes);
    std::memcpy(kept.bytes, field.data(), kept.size);
  }
}

// A text's bytes are copied with the field's 20 (the room behind a row is there), and only as
// many of them kept.
char* CsvRows::put_text(char* at, const char (&field)[stock::kTextField]) {
  const std::string_view text = stock::field_text(field);
  if (plain_text(field, text.size())) {
    std::memcpy(at, field, stock::kTextField);
    return at + text.size();
  }
  std::string utf8;
  console::append_cp437_as_utf8(utf8, text);
  std::string quoted;
  append_csv_field(quoted, utf8);
  std::memcpy(at, quoted.data(), quoted.size());
  return at + quoted.size();
}

void CsvRows::add_header() {
  std::string header;
  for (std::size_t i = 0; i < kColumnCount; ++i) {
    if (i > 0) header += ',';
    append_csv_field(header, kColumnNames[i]);
  }
  header += "\r\n";
  std::memcpy(block_.get() + size_, header.data(), header.size());
  size_ += header.size();
}

void CsvRows::add(const stock::staff& r) {
  char* at = block_.get() + size_;
  const CategoryField& category =
      category_fields_[static_cast<std::size_t>(stock::category_number(r.cat))];
  std::memcpy(at, category.bytes, sizeof category.bytes);
  at += category.size;
  *at++ = ',';
  at = console::write_decimal(at, r.id);
  *at++ = ',';
  at = put_text(at, r.name);
  *at++ = ',';
  at = put_text(at, r.Material);
  *at++ = ',';
  at = console::write_decimal(at, r.Quantity);
  *at++ = ',';
  at = console::write_decimal(at, r.weight);
  *at++ = ',';
  at = console::write_decimal(at, r.karat);
  *at++ = '\r';
  *at++ = '\n';
  size_ = static_cast<std::size_t>(at - block_.get());
}

void append_csv_field(std::string& out, std::string_view utf8) {
  if (!needs_quotes(utf8)) {
    out += utf8;
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + csv_write(nullptr, 0, utf8.data(), utf8.size()));
  (void)csv_write(out.data() + at, out.size() - at, utf8.data(), utf8.size());
}

Cp437Text utf8_to_cp437_exactly(std::string_view utf8) {
  Cp437Text result;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t from = at;
    const std::optional<char32_t> c = console::decode_utf8(utf8, at);
    if (!c) return {{}, "not UTF-8 text"};
    const std::optional<std::uint8_t> byte = console::cp437_byte(*c);
    if (!byte) {
      return {{}, character_text(*c, utf8.substr(from, at - from)) + " has no code page 437 byte"};
    }
    result.bytes += static_cast<char>(*byte);
  }
  return result;
}

std::string text_fault_reason(std::string_view cp437, const stock::TextCheck& check) {
  switch (check.fault) {
    case stock::TextFault::none:
      return {};
    case stock::TextFault::control: {
      const auto byte = static_cast<std::uint8_t>(cp437[check.at]);
      std::string glyph;
      console::append_cp437_as_utf8(glyph, cp437.substr(check.at, 1));
      return control_byte_text(console::cp437_glyph(byte), glyph, byte);
    }
    case stock::TextFault::blank:
      return "holds a blank";
    case stock::TextFault::empty:
      return "empty";
    case stock::TextFault::too_long:
      break;
  }
  return std::to_string(cp437.size()) + " bytes in code page 437, more than the " +
         std::to_string(stock::kMaxText) + " a name holds";
}

struct CsvReader::Parser {
  csv_parser csv{};
};

CsvReader::CsvReader(RowHandler handler, void* context)
    : parser_(std::make_unique<Parser>()), handler_(handler), context_(context) {
  (void)csv_init(&parser_->csv, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
  csv_set_realloc_func(&parser_->csv, bounded_realloc);
  csv_set_free_func(&parser_->csv, std::free);
  row_bytes_.reserve(kMaxFields * kFieldBuffer);
  fields_.reserve(kMaxFields);
}

CsvReader::~CsvReader() {
  csv_free(&parser_->csv);
}

bool CsvReader::admits(std::string_view field, bool may_hold_line_ends) {
  if (stop_) return false;
  if (fields_.size() == kMaxFields) {
    stop_here("more than " + std::to_string(kMaxFields) + " fields in a row");
    return false;
  }
  // Only a quoted field holds a line end.
  if (may_hold_line_ends && quotes_) {
    lines_in_row_ += static_cast<std::size_t>(std::count(field.begin(), field.end(), '\n'));
  }
  // A separator or a quote is never part of a UTF-8 character, so each field is whole text.
  if (beyond_ascii_ && !is_utf8(field)) {
    stop_here(
        "not UTF-8 text: the file is in another encoding (Windows-1252, say); save it as CSV in "
        "UTF-8 (\"CSV UTF-8\")");
    return false;
  }
  after_cr_ = false;
  return true;
}

void CsvReader::on_field(void* data, std::size_t size, void* self) {
  auto& reader = *static_cast<CsvReader*>(self);
  const std::string_view field(static_cast<const char*>(data), size);
  if (!reader.admits(field, true)) return;
  // The row's bytes never move: room for the longest row is taken at the start.
  const std::size_t at = reader.row_bytes_.size();
  reader.row_bytes_.append(field);
  reader.fields_.emplace_back(reader.row_bytes_.data() + at, field.size());
}

void CsvReader::on_row_end(int terminator, void* self) {
  auto& reader = *static_cast<CsvReader*>(self);
  ++reader.rows_ended_;
  const bool empty = reader.fields_.empty();
  const bool second_half_of_crlf = terminator == CSV_LF && reader.after_cr_ && empty;
  // A blank line is a row of no fields, which the reader of the rows counts as empty.
  if (!second_half_of_crlf) reader.end_row();
  if (terminator != -1 && !second_half_of_crlf) ++reader.line_;
  reader.after_cr_ = terminator == CSV_CR;
}

void CsvReader::end_row() {
  if (!stop_) handler_(context_, Row{line_, fields_});
  line_ += lines_in_row_;
  lines_in_row_ = 0;
  row_bytes_.clear();
  fields_.clear();
}

void CsvReader::stop_here(std::string reason) {
  if (!stop_) stop_ = Stop{line_ + lines_in_row_, fields_.size(), std::move(reason)};
}

// Blank lines before the first row belong to no row: the row ends at a line end after a field.
// A byte order mark before them is no field.
std::size_t CsvReader::hold_first_row(std::string_view bytes) {
  const std::size_t room = kMaxFirstRow - std::min(kMaxFirstRow, first_row_.size());
  std::size_t taken = 0;
  while (taken < bytes.size() && taken < room && !first_row_ended_) {
    const char c = bytes[taken++];
    if (c == '"') {
      in_quotes_ = !in_quotes_;  // a doubled quote inside a field turns twice
    } else if (!in_quotes_) {
      commas_ = commas_ || c == ',';
      semicolons_ = semicolons_ || c == ';';
      const bool line_end = c == '\n' || c == '\r';
      first_row_ended_ = line_end && without_utf8_bom(first_row_).find_first_not_of(" \t\r\n") !=
                                         std::string_view::npos;
    }
    first_row_ += c;
  }
  return taken;
}

bool CsvReader::start_parsing() {
  started_ = true;
  if (semicolons_ && !commas_) separator_ = ';';
  csv_set_delim(&parser_->csv, static_cast<unsigned char>(separator_));
  byte_kinds_[static_cast<unsigned char>(separator_)] = kSeparator;
  byte_kinds_['\r'] = byte_kinds_['\n'] = kLineEnd;
  byte_kinds_['"'] = kQuote;
  const std::string_view held = without_utf8_bom(first_row_);
  // What spreadsheets save as "Unicode text" or UTF-16 CSV: every byte of it would be a problem.
  if (held.starts_with("\xFF\xFE") || held.starts_with("\xFE\xFF")) {
    stop_here("the file is UTF-16 text; save it as CSV in UTF-8 (\"CSV UTF-8\")");
    return false;
  }
  const bool parsed = parse(held);
  first_row_ = std::string();  // its memory goes
  return parsed;
}

bool CsvReader::feed(std::string_view bytes) {
  if (stop_) return false;
  if (!started_) {
    bytes.remove_prefix(hold_first_row(bytes));
    if (!first_row_ended_ && first_row_.size() < kMaxFirstRow) return true;
    if (!start_parsing()) return false;
  }
  return parse(bytes);
}

void CsvReader::take_plain_line(std::string_view line, std::span<const std::uint32_t> ends,
                                char line_end) {
  // libcsv skips the blanks of a line before anything else: a line of blanks is a row of none.
  if (!std::all_of(line.begin(), line.end(), is_field_blank)) {
    // A line of ASCII whose fields the row can all take needs no question per field.
    const bool admitted = !beyond_ascii_ && ends.size() <= kMaxFields;
    std::size_t from = 0;
    for (const std::uint32_t end : ends) {
      std::size_t first = from;
      std::size_t last = end;
      while (first < last && is_field_blank(line[first])) ++first;
      while (last > first && is_field_blank(line[last - 1])) --last;
      // The field lies in the piece fed, which outlives the row.
      const std::string_view field = line.substr(first, last - first);
      if (!admitted && !admits(field, false)) return;
      fields_.push_back(field);
      from = end + 1;
    }
    after_cr_ = false;
  }
  on_row_end(static_cast<unsigned char>(line_end), this);
}

std::size_t CsvReader::take_plain_lines(std::string_view bytes) {
  // One more end than a row may have fields: the field past them stops the reading.
  std::array<std::uint32_t, kMaxFields + 1> ends;
  std::size_t count = 0;
  std::size_t line = 0;  // where the line begins
  // What the byte at `at` does to the line; false when the rest is libcsv's.
  const auto take = [&](std::size_t at) {
    switch (byte_kinds_[static_cast<unsigned char>(bytes[at])]) {
      case kSeparator:
        if (count < kMaxFields) ends[count++] = static_cast<std::uint32_t>(at - line);
        return true;
      case kLineEnd:
        if (at - line > kMaxField) return false;
        ends[count++] = static_cast<std::uint32_t>(at - line);
        take_plain_line(bytes.substr(line, at - line), std::span(ends.data(), count), bytes[at]);
        line = at + 1;
        count = 0;
        return !stop_;
      default:
        return false;
    }
  };
  std::size_t at = 0;
  for (; at + kSpecialBlock <= bytes.size(); at += kSpecialBlock) {
    for (std::uint64_t found : special_bytes(bytes.data() + at, separator_)) {
      for (; found != 0; found &= found - 1) {
        if (!take(at + static_cast<std::size_t>(std::countr_zero(found)) / 8)) return line;
      }
      at += sizeof found;
    }
    at -= kSpecialBlock;
  }
  for (; at < bytes.size(); ++at) {
    if (byte_kinds_[static_cast<unsigned char>(bytes[at])] != kFieldByte && !take(at)) break;
  }
  return line;
}

std::size_t CsvReader::feed_library_a_line(std::string_view bytes) {
  const std::size_t line_end = bytes.find_first_of("\r\n");
  const std::size_t size = line_end == std::string_view::npos ? bytes.size() : line_end + 1;
  const std::size_t rows_before = rows_ended_;
  const std::size_t done = csv_parse(&parser_->csv, bytes.data(), size, on_field, on_row_end, this);
  // A line end is a row's end only outside quotes.
  at_row_start_ = line_end != std::string_view::npos && rows_ended_ != rows_before;
  if (done == size || stop_) return size;
  const int error = csv_error(&parser_->csv);
  if (error == CSV_EPARSE) {
    stop_here("a quote out of place");
  } else {
    stop_here("a field longer than " + std::to_string(kMaxField) + " bytes");
  }
  return size;
}

bool CsvReader::parse(std::string_view bytes) {
  if (stop_) return false;
  // A field may begin in an earlier piece, so once one piece is beyond ASCII, so are the rest.
  beyond_ascii_ = beyond_ascii_ || beyond_ascii(bytes);
  quotes_ = quotes_ || bytes.find('"') != std::string_view::npos;
  while (!bytes.empty() && !stop_) {
    if (at_row_start_) bytes.remove_prefix(take_plain_lines(bytes));
    if (!bytes.empty() && !stop_) bytes.remove_prefix(feed_library_a_line(bytes));
  }
  return !stop_;
}

bool CsvReader::finish() {
  if (stop_) return false;
  if (!started_ && !start_parsing()) return false;
  if (csv_fini(&parser_->csv, on_field, on_row_end, this) != 0) {
    stop_here("a quoted field without its closing quote");
  }
  return !stop_;
}

}  // namespace gemmora::commands
