#include "stock/database/schema.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>

#include "stock/database/record_sql.h"
#include "stock/database/stock_database.h"
#include "stock/database/transaction.h"

namespace gemmora::stock::database {

namespace {

// Version 1, made whole in an empty database. The columns beside `record` read it as the
// program does.
std::string create_version_1() {
  return "CREATE SCHEMA gemmora;"
         "COMMENT ON SCHEMA gemmora IS 'The stock of Gemmora, the jewellery shop''s program';"
         "CREATE TABLE gemmora.schema_version ("
         "  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
         "  version integer NOT NULL);"
         "CREATE TABLE gemmora.stock ("
         "  position bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
         "  code integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, id)) +
         ") STORED,"
         "  category text GENERATED ALWAYS AS (" +
         category_name_sql() +
         ") STORED,"
         "  name text COLLATE \"C\" NOT NULL,"
         "  material text COLLATE \"C\" NOT NULL,"
         "  quantity integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, Quantity)) +
         ") STORED,"
         "  weight_range integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, weight)) +
         ") STORED,"
         "  karat integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, karat)) +
         ") STORED,"
         "  record bytea NOT NULL CONSTRAINT record_is_108_bytes CHECK (" +
         whole_record_sql() +
         "),"
         "  CONSTRAINT stock_code_is_unique UNIQUE (code));"
         "CREATE INDEX stock_by_name ON gemmora.stock (name);"
         "CREATE TABLE gemmora.login ("
         "  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
         "  password_hash text NOT NULL);"
         "INSERT INTO gemmora.schema_version (version) VALUES (1)";
}

// The steps that take an older schema of ours to the next version: step i takes version i + 1
// to i + 2. Version 1 is the first, so there are none yet.
constexpr std::array<const char*, kSchemaVersion - 1> kMigrations = {};

// One init at a time in a database: a second waits, then finds the schema made.
constexpr const char* kInitLock = "SELECT pg_catalog.pg_advisory_xact_lock(4712302585131053)";

constexpr const char* kEncoding = "SELECT pg_catalog.current_setting('server_encoding')";

// Whether schema "gemmora" is there, and whether it holds our version table.
constexpr const char* kWhatIsThere =
    "SELECT (SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname = 'gemmora'),"
    "       pg_catalog.to_regclass('gemmora.schema_version') IS NOT NULL";

constexpr const char* kVersion = "SELECT version FROM gemmora.schema_version";

IoStatus not_ours() {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "this database holds a schema \"gemmora\" that Gemmora did not make; "
                           "nothing was changed");
}

IoStatus later_version(int found) {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "the stock in this database was made by a later Gemmora (schema "
                           "version " +
                               std::to_string(found) + "; this program knows up to " +
                               std::to_string(kSchemaVersion) + ")");
}

IoStatus unknown_version(int found) {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "the stock in this database has schema version " +
                               std::to_string(found) +
                               ", which this program cannot bring up to date");
}

int integer_at(const Result& result, int column) {
  const char* text = PQgetvalue(result.get(), 0, column);
  int value = 0;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

IoStatus read_version(Connection& connection, int& version) {
  Result result;
  if (IoStatus read = connection.run(kVersion, &result); !read.ok()) return read;
  if (PQntuples(result.get()) != 1) return unknown_version(0);
  version = integer_at(result, 0);
  return {};
}

IoStatus require_utf8(Connection& connection) {
  Result encoding;
  if (IoStatus read = connection.run(kEncoding, &encoding); !read.ok()) return read;
  const std::string name = PQgetvalue(encoding.get(), 0, 0);
  if (name == "UTF8") return {};
  return IoStatus::failure(EINVAL, "the database's encoding is " + name +
                                       "; the stock needs a database in UTF8 (createdb "
                                       "--encoding=UTF8 --template=template0)");
}

IoStatus migrate(Connection& connection, int version) {
  if (version > kSchemaVersion) return later_version(version);
  if (version < 1) return unknown_version(version);
  for (int step = version; step < kSchemaVersion; ++step) {
    if (IoStatus done = connection.run(kMigrations[static_cast<std::size_t>(step - 1)]);
        !done.ok()) {
      return done;
    }
  }
  if (version == kSchemaVersion) return {};
  Result updated;
  return connection.run("UPDATE gemmora.schema_version SET version = $1::integer",
                        Params().int32(kSchemaVersion), updated);
}

IoStatus create_or_migrate(Connection& connection) {
  if (IoStatus locked = connection.run(kInitLock); !locked.ok()) return locked;
  Result there;
  if (IoStatus asked = connection.run(kWhatIsThere, &there); !asked.ok()) return asked;
  const bool schema_there = integer_at(there, 0) > 0;
  const bool versioned = std::string_view(PQgetvalue(there.get(), 0, 1)) == "t";
  if (!schema_there) return connection.run(create_version_1().c_str());
  if (!versioned) return not_ours();
  int version = 0;
  if (IoStatus read = read_version(connection, version); !read.ok()) return read;
  return migrate(connection, version);
}

}  // namespace

IoStatus create_or_migrate_schema(Connection& connection) {
  if (IoStatus encoding = require_utf8(connection); !encoding.ok()) return encoding;
  return in_write_transaction(connection, [&] { return create_or_migrate(connection); });
}

IoStatus check_schema_version(Connection& connection) {
  int version = 0;
  if (IoStatus read = read_version(connection, version); !read.ok()) return read;
  if (version > kSchemaVersion) return later_version(version);
  if (version < kSchemaVersion) {
    return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                             "the stock in this database was made by an earlier Gemmora (schema "
                             "version " +
                                 std::to_string(version) +
                                 "): run gemmora --database ... init to bring it up to date");
  }
  return {};
}

}  // namespace gemmora::stock::database
