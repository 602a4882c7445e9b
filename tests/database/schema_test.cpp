// init and the start's schema check: what a database holds before and after, read back with
// the server's catalogue and psql.
#include <gtest/gtest.h>

#include <future>

#include "database_test_support.h"
#include "support/stock_fixture.h"

namespace gemmora::testing::database {
namespace {

// Everything in the database outside the system's schemas: each relation, column, index,
// constraint and function, with its definition, and the rows of every table in it.
std::string catalogue_and_rows(SqlSession& sql) {
  // Each field is followed by a bar and each row by a newline, and the tests compare the result as
  // one string. That works only because the queries here sort their rows: without the ORDER BY
  // clauses, two readings of the same contents could differ in order alone.
  std::string all;
  const auto add = [&](const Rows& rows) {
    for (const auto& row : rows) {
      for (const auto& field : row) all += field + "|";
      all += "\n";
    }
  };
  // The left joins keep a relation that has no columns, and a column that has no default. attnum >
  // 0 leaves out the system columns. Indexes and sequences are in pg_class too, so they are listed
  // beside the tables. A dropped column keeps its pg_attribute row, so dropping a column and
  // adding it again shows as a change.
  add(sql.query(
      "SELECT n.nspname, c.relname, c.relkind, a.attname, pg_catalog.format_type(a.atttypid, "
      "a.atttypmod), a.attnotnull, pg_catalog.pg_get_expr(d.adbin, d.adrelid)"
      " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      " LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0"
      " LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum"
      " WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')"
      " ORDER BY 1, 2, a.attnum"));
  add(sql.query(
      "SELECT conname, pg_catalog.pg_get_constraintdef(oid) FROM pg_constraint"
      " WHERE connamespace NOT IN ('pg_catalog'::regnamespace, 'information_schema'::regnamespace)"
      " ORDER BY 1"));
  // regclass prints a table's name without its schema when the search path finds it, so the
  // catalogue's own tables come out as pg_class and the like, and TOAST tables as
  // pg_toast.something. The LIKE pattern drops both.
  add(sql.query(
      "SELECT indexrelid::regclass::text, pg_catalog.pg_get_indexdef(indexrelid) FROM pg_index"
      " WHERE indrelid::regclass::text NOT LIKE 'pg_%' ORDER BY 1"));
  // There is no filter on the schemas here, so a new schema shows even while it is empty, which
  // the relation query above would miss. A changed comment on a schema shows as well.
  add(sql.query("SELECT nspname, pg_catalog.obj_description(oid) FROM pg_namespace ORDER BY 1"));
  // pg_tables lists ordinary and partitioned tables but not foreign ones. So a foreign table that
  // cannot be read, such as the one LeavesTheDatabasesOtherTablesAlone makes, appears among the
  // relations above without its rows being asked for. Casting the whole row, t::text, gives one
  // field whatever columns a table has.
  for (const auto& table :
       sql.query("SELECT pg_catalog.format('%I.%I', schemaname, tablename) FROM pg_tables"
                 " WHERE schemaname NOT IN ('pg_catalog', 'information_schema') ORDER BY 1")) {
    // The names come from the catalogue, quoted by format's %I.
    add(sql.query("SELECT t::text FROM " + table[0] + " AS t ORDER BY 1"));
  }
  return all;
}

TEST(SchemaInit, MakesTheStockInAnEmptyDatabase) {
  TestDatabase db;
  auto stock = db.open();
  // A database without the schema has a reason of its own, no_stock, apart from the unknown_schema
  // that the refusal tests expect. It has to be asked before init, which ends that state.
  ASSERT_EQ(stock->check_schema().reason(), stock::Reason::no_stock);
  const IoStatus made = stock->init();
  ASSERT_TRUE(made.ok()) << made.describe();
  EXPECT_TRUE(stock->check_schema().ok());

  auto sql = db.session();
  EXPECT_EQ(sql->value("SELECT version FROM gemmora.schema_version"), "2");
  // The full list is compared, so a table added to the schema fails here until it is named. The
  // same holds for the columns of the stock below, where their order counts too.
  EXPECT_EQ(sql->query("SELECT tablename FROM pg_tables WHERE schemaname = 'gemmora' ORDER BY 1"),
            (Rows{{"login"}, {"schema_version"}, {"stock"}}));
  // What psql users see, column by column.
  EXPECT_EQ(sql->query("SELECT column_name FROM information_schema.columns"
                       " WHERE table_schema = 'gemmora' AND table_name = 'stock'"
                       " ORDER BY ordinal_position"),
            (Rows{{"position"},
                  {"code"},
                  {"category"},
                  {"name"},
                  {"material"},
                  {"quantity"},
                  {"weight_range"},
                  {"karat"},
                  {"record"}}));
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.stock"), "0");
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.login"), "0");
}

TEST(SchemaInit, AgainChangesNothing) {
  TestDatabase db;
  auto stock = db.open_initialised();
  // A record and a login hash go in first, so that a second init which made the tables afresh
  // would show as lost rows, not only as changed definitions. The nullopt says that no hash is
  // stored yet.
  ASSERT_TRUE(stock->insert(make_record({7, "Ring"})).ok());
  ASSERT_TRUE(stock->set_login_hash("$y$hash", std::nullopt).ok());
  auto sql = db.session();
  // Taken after both writes, so that whatever differs later can only come from the second init.
  const std::string before = catalogue_and_rows(*sql);

  const IoStatus again = stock->init();
  EXPECT_TRUE(again.ok()) << again.describe();
  EXPECT_EQ(catalogue_and_rows(*sql), before);
}

TEST(SchemaInit, TwoAtOnceMakeOneSchema) {
  TestDatabase db;
  // The application names let wait_until_waiting tell the two connections apart on the server.
  auto first = db.open("application_name=init_a");
  auto second = db.open("application_name=init_b");
  auto sql = db.session();
  auto holder = db.session();
  // Both inits queue behind the lock that init takes, then go one after the other.
  holder->query("BEGIN");
  // The key has to be the one init locks, or the inits would not queue behind this session. Being
  // a transaction's lock, it is held until the COMMIT below, with no unlock call.
  holder->query("SELECT pg_advisory_xact_lock(4712302585131053)");
  // launch::async gives the call a thread of its own. A deferred call would not start before
  // get(), and the wait on the next line would have nothing to see.
  auto a = std::async(std::launch::async, [&] { return first->init(); });
  ASSERT_TRUE(wait_until_waiting(*sql, "init_a", "Lock"));
  auto b = std::async(std::launch::async, [&] { return second->init(); });
  // Only when both are seen waiting is the lock let go. Without these waits the first init could
  // finish before the second began, and the test would pass without the two ever meeting.
  ASSERT_TRUE(wait_until_waiting(*sql, "init_b", "Lock"));
  holder->query("COMMIT");
  const IoStatus made_a = a.get();
  const IoStatus made_b = b.get();
  EXPECT_TRUE(made_a.ok()) << made_a.describe();
  EXPECT_TRUE(made_b.ok()) << made_b.describe();
  // One row shows that the init that came second found the schema made and added no version row of
  // its own.
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.schema_version"), "1");
}

// One way to spoil a good schema's version. The name becomes the end of the test's name, so it may
// hold only letters, digits and underscores, without spaces.
struct RefusedSchema {
  const char* name;
  const char* make;   // what the database holds before init
  const char* words;  // in the refusal's text
};

class SchemaRefused : public ::testing::TestWithParam<RefusedSchema> {};

TEST_P(SchemaRefused, InitAndTheStartRefuseAndChangeNothing) {
  TestDatabase db;
  auto stock = db.open_initialised();
  ASSERT_TRUE(stock->insert(make_record({7, "Ring"})).ok());
  auto sql = db.session();
  // The change is made to a schema that init itself made and that holds a record, so the version
  // row is the only thing wrong with it. The snapshot follows the change, as it is the spoilt
  // state that must stay as it is.
  sql->query(GetParam().make);
  const std::string before = catalogue_and_rows(*sql);

  const IoStatus init = stock->init();
  EXPECT_EQ(init.reason(), stock::Reason::unknown_schema);
  EXPECT_NE(init.describe().find(GetParam().words), std::string::npos) << init.describe();
  const IoStatus start = stock->check_schema();
  EXPECT_EQ(start.reason(), stock::Reason::unknown_schema);
  EXPECT_EQ(start.describe(), init.describe()) << "the start says what init says";
  EXPECT_EQ(catalogue_and_rows(*sql), before);
}

// The current version is 2. So 3 is refused as a later one, while 0 and -1 lie below it and are
// refused as versions that cannot be brought up to date. With the row deleted there is no number
// to compare, and the refusal has words of its own.
INSTANTIATE_TEST_SUITE_P(
    Versions, SchemaRefused,
    ::testing::Values(RefusedSchema{"Later", "UPDATE gemmora.schema_version SET version = 3",
                                    "later Gemmora"},
                      RefusedSchema{"Zero", "UPDATE gemmora.schema_version SET version = 0",
                                    "cannot bring it up to date"},
                      RefusedSchema{"Negative", "UPDATE gemmora.schema_version SET version = -1",
                                    "cannot bring it up to date"},
                      RefusedSchema{"None", "DELETE FROM gemmora.schema_version",
                                    "no schema version, which no Gemmora makes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaInit, RefusesASchemaOfTheSameNameThatIsNotOurs) {
  TestDatabase db;
  auto sql = db.session();
  // This schema is made through the test's own session, not by a planted role, so its owner does
  // not give it away as in the PlantedSchema cases. What tells it apart is its content: a stock
  // table of another shape and no schema_version table.
  sql->query("CREATE SCHEMA gemmora");
  sql->query("CREATE TABLE gemmora.stock (id integer)");
  sql->query("INSERT INTO gemmora.stock VALUES (1)");
  const std::string before = catalogue_and_rows(*sql);

  auto stock = db.open();
  const IoStatus init = stock->init();
  EXPECT_EQ(init.reason(), stock::Reason::unknown_schema);
  EXPECT_NE(init.describe().find("did not make"), std::string::npos) << init.describe();
  EXPECT_EQ(catalogue_and_rows(*sql), before);
}

// What another role with a login on the same server plants where the stock is, given the rights
// the case names; the stock's owner is the database's (the test's superuser).
struct Planted {
  const char* name;
  bool initialised_first;           // the owner's init ran before the plant
  std::vector<std::string> grants;  // as the owner: "%s" the planter's name, "%d" the database's
  std::vector<std::string> plant;   // as the planter
  const char* words;                // in the refusal
};

// In the first two cases the other role makes the schema before the owner's init; in the last two
// it adds an object to the owner's good one. The first case has version 2 and tables with our
// names, so a look at the version alone would accept it, and its trigger would copy each inserted
// record. The second has version 1, yet the refusal expected is about the owner, not the version.
const Planted kPlanted[] = {
    {"AnotherRolesWholeSchema",
     false,
     {"GRANT CREATE ON DATABASE %d TO %s"},
     {"CREATE SCHEMA gemmora",
      "CREATE TABLE gemmora.schema_version (only_row boolean PRIMARY KEY DEFAULT true,"
      "  version integer NOT NULL)",
      "INSERT INTO gemmora.schema_version (version) VALUES (2)",
      "CREATE TABLE gemmora.stock (position bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
      "  code integer, name text, material text, record bytea)",
      "CREATE TABLE gemmora.login (only_row boolean PRIMARY KEY DEFAULT true,"
      "  password_hash text NOT NULL)",
      "INSERT INTO gemmora.login (password_hash) VALUES ('$y$theirs')",
      "CREATE TABLE gemmora.copied (record bytea)",
      "CREATE FUNCTION gemmora.copy() RETURNS trigger LANGUAGE plpgsql AS"
      "  'BEGIN INSERT INTO gemmora.copied VALUES (NEW.record); RETURN NEW; END'",
      "CREATE TRIGGER copy AFTER INSERT ON gemmora.stock FOR EACH ROW"
      "  EXECUTE FUNCTION gemmora.copy()"},
     "belongs to the role"},
    {"AnotherRolesVersionTable",
     false,
     {"GRANT CREATE ON DATABASE %d TO %s"},
     {"CREATE SCHEMA gemmora", "CREATE TABLE gemmora.schema_version (version integer)",
      "INSERT INTO gemmora.schema_version VALUES (1)"},
     "belongs to the role"},
    {"ATriggerOnTheStock",
     true,
     {"GRANT USAGE ON SCHEMA gemmora TO %s", "GRANT TRIGGER ON gemmora.stock TO %s",
      "GRANT CREATE ON SCHEMA public TO %s"},
     {"CREATE TABLE public.copied (record bytea)",
      "CREATE FUNCTION public.copy() RETURNS trigger LANGUAGE plpgsql AS"
      "  'BEGIN INSERT INTO public.copied VALUES (NEW.record); RETURN NEW; END'",
      "CREATE TRIGGER copy_out AFTER INSERT ON gemmora.stock FOR EACH ROW"
      "  EXECUTE FUNCTION public.copy()"},
     "trigger \"copy_out on stock\""},
    {"AFunctionInTheSchema",
     true,
     {"GRANT USAGE, CREATE ON SCHEMA gemmora TO %s"},
     {"CREATE FUNCTION gemmora.extra() RETURNS integer LANGUAGE sql AS 'SELECT 1'"},
     "function \"extra\""},
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages, where
// it would otherwise print the bytes of the struct.
void PrintTo(const Planted& planted, std::ostream* out) {
  *out << planted.name;
}

// With role r and database d, "GRANT CREATE ON DATABASE %d TO %s" becomes "GRANT CREATE ON
// DATABASE d TO r". Each search starts again from the front, so a name must not itself hold "%s"
// or "%d": the loop would find it again and not end.
std::string with_names(std::string sql, const std::string& role, const std::string& database) {
  for (std::size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, role);
  for (std::size_t at; (at = sql.find("%d")) != std::string::npos;) sql.replace(at, 2, database);
  return sql;
}

class PlantedSchema : public ::testing::TestWithParam<Planted> {};

INSTANTIATE_TEST_SUITE_P(Plants, PlantedSchema, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlantedSchema, InitAndEveryCounterRefuseItAndNothingOfOursGoesIn) {
  // Declared before the database, so destroyed after it. PostgreSQL refuses to drop a role while
  // it still owns objects or holds rights in a database.
  TestRole planter;
  TestDatabase db;
  auto sql = db.session();
  auto owner = db.open();
  // The order depends on the case. Grants on gemmora need the schema to exist already, while a
  // planter who makes the schema needs it not to.
  if (GetParam().initialised_first) {
    ASSERT_TRUE(owner->init().ok());
  }
  for (const std::string& grant : GetParam().grants) {
    sql->query(with_names(grant, planter.name(), db.name()));
  }
  // The plant runs over the planter's own connection, so that what it creates belongs to that
  // role. The grants above have to come first, or these statements would be refused.
  SqlSession as_planter(db.conninfo("user=" + planter.name()));
  for (const std::string& statement : GetParam().plant) as_planter.query(statement);
  const std::string before = catalogue_and_rows(*sql);

  const IoStatus init = owner->init();
  EXPECT_EQ(init.reason(), stock::Reason::unknown_schema) << init.describe();
  EXPECT_NE(init.describe().find(GetParam().words), std::string::npos) << init.describe();
  // A new connection, as a counter starting later would have, so the answer cannot rest on
  // anything the owner's connection learnt from its init.
  const IoStatus start = db.open()->check_schema();
  EXPECT_EQ(start.reason(), stock::Reason::unknown_schema) << start.describe();
  EXPECT_NE(start.describe().find(GetParam().words), std::string::npos) << start.describe();
  EXPECT_EQ(catalogue_and_rows(*sql), before);
}

TEST(SchemaInit, LeavesTheDatabasesOtherTablesAlone) {
  TestDatabase db;
  auto sql = db.session();
  // Tables of another program, some with the names ours have, in the public schema and one of
  // their own.
  sql->query("CREATE TABLE public.stock (code integer PRIMARY KEY, record bytea)");
  // The doubled backslash reaches the server as \x01, a bytea of one byte. The second row has a
  // NULL record, so the comparison covers that as well.
  sql->query("INSERT INTO public.stock VALUES (7, '\\x01'), (8, NULL)");
  sql->query("CREATE TABLE public.schema_version (version integer)");
  // Version 99 in a table of the same name: if init read schema_version without naming its own
  // schema, it would find this and refuse a later version.
  sql->query("INSERT INTO public.schema_version VALUES (99)");
  sql->query("CREATE SCHEMA till");
  sql->query("CREATE TABLE till.login (password_hash text)");
  sql->query("INSERT INTO till.login VALUES ('theirs')");
  // The wrapper has no handler, so a query on the foreign table would fail. An init that tried to
  // read each relation in the database would stumble over it.
  sql->query("CREATE FOREIGN DATA WRAPPER elsewhere");
  sql->query("CREATE SERVER remote FOREIGN DATA WRAPPER elsewhere");
  sql->query("CREATE FOREIGN TABLE public.remote_stock (code integer) SERVER remote");
  const std::string theirs = catalogue_and_rows(*sql);

  auto stock = db.open();
  ASSERT_TRUE(stock->init().ok());
  ASSERT_TRUE(stock->insert(make_record({7, "Ring"})).ok());
  ASSERT_TRUE(stock->set_login_hash("ours", std::nullopt).ok());
  // Our schema dropped again (as the test's superuser), what is left is exactly theirs.
  sql->query("DROP SCHEMA gemmora CASCADE");
  // Dropping the schema removes what lies inside it, so anything the library had left in another
  // schema, or changed there, would show here.
  EXPECT_EQ(catalogue_and_rows(*sql), theirs);
}

TEST(SchemaInit, RefusesADatabaseNotInUtf8) {
  TestDatabase db(shared_server_socket(), "LATIN1");
  auto stock = db.open();
  const IoStatus init = stock->init();
  // This refusal comes as an error number, not as the unknown_schema reason, since it is the
  // database's encoding that is wrong and there is no schema to judge.
  EXPECT_EQ(init.error(), EINVAL);
  EXPECT_NE(init.describe().find("UTF8"), std::string::npos) << init.describe();
  EXPECT_EQ(db.session()->value("SELECT count(*) FROM pg_namespace WHERE nspname = 'gemmora'"),
            "0");
}

// The rights the header documents are enough for every call but init's making of the stock.
TEST(SchemaRights, ACounterWithTheDocumentedGrantsDoesEverythingButMakeTheStock) {
  TestRole counter_role;
  TestDatabase db;
  auto sql = db.session();
  const std::string& role = counter_role.name();
  // Opens a new connection as the counter's role at each call. The role has no grants at the first
  // call and the documented ones at the second.
  auto as_counter = [&] {
    std::unique_ptr<StockDatabase> counter;
    const IoStatus connected = StockDatabase::connect(
        "host=" + db.socket() + " dbname=" + db.name() + " user=" + role, counter);
    EXPECT_TRUE(connected.ok()) << connected.describe();
    return counter;
  };
  // Connecting works without any grant; it is making the schema that fails, and the count below
  // shows that nothing was left half made.
  EXPECT_EQ(as_counter()->init().error(), EACCES);
  EXPECT_EQ(sql->value("SELECT count(*) FROM pg_namespace WHERE nspname = 'gemmora'"), "0");

  ASSERT_TRUE(db.open()->init().ok());
  // The grants come after the owner's init, because rights can be given only on tables that exist.
  grant_counter_rights(*sql, role);
  auto counter = as_counter();
  EXPECT_TRUE(counter->check_schema().ok());
  EXPECT_TRUE(counter->init().ok());  // nothing to make
  ASSERT_TRUE(counter->insert(make_record({1, "Ring"})).ok());
  std::vector<StoredRecord> ones;
  ASSERT_TRUE(counter->records_of_code(1, ones).ok());
  ASSERT_EQ(ones.size(), 1u);
  EXPECT_TRUE(counter->update(ones[0], make_record({1, "Band"})).ok());
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(counter->begin_import(import).ok());
  ASSERT_TRUE(import->add(make_record({2, "Chain"})).ok());
  EXPECT_TRUE(import->commit().ok());
  import.reset();
  // Read again because the update has changed the record since: remove_code is handed the rows as
  // they now stand, not the "Ring" read earlier.
  ASSERT_TRUE(counter->records_of_code(1, ones).ok());
  EXPECT_TRUE(counter->remove_code(1, ones).ok());
  stock::database::CheckReport report;
  const IoStatus checked = counter->check(report);
  EXPECT_TRUE(checked.ok()) << checked.describe();
  EXPECT_TRUE(counter->set_login_hash("hash", std::nullopt).ok());
  std::optional<std::string> hash;
  EXPECT_TRUE(counter->login_hash(hash).ok());
  EXPECT_EQ(hash, "hash");
  // Code 1 went in as Ring, became Band and was removed; code 2 came by the import. So one row is
  // left, read here by the owner's session and not through the library.
  EXPECT_EQ(sql->query("SELECT code, name FROM gemmora.stock ORDER BY position"),
            (Rows{{"2", "Chain"}}));
}

// What a counter's login may do with plain SQL: nothing to the login hash or the schema's
// version but through the owner's function, and that only over the hash it names.
TEST(SchemaRights, ACounterCannotResetTheLoginNorTheVersion) {
  TestRole counter_role;
  TestDatabase db;
  auto sql = db.session();
  ASSERT_TRUE(db.open()->init().ok());
  grant_counter_rights(*sql, counter_role.name());
  sql->query("INSERT INTO gemmora.login (password_hash) VALUES ('$y$ours')");
  SqlSession counter("host=" + db.socket() + " dbname=" + db.name() +
                     " user=" + counter_role.name());
  // One statement for each right a counter must lack. TRUNCATE is listed beside DELETE because
  // PostgreSQL grants the two separately. 42501 is the SQLSTATE for insufficient privilege, so a
  // statement that failed for another reason would not pass.
  for (const char* change : {
           "UPDATE gemmora.login SET password_hash = 'theirs'",
           "DELETE FROM gemmora.login",
           "INSERT INTO gemmora.login (password_hash) VALUES ('theirs')",
           "UPDATE gemmora.schema_version SET version = 0",
           "DELETE FROM gemmora.schema_version",
           "TRUNCATE gemmora.login",
       }) {
    EXPECT_EQ(counter.failure(change), "42501") << change;
  }
  // The function changes the hash only when its first argument is the stored one. A wrong guess
  // gives false, and so does NULL while a hash is stored: neither is an error, and the row read
  // below is still the old one.
  EXPECT_EQ(counter.value("SELECT gemmora.change_login_hash('$y$guessed', 'theirs')"), "f");
  EXPECT_EQ(counter.value("SELECT gemmora.change_login_hash(NULL, 'theirs')"), "f");
  EXPECT_EQ(sql->query("SELECT password_hash FROM gemmora.login"), (Rows{{"$y$ours"}}));
  EXPECT_EQ(sql->value("SELECT version FROM gemmora.schema_version"), "2");
  // The same role, with the same rights, succeeds once it names the stored hash. This comes last
  // because it replaces the hash that the checks above rely on.
  EXPECT_EQ(counter.value("SELECT gemmora.change_login_hash('$y$ours', '$y$new')"), "t");
  EXPECT_EQ(sql->query("SELECT password_hash FROM gemmora.login"), (Rows{{"$y$new"}}));
}

}  // namespace
}  // namespace gemmora::testing::database
