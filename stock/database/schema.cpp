#include "stock/database/schema.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "stock/database/record_sql.h"
#include "stock/database/stock_database.h"
#include "stock/database/transaction.h"

namespace gemmora::stock::database {

namespace {

// The indexes of version 2 beside the order's and the code's: the records check reports, and a
// name's records in the stock's order.
std::string findings_index_sql() {
  return "CREATE INDEX stock_findings ON gemmora.stock (position) WHERE " + finding_sql();
}
std::string names_in_order_index_sql() {
  return "CREATE INDEX stock_by_name_in_order ON gemmora.stock (name, position)";
}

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
         "  category pg_catalog.text GENERATED ALWAYS AS (" +
         category_name_sql() +
         ") STORED,"
         "  name pg_catalog.text COLLATE \"C\" NOT NULL,"
         "  material pg_catalog.text COLLATE \"C\" NOT NULL,"
         "  quantity integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, Quantity)) +
         ") STORED,"
         "  weight_range integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, weight)) +
         ") STORED,"
         "  karat integer NOT NULL GENERATED ALWAYS AS (" +
         int_at_sql(offsetof(staff, karat)) +
         ") STORED,"
         "  record pg_catalog.bytea NOT NULL CONSTRAINT record_is_108_bytes CHECK (" +
         whole_record_sql() +
         "),"
         "  CONSTRAINT " +
         std::string(kCodeConstraint) +
         " UNIQUE (code));"
         "CREATE INDEX stock_by_name ON gemmora.stock (name);"
         "CREATE TABLE gemmora.login ("
         "  only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
         "  password_hash pg_catalog.text NOT NULL);"
         "INSERT INTO gemmora.schema_version (version) VALUES (1)";
}

// Version 2: the readable texts must be the record's own; a name's records are indexed in the
// stock's order, so that a search hands out its first hit at once; the records check reports are
// indexed; and the login hash is changed only through a function of the owner's, over the hash the
// changer verified (or where none is set yet), so that a counter needs no right to the table and
// one of two changes at once is refused rather than lost.
std::string version_2_from_1() {
  return "ALTER TABLE gemmora.stock ADD CONSTRAINT texts_are_the_records CHECK (" +
         text_is_the_fields_sql("name", offsetof(staff, name)) + " AND " +
         text_is_the_fields_sql("material", offsetof(staff, Material)) + ");" +
         findings_index_sql() + ";" + names_in_order_index_sql() +
         ";"
         "DROP INDEX gemmora.stock_by_name;"
         "CREATE FUNCTION gemmora.change_login_hash(verified pg_catalog.text,"
         "                                          new_hash pg_catalog.text)"
         "  RETURNS boolean LANGUAGE sql SECURITY DEFINER"
         "  SET search_path = pg_catalog, pg_temp AS $body$"
         "  WITH changed AS ("
         "    UPDATE gemmora.login SET password_hash = new_hash"
         "     WHERE verified IS NOT NULL AND password_hash OPERATOR(pg_catalog.=) verified"
         "    RETURNING 1),"
         "  made AS ("
         "    INSERT INTO gemmora.login (password_hash) SELECT new_hash WHERE verified IS NULL"
         "    ON CONFLICT (only_row) DO NOTHING RETURNING 1)"
         "  SELECT (SELECT pg_catalog.count(*) FROM changed) OPERATOR(pg_catalog.+)"
         "         (SELECT pg_catalog.count(*) FROM made) OPERATOR(pg_catalog.=) 1"
         "  $body$;"
         "REVOKE ALL ON FUNCTION gemmora.change_login_hash(pg_catalog.text, pg_catalog.text)"
         "  FROM PUBLIC;"
         "COMMENT ON FUNCTION gemmora.change_login_hash(pg_catalog.text, pg_catalog.text) IS"
         "  'Sets the login hash: over the hash given, or where none is set when given none'";
}

// The steps that take an older schema of ours to the next version: step i takes version i + 1
// to i + 2. A new stock is made as version 1 and taken up by every step, so that each step is
// run by every init.
const std::array<std::string, kSchemaVersion - 1>& migrations() {
  static const std::array<std::string, kSchemaVersion - 1> steps = {version_2_from_1()};
  return steps;
}

// Everything any version of ours makes in the schema: relations as name:kind, and functions.
constexpr const char* kOurRelations =
    "{stock:r,stock_position_seq:S,stock_pkey:i,stock_code_is_unique:i,stock_by_name:i,"
    "stock_by_name_in_order:i,stock_findings:i,login:r,login_pkey:i,schema_version:r,"
    "schema_version_pkey:i}";
constexpr const char* kOurFunctions = "{change_login_hash}";

// One init at a time in a database: a second waits, then finds the schema made.
constexpr const char* kInitLock = "SELECT pg_catalog.pg_advisory_xact_lock(4712302585131053)";

constexpr const char* kEncoding = "SELECT pg_catalog.current_setting('server_encoding')";

// The database's owner, whether we are that role, and whether we may act as it.
constexpr const char* kDatabaseOwner =
    "SELECT pg_catalog.pg_get_userbyid(d.datdba)::pg_catalog.text,"
    "       (d.datdba OPERATOR(pg_catalog.=) u.oid)::pg_catalog.text,"
    "       pg_catalog.pg_has_role(d.datdba, 'MEMBER')::pg_catalog.text"
    "  FROM pg_catalog.pg_database AS d, pg_catalog.pg_roles AS u"
    " WHERE d.datname OPERATOR(pg_catalog.=) pg_catalog.current_database()"
    "   AND u.rolname OPERATOR(pg_catalog.=) CURRENT_USER";
constexpr const char* kActAsOwner =
    "SELECT pg_catalog.set_config('role', $1::pg_catalog.text, true)";

constexpr const char* kSchemaThere =
    "SELECT pg_catalog.count(*)::pg_catalog.text FROM pg_catalog.pg_namespace"
    " WHERE nspname OPERATOR(pg_catalog.=) 'gemmora'";

// What the schema holds that is not ours, each as a kind and a name ("trigger", "copy on
// stock"): an owner other than the database's; any relation, function, type or other object we
// did not make, or of another owner; triggers, rules and policies on our tables, and row
// security; and a table every version has that is not there. The owner comes first.
constexpr const char* kStrangers =
    "WITH ns AS (SELECT oid, nspowner FROM pg_catalog.pg_namespace"
    "             WHERE nspname OPERATOR(pg_catalog.=) 'gemmora'),"
    " rel AS (SELECT c.* FROM pg_catalog.pg_class AS c, ns"
    "          WHERE c.relnamespace OPERATOR(pg_catalog.=) ns.oid)"
    " SELECT 0, 'owner', pg_catalog.pg_get_userbyid(ns.nspowner)::pg_catalog.text"
    "   FROM ns, pg_catalog.pg_database AS d"
    "  WHERE d.datname OPERATOR(pg_catalog.=) pg_catalog.current_database()"
    "    AND ns.nspowner OPERATOR(pg_catalog.<>) d.datdba"
    " UNION ALL SELECT 1, 'relation', rel.relname::pg_catalog.text FROM rel, ns"
    "  WHERE rel.relowner OPERATOR(pg_catalog.<>) ns.nspowner OR NOT"
    "        (rel.relname::pg_catalog.text OPERATOR(pg_catalog.||) ':' OPERATOR(pg_catalog.||)"
    "         rel.relkind::pg_catalog.text) OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.text[])"
    " UNION ALL SELECT 2, 'function', p.proname::pg_catalog.text FROM pg_catalog.pg_proc AS p, ns"
    "  WHERE p.pronamespace OPERATOR(pg_catalog.=) ns.oid AND"
    "        (p.proowner OPERATOR(pg_catalog.<>) ns.nspowner OR NOT"
    "         p.proname::pg_catalog.text OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.text[]))"
    " UNION ALL SELECT 3, 'trigger', t.tgname::pg_catalog.text OPERATOR(pg_catalog.||) ' on '"
    "        OPERATOR(pg_catalog.||) rel.relname::pg_catalog.text"
    "   FROM pg_catalog.pg_trigger AS t, rel"
    "  WHERE t.tgrelid OPERATOR(pg_catalog.=) rel.oid AND NOT t.tgisinternal"
    " UNION ALL SELECT 4, 'rule', r.rulename::pg_catalog.text OPERATOR(pg_catalog.||) ' on '"
    "        OPERATOR(pg_catalog.||) rel.relname::pg_catalog.text"
    "   FROM pg_catalog.pg_rewrite AS r, rel WHERE r.ev_class OPERATOR(pg_catalog.=) rel.oid"
    " UNION ALL SELECT 5, 'policy', p.polname::pg_catalog.text OPERATOR(pg_catalog.||) ' on '"
    "        OPERATOR(pg_catalog.||) rel.relname::pg_catalog.text"
    "   FROM pg_catalog.pg_policy AS p, rel WHERE p.polrelid OPERATOR(pg_catalog.=) rel.oid"
    " UNION ALL SELECT 6, 'row security on', rel.relname::pg_catalog.text FROM rel"
    "  WHERE rel.relrowsecurity"
    " UNION ALL SELECT 7, 'type', t.typname::pg_catalog.text FROM pg_catalog.pg_type AS t, ns"
    "  WHERE t.typnamespace OPERATOR(pg_catalog.=) ns.oid AND (t.typowner OPERATOR(pg_catalog.<>)"
    "        ns.nspowner OR t.typrelid OPERATOR(pg_catalog.=) 0 AND NOT EXISTS (SELECT FROM"
    "        pg_catalog.pg_type AS e WHERE e.oid OPERATOR(pg_catalog.=) t.typelem"
    "        AND e.typrelid OPERATOR(pg_catalog.<>) 0))"
    " UNION ALL SELECT 8, 'operator', o.oprname::pg_catalog.text FROM pg_catalog.pg_operator AS o,"
    "        ns WHERE o.oprnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 9, 'collation', c.collname::pg_catalog.text"
    "   FROM pg_catalog.pg_collation AS c, ns WHERE c.collnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 10, 'conversion', c.conname::pg_catalog.text"
    "   FROM pg_catalog.pg_conversion AS c, ns WHERE c.connamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 11, 'operator family', f.opfname::pg_catalog.text"
    "   FROM pg_catalog.pg_opfamily AS f, ns WHERE f.opfnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 12, 'text search configuration', c.cfgname::pg_catalog.text"
    "   FROM pg_catalog.pg_ts_config AS c, ns WHERE c.cfgnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 13, 'text search dictionary', d.dictname::pg_catalog.text"
    "   FROM pg_catalog.pg_ts_dict AS d, ns WHERE d.dictnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 14, 'statistics object', s.stxname::pg_catalog.text"
    "   FROM pg_catalog.pg_statistic_ext AS s, ns"
    "  WHERE s.stxnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 15, 'extension', e.extname::pg_catalog.text"
    "   FROM pg_catalog.pg_extension AS e, ns WHERE e.extnamespace OPERATOR(pg_catalog.=) ns.oid"
    " UNION ALL SELECT 16, 'missing', t.name"
    "   FROM pg_catalog.unnest('{stock,login,schema_version}'::pg_catalog.text[]) AS t (name)"
    "  WHERE NOT EXISTS (SELECT FROM rel WHERE rel.relkind OPERATOR(pg_catalog.=) 'r'"
    "        AND rel.relname::pg_catalog.text OPERATOR(pg_catalog.=) t.name)"
    " ORDER BY 1, 3";

// The version row, and how many there are.
constexpr const char* kVersion =
    "SELECT pg_catalog.count(*)::pg_catalog.text,"
    "       pg_catalog.min(version)::pg_catalog.text FROM gemmora.schema_version";

// How many of the schema's strangers a refusal names.
constexpr int kStrangersNamed = 3;

IoStatus not_ours(const std::string& why) {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "this database holds a schema \"gemmora\" that Gemmora did not make (" +
                               why + "); Gemmora works in it no further, and nothing was changed");
}

