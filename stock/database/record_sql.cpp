#include "stock/database/record_sql.h"

#include <cstddef>

#include "stock/categories.h"
#include "stock/field_rules.h"
#include "stock/staff.h"

namespace gemmora::stock::database {

namespace {

// get_byte counts from 0, substring from 1.
std::string byte_at(std::size_t offset) {
  return "pg_catalog.get_byte(record, " + std::to_string(offset) + ")";
}

}  // namespace

std::string int_at_sql(std::size_t offset) {
  return "(" + byte_at(offset) + " | (" + byte_at(offset + 1) + " << 8) | (" + byte_at(offset + 2) +
         " << 16) | (" + byte_at(offset + 3) + " << 24))";
}

// The six references are the ones names_a_category takes; the names are the table's own, which
// hold no quote.
std::string category_name_sql() {
  std::string sql = "CASE " + int_at_sql(offsetof(staff, cat));
  for (int n = 1; n <= kCategoryCount; ++n) {
    sql += " WHEN " + std::to_string(category_reference(n)) + " THEN '" +
           std::string(category_name_of_number(n)) + "'";
  }
  return sql + " END";
}

std::string text_without_end_sql(std::size_t offset) {
  return "pg_catalog.position(pg_catalog.substring(record, " + std::to_string(offset + 1) + ", " +
         std::to_string(kTextField) + "), '\\x00'::bytea) = 0";
}

std::string whole_record_sql() {
  return "pg_catalog.octet_length(record) = " + std::to_string(kRecordSize);
}

}  // namespace gemmora::stock::database
