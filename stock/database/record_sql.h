// What the server reads from a record's bytes, as SQL built from the record's layout and the
// field rules (stock/field_rules.h), so that the server and the program never read a field two
// ways. Each expression reads the bytea column `record`.
#pragma once

#include <cstddef>
#include <string>

namespace gemmora::stock::database {

// The little-endian 32-bit integer at a byte offset.
std::string int_at_sql(std::size_t offset);
// The name of the category the reference in `cat` names; NULL when it names none.
std::string category_name_sql();
// True when the text field at a byte offset holds no NUL in its bytes.
std::string text_without_end_sql(std::size_t offset);
// True when the record is one whole record long.
std::string whole_record_sql();

}  // namespace gemmora::stock::database
