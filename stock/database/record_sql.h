// What the server reads from a record's bytes, as SQL built from the record's layout and the
// field rules (stock/field_rules.h), so that the server and the program never read a field two
// ways. Each expression reads the bytea column `record`; every function, operator and type in
// them is named with its schema, so that no search path has a say in what they mean.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gemmora::stock::database {

// The little-endian 32-bit integer at a byte offset.
std::string int_at_sql(std::size_t offset);
// The name of the category the reference in `cat` names; NULL when it names none.
std::string category_name_sql();
// True when the text field at a byte offset holds no NUL in its bytes.
std::string text_without_end_sql(std::size_t offset);
// True when the record is one whole record long.
std::string whole_record_sql();
// True when the text column `column` is the text field at a byte offset as the program reads it:
// the bytes before the first NUL, each byte's code page 437 glyph in UTF-8.
std::string text_is_the_fields_sql(std::string_view column, std::size_t offset);
// True when the columns read from a whole record (code, category, name, material, quantity,
// weight_range, karat) are what its bytes give; false for a record that is not whole.
std::string record_is_its_columns_sql();
// True when the record is one the check reports: not whole, of no category, or a text without
// its end.
std::string finding_sql();

}  // namespace gemmora::stock::database
