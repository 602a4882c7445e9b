#include "stock/database/record_sql.h"

#include <cstddef>
#include <cstdint>

#include "console/cp437.h"
#include "stock/categories.h"
#include "stock/field_rules.h"
#include "stock/staff.h"

namespace gemmora::stock::database {

namespace {

// get_byte counts from 0, substring from 1.
std::string byte_at(std::size_t offset) {
  return "pg_catalog.get_byte(record, " + std::to_string(offset) + ")";
}

std::string field_sql(std::size_t offset) {
  return "pg_catalog.substring(record, " + std::to_string(offset + 1) + ", " +
         std::to_string(kTextField) + ")";
}

// The bytes of the text field before its first NUL (all of them when it has none).
std::string text_bytes_sql(std::size_t offset) {
  return "pg_catalog.substring(record, " + std::to_string(offset + 1) + ", pg_catalog.position(" +
         field_sql(offset) +
         " OPERATOR(pg_catalog.||) '\\x00'::pg_catalog.bytea, '\\x00'::pg_catalog.bytea)"
         " OPERATOR(pg_catalog.-) 1)";
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Bytes read as Latin-1 are characters of the same numbers; translate then puts each byte's
// glyph in place of every one that is no printable ASCII character. Neither list holds a quote.
std::string glyphs_of_latin1_sql(const std::string& latin1) {
  std::string from;
  std::string to;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    append_utf8(from, static_cast<char32_t>(byte));
    append_utf8(to, console::cp437_glyph(static_cast<std::uint8_t>(byte)));
  }
  return "pg_catalog.translate(" + latin1 + ", '" + from + "', '" + to + "')";
}

}  // namespace

std::string int_at_sql(std::size_t offset) {
  const auto shifted = [&](std::size_t byte, int bits) {
    return "(" + byte_at(offset + byte) + " OPERATOR(pg_catalog.<<) " + std::to_string(bits) + ")";
  };
  return "(" + byte_at(offset) + " OPERATOR(pg_catalog.|) " + shifted(1, 8) +
         " OPERATOR(pg_catalog.|) " + shifted(2, 16) + " OPERATOR(pg_catalog.|) " + shifted(3, 24) +
         ")";
}

// The six references are the ones names_a_category takes; the names are the table's own, which
// hold no quote. Each reference is compared byte by byte, its lowest byte first: for most records
// five of the six fail at their first byte, so every record costs a few byte reads.
std::string category_name_sql() {
  const std::size_t at = offsetof(staff, cat);
  std::string sql = "CASE";
  for (int n = 1; n <= kCategoryCount; ++n) {
    const std::uint32_t reference = category_reference(n);
    sql += " WHEN";
    for (std::size_t byte = 0; byte < 4; ++byte) {
      sql += std::string(byte == 0 ? " " : " AND ") + byte_at(at + byte) +
             " OPERATOR(pg_catalog.=) " + std::to_string((reference >> (8 * byte)) & 0xFF);
    }
    sql += " THEN '" + std::string(category_name_of_number(n)) + "'";
  }
  return sql + " END";
}

// A field whose last byte is a NUL has its end; only one without is searched for a NUL.
std::string text_without_end_sql(std::size_t offset) {
  return "(" + byte_at(offset + kTextField - 1) + " OPERATOR(pg_catalog.<>) 0 AND " +
         "pg_catalog.position(" + field_sql(offset) +
         ", '\\x00'::pg_catalog.bytea) OPERATOR(pg_catalog.=) 0)";
}

std::string whole_record_sql() {
  return "pg_catalog.octet_length(record) OPERATOR(pg_catalog.=) " + std::to_string(kRecordSize);
}

// A text of printable ASCII is its own bytes, which is quickly seen; any other is compared with
// the glyphs of its field's bytes.
std::string text_is_the_fields_sql(std::string_view column, std::size_t offset) {
  const std::string c(column);
  const std::string bytes = text_bytes_sql(offset);
  return "CASE WHEN " + c + " OPERATOR(pg_catalog.~) '^[ -~]*$' THEN pg_catalog.convert_to(" + c +
         ", 'UTF8') OPERATOR(pg_catalog.=) " + bytes + " ELSE " + c + " OPERATOR(pg_catalog.=) " +
         glyphs_of_latin1_sql("pg_catalog.convert_from(" + bytes + ", 'LATIN1')") + " END";
}

std::string record_is_its_columns_sql() {
  const auto same = [](const char* column, std::size_t offset) {
    return std::string(column) + " OPERATOR(pg_catalog.=) " + int_at_sql(offset);
  };
  const std::string category = "(" + category_name_sql() + ")";
  return "CASE WHEN " + whole_record_sql() + " THEN COALESCE(" + same("code", offsetof(staff, id)) +
         " AND (category IS NULL AND " + category + " IS NULL OR category OPERATOR(pg_catalog.=) " +
         category + ") AND " + same("quantity", offsetof(staff, Quantity)) + " AND " +
         same("weight_range", offsetof(staff, weight)) + " AND " +
         same("karat", offsetof(staff, karat)) + " AND " +
         text_is_the_fields_sql("name", offsetof(staff, name)) + " AND " +
         text_is_the_fields_sql("material", offsetof(staff, Material)) + ", false) ELSE false END";
}

std::string finding_sql() {
  return "(category IS NULL OR " + text_without_end_sql(offsetof(staff, name)) + " OR " +
         text_without_end_sql(offsetof(staff, Material)) + " OR NOT " + whole_record_sql() + ")";
}

}  // namespace gemmora::stock::database
