// The stock's schema in the database: schema "gemmora" with the records, the login hash and the
// schema's version. init makes it in one transaction; a start checks it.
//
//   gemmora.stock           one row per record, in the order of `position`:
//     position              bigint identity, the record's place in the stock's order
//     code                  the item code, from the record's bytes; unique
//     category              the category's name, from the record's reference; NULL for none
//     name, material        the texts as UTF-8 (from code page 437), written with the record
//     quantity, weight_range, karat   from the record's bytes
//     record                the 108 bytes exactly, the unshown fields and the bytes behind a
//                           text's NUL included
//   gemmora.login           at most one row: the shop's login password hash
//   gemmora.schema_version  one row: the version of this layout
#pragma once

#include "stock/database/connection.h"
#include "stock/io_status.h"

namespace gemmora::stock::database {

inline constexpr int kSchemaVersion = 1;

IoStatus create_or_migrate_schema(Connection& connection);
IoStatus check_schema_version(Connection& connection);

}  // namespace gemmora::stock::database