IoStatus later_version(int found) {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "the stock in this database was made by a later Gemmora (schema "
                           "version " +
                               std::to_string(found) + "; this program knows up to " +
                               std::to_string(kSchemaVersion) + ")");
}

IoStatus unknown_version(const std::string& found) {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "the stock in this database has " + found +
                               ", which no Gemmora makes: this program cannot bring it up to "
                               "date");
}

IoStatus earlier_version(int found) {
  return IoStatus::refused(Reason::unknown_schema, ENOTSUP,
                           "the stock in this database was made by an earlier Gemmora (schema "
                           "version " +
                               std::to_string(found) +
                               "): run gemmora --database ... init to bring it up to date");
}

std::string text_at(const Result& result, int row, int column) {
  return PQgetvalue(result.get(), row, column);
}

bool parse_int(const std::string& text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// The words for what the schema holds that is not ours, or lacks.
std::string strangers_in_words(const Result& found) {
  const int rows = PQntuples(found.get());
  if (text_at(found, 0, 1) == "owner") {
    return "it belongs to the role \"" + text_at(found, 0, 2) + "\", not to the database's owner";
  }
  const bool lacking = text_at(found, 0, 1) == "missing";
  std::string words = lacking ? "it lacks " : "it holds ";
  for (int row = 0; row < rows && row < kStrangersNamed; ++row) {
    if (row > 0) words += ", ";
    const std::string kind = text_at(found, row, 1);
    words += (kind == "missing" ? "the table" : kind) + " \"" + text_at(found, row, 2) + "\"";
  }
  if (rows > kStrangersNamed) words += " and " + std::to_string(rows - kStrangersNamed) + " more";
  return words + (lacking ? ", which Gemmora makes" : ", which Gemmora did not make");
}

// The schema is ours: the database's owner's, holding only what we make.
IoStatus require_ours(Connection& connection) {
  Result found;
  const IoStatus asked = connection.run(
      kStrangers, Params().text(kOurRelations).text(kOurFunctions), found, Rows::text);
  if (!asked.ok()) return asked;
  if (PQntuples(found.get()) == 0) return {};
  return not_ours(strangers_in_words(found));
}

// The version of a schema that is ours; a table without exactly one version row is no version.
IoStatus read_version(Connection& connection, int& version) {
  Result result;
  if (IoStatus read = connection.run(kVersion, &result); !read.ok()) return read;
  const std::string rows = text_at(result, 0, 0);
  if (rows != "1") {
    return unknown_version(rows == "0" ? "no schema version" : rows + " schema versions");
  }
  if (!parse_int(text_at(result, 0, 1), version)) return unknown_version("no schema version");
  if (version < 1) return unknown_version("schema version " + std::to_string(version));
  return {};
}

// The schema is ours and of a version we know: its version.
IoStatus inspect(Connection& connection, int& version) {
  if (IoStatus ours = require_ours(connection); !ours.ok()) return ours;
  if (IoStatus read = read_version(connection, version); !read.ok()) return read;
  if (version > kSchemaVersion) return later_version(version);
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

// The stock is the database owner's: init acts as that role, which it must be or be a member
// of, so that every counter can tell the stock from one another role made.
IoStatus act_as_database_owner(Connection& connection) {
  Result owner;
  if (IoStatus asked = connection.run(kDatabaseOwner, &owner); !asked.ok()) return asked;
  if (PQntuples(owner.get()) != 1) return IoStatus::failure(EACCES, "the database has no owner");
  const std::string name = text_at(owner, 0, 0);
  if (text_at(owner, 0, 1) == "true") return {};
  if (text_at(owner, 0, 2) != "true") {
    return IoStatus::failure(EACCES, "the stock is made by the database's owner, \"" + name +
                                         "\": run init as that role (user=" + name + ")");
  }
  Result set;
  return connection.run(kActAsOwner, Params().text(name), set, Rows::text);
}

IoStatus migrate(Connection& connection, int version) {
  for (int step = version; step < kSchemaVersion; ++step) {
    if (IoStatus done = connection.run(migrations()[static_cast<std::size_t>(step - 1)].c_str());
        !done.ok()) {
      return done;
    }
  }
  if (version == kSchemaVersion) return {};
  Result updated;
  return connection.run("UPDATE gemmora.schema_version SET version = $1::integer",
                        Params().int32(kSchemaVersion), updated);
}

// A stock of this version needs nothing, from anyone; making or migrating one is the owner's.
IoStatus create_or_migrate(Connection& connection) {
  if (IoStatus locked = connection.run(kInitLock); !locked.ok()) return locked;
  Result there;
  if (IoStatus asked = connection.run(kSchemaThere, &there); !asked.ok()) return asked;
  int version = 0;
  if (text_at(there, 0, 0) != "0") {
    if (IoStatus known = inspect(connection, version); !known.ok()) return known;
    if (version == kSchemaVersion) return {};
  }
  if (IoStatus owner = act_as_database_owner(connection); !owner.ok()) return owner;
  if (version == 0) {
    if (IoStatus made = connection.run(create_version_1().c_str()); !made.ok()) return made;
    version = 1;
  }
  return migrate(connection, version);
}

// The guarantees that let check look only at the rows the findings index holds: the checks on the
// record's length and texts, and the unique code, in force for every row; the columns read from
// the record still computed from it; the index of findings whole.
constexpr const char* kGuarantees =
    "SELECT ((SELECT pg_catalog.count(*) FROM pg_catalog.pg_constraint"
    "          WHERE conrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass('gemmora.stock')"
    "            AND convalidated AND conname::pg_catalog.text OPERATOR(pg_catalog.=) ANY"
    "                ('{record_is_108_bytes,texts_are_the_records,stock_code_is_unique}'"
    "                 ::pg_catalog.text[])) OPERATOR(pg_catalog.=) 3"
    "    AND (SELECT pg_catalog.count(*) FROM pg_catalog.pg_attribute"
    "          WHERE attrelid OPERATOR(pg_catalog.=) pg_catalog.to_regclass('gemmora.stock')"
    "            AND attgenerated OPERATOR(pg_catalog.=) 's' AND attname::pg_catalog.text"
    "                OPERATOR(pg_catalog.=) ANY"
    "                ('{code,category,quantity,weight_range,karat}'::pg_catalog.text[]))"
    "        OPERATOR(pg_catalog.=) 5"
    "    AND EXISTS (SELECT FROM pg_catalog.pg_index WHERE indisvalid AND indexrelid"
    "                OPERATOR(pg_catalog.=) pg_catalog.to_regclass('gemmora.stock_findings')))"
    "       ::pg_catalog.text";

}  // namespace

const char* dropping_stock_indexes_sql() {
  return "ALTER TABLE gemmora.stock DROP CONSTRAINT stock_pkey,"
         "  DROP CONSTRAINT stock_code_is_unique;"
         "DROP INDEX gemmora.stock_by_name_in_order, gemmora.stock_findings";
}

// The order's key and the code's constraint as version 1's table makes them: each index takes
// its constraint's name.
std::vector<std::string> stock_indexes_sql() {
  return {
      "ALTER TABLE gemmora.stock ADD CONSTRAINT stock_pkey PRIMARY KEY (position)",
      "ALTER TABLE gemmora.stock ADD CONSTRAINT " + std::string(kCodeConstraint) + " UNIQUE (code)",
      names_in_order_index_sql(), findings_index_sql()};
}

IoStatus stock_guarantees_hold(Connection& connection, bool& hold) {
  Result result;
  if (IoStatus asked = connection.run(kGuarantees, &result); !asked.ok()) return asked;
  hold = text_at(result, 0, 0) == "true";
  return {};
}

IoStatus create_or_migrate_schema(Connection& connection) {
  if (IoStatus encoding = require_utf8(connection); !encoding.ok()) return encoding;
  return in_write_transaction(connection, [&] { return create_or_migrate(connection); });
}

IoStatus check_schema_version(Connection& connection) {
  Result there;
  if (IoStatus asked = connection.run(kSchemaThere, &there); !asked.ok()) return asked;
  if (text_at(there, 0, 0) == "0") {
    return IoStatus::refused(Reason::no_stock, ENOENT,
                             "this database holds no Gemmora stock: run gemmora --database ... "
                             "init");
  }
  int version = 0;
  if (IoStatus known = inspect(connection, version); !known.ok()) return known;
  if (version < kSchemaVersion) return earlier_version(version);
  return {};
}

}  // namespace gemmora::stock::database
