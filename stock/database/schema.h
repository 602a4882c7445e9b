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
//                           (checked to be the record's own, as are its length and the readable
//                           texts; the records check reports indexed in stock_findings)
//   gemmora.login           at most one row: the shop's login password hash, changed only by
//                           gemmora.change_login_hash, the owner's, over the hash verified
//   gemmora.schema_version  one row: the version of this layout
//
// The schema belongs to the database's owner and holds nothing else: every counter checks that
// before it works in it.
#pragma once

#include <string>
#include <vector>

#include "stock/database/connection.h"
#include "stock/io_status.h"

namespace gemmora::stock::database {

inline constexpr int kSchemaVersion = 2;
// The unique constraint on the stock's item codes: a clash with it, and only with it, is a code
// held already.
inline constexpr char kCodeConstraint[] = "stock_code_is_unique";

// init: makes the stock, or brings one of ours up to this version, as the database's owner;
// refuses a schema "gemmora" that is not ours (another owner, objects we did not make).
IoStatus create_or_migrate_schema(Connection& connection);
// The start: the stock is there, ours, and of this version.
IoStatus check_schema_version(Connection& connection);
// The stock's indexes (the order's key, the code's constraint, the names in order, the
// findings): what drops them, and each statement that makes one of them again as init makes it.
const char* dropping_stock_indexes_sql();
std::vector<std::string> stock_indexes_sql();
// Whether the constraints and the index that keep every row whole, consistent and its findings
// indexed are all in place, so that check need not read every row.
IoStatus stock_guarantees_hold(Connection& connection, bool& hold);

}  // namespace gemmora::stock::database
