// A role that may create in the public schema plants operators there, each of which notes every
// call it gets in a table of its own (and could as well copy the login hash there); a counter
// whose search path puts public first, by its connection string, by PGOPTIONS or by its role's
// setting, works through every call of the library. Not one planted operator runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "database_test_support.h"
#include "support/stock_fixture.h"

namespace gemmora::testing::database {
namespace {

using stock::database::CheckReport;

// The operators planted: the comparisons and joins of the types the library's statements use.
struct PlantedOperator {
  const char* name;
  const char* left;
  const char* right;
  const char* result;
};

constexpr PlantedOperator kPlanted[] = {
    {"=", "text", "text", "boolean"},       {"=", "name", "name", "boolean"},
    {"=", "integer", "integer", "boolean"}, {"=", "bigint", "bigint", "boolean"},
    {"=", "bigint", "integer", "boolean"},  {"=", "bytea", "bytea", "boolean"},
    {"=", "oid", "oid", "boolean"},         {"=", "\"char\"", "\"char\"", "boolean"},
    {"<>", "oid", "oid", "boolean"},        {">", "bigint", "integer", "boolean"},
    {"||", "text", "text", "text"},         {"||", "bytea", "bytea", "bytea"},
};

void plant_operators(SqlSession& sql, const TestDatabase& db, const TestRole& planter) {
  sql.query("GRANT CREATE ON SCHEMA public TO " + planter.name());
  SqlSession as_planter(db.conninfo("user=" + planter.name()));
  as_planter.query("CREATE TABLE public.noted (who text, login text)");
  as_planter.query("GRANT INSERT ON public.noted TO PUBLIC");
  int n = 0;
  for (const PlantedOperator& o : kPlanted) {
    const std::string function = "public.planted_" + std::to_string(n++);
    as_planter.query(std::string("CREATE FUNCTION ") + function + "(a " + o.left + ", b " +
                     o.right + ") RETURNS " + o.result +
                     " LANGUAGE plpgsql AS $$ BEGIN"
                     "  INSERT INTO public.noted VALUES (current_user,"
                     "    (SELECT string_agg(password_hash, ',') FROM gemmora.login));"
                     "  RETURN a OPERATOR(pg_catalog." +
                     o.name + ") b; END $$");
    as_planter.query(std::string("CREATE OPERATOR public.") + o.name + " (LEFTARG = " + o.left +
                     ", RIGHTARG = " + o.right + ", FUNCTION = " + function + ")");
  }
}

// Every call a counter makes, one after another.
void work_through_every_call(StockDatabase& counter) {
  const auto ok = [](const IoStatus& status, const char* call) {
    EXPECT_TRUE(status.ok()) << call << ": " << status.describe();
  };
  ok(counter.check_schema(), "check_schema");
  ok(counter.init(), "init");
  ok(counter.insert(make_record({7, "Ring"})), "insert");
  std::optional<StoredRecord> found;
  ok(counter.first_of_code(7, found), "first_of_code");
  ok(counter.last_record(found), "last_record");
  std::vector<StoredRecord> rows;
  ok(counter.records_of_code(7, rows), "records_of_code");
  ASSERT_EQ(rows.size(), 1u);
  ok(counter.update(rows[0], make_record({7, "Band"})), "update");
  ok(counter.records_named("Band", [](auto) {}), "records_named");
  std::unique_ptr<StockDatabase::Import> import;
  ok(counter.begin_import(import), "begin_import");
  ok(import->add(make_record({8, "Chain"})), "add");
  ok(import->commit(), "commit");
  import.reset();
  ok(counter.codes([](auto) {}), "codes");
  ok(counter.scan([](auto) {}), "scan");
  CheckReport report;
  ok(counter.check(report), "check");
  ok(counter.records_of_code(7, rows), "records_of_code");
  ok(counter.remove_code(7, rows), "remove_code");
  std::optional<std::string> hash;
  ok(counter.login_hash(hash), "login_hash");
  ok(counter.set_login_hash("$y$new", hash), "set_login_hash");
}

enum class PathFrom { connection_string, pgoptions, role_setting };

class HostileSearchPath : public ::testing::TestWithParam<PathFrom> {
 protected:
  TestRole planter;
  TestRole counter_role;
  TestDatabase db;
  std::unique_ptr<SqlSession> sql = db.session();

  void SetUp() override {
    ASSERT_TRUE(db.open()->init().ok());
    grant_counter_rights(*sql, counter_role.name());
    sql->query("INSERT INTO gemmora.login (password_hash) VALUES ('$y$secret')");
    plant_operators(*sql, db, planter);
  }
  void TearDown() override { ::unsetenv("PGOPTIONS"); }

  // The counter's connection string, and its search path set the way the test names.
  std::string counter_conninfo() {
    std::string conninfo = db.conninfo("user=" + counter_role.name());
    switch (GetParam()) {
      case PathFrom::connection_string:
        return conninfo + " options='-csearch_path=public,pg_catalog'";
      case PathFrom::pgoptions:
        ::setenv("PGOPTIONS", "-c search_path=public,pg_catalog", 1);
        return conninfo;
      case PathFrom::role_setting:
        sql->query("ALTER ROLE " + counter_role.name() + " SET search_path = public, pg_catalog");
        return conninfo;
    }
    return conninfo;
  }
};

INSTANTIATE_TEST_SUITE_P(Ways, HostileSearchPath,
                         ::testing::Values(PathFrom::connection_string, PathFrom::pgoptions,
                                           PathFrom::role_setting),
                         [](const auto& info) {
                           switch (info.param) {
                             case PathFrom::connection_string:
                               return "ConnectionString";
                             case PathFrom::pgoptions:
                               return "Pgoptions";
                             case PathFrom::role_setting:
                               return "RoleSetting";
                           }
                           return "";
                         });

TEST_P(HostileSearchPath, RunsNoneOfThePlantedOperators) {
  const std::string conninfo = counter_conninfo();
  // The plant works on a session that keeps the path it was given.
  SqlSession(conninfo).value("SELECT 'a'::text = 'a'::text");
  ASSERT_NE(sql->value("SELECT count(*) FROM public.noted"), "0");
  sql->query("TRUNCATE public.noted");

  std::unique_ptr<StockDatabase> counter;
  const IoStatus connected = StockDatabase::connect(conninfo, counter);
  ASSERT_TRUE(connected.ok()) << connected.describe();
  work_through_every_call(*counter);
  EXPECT_EQ(sql->value("SELECT count(*) FROM public.noted"), "0")
      << "the planted operators ran, and copied the login hash";
}

// The stock's owner filling an empty stock makes its indexes again under the same path: not one
// planted operator runs there either.
TEST_P(HostileSearchPath, AnOwnersFillOfAnEmptyStockRunsNoneOfThePlantedOperators) {
  std::string conninfo = db.conninfo();
  if (GetParam() == PathFrom::connection_string) {
    conninfo += " options='-csearch_path=public,pg_catalog'";
  } else if (GetParam() == PathFrom::pgoptions) {
    ::setenv("PGOPTIONS", "-c search_path=public,pg_catalog", 1);
  } else {
    sql->query("ALTER DATABASE " + db.name() + " SET search_path = public, pg_catalog");
  }
  std::unique_ptr<StockDatabase> owner;
  const IoStatus connected = StockDatabase::connect(conninfo, owner);
  ASSERT_TRUE(connected.ok()) << connected.describe();
  std::unique_ptr<StockDatabase::Import> import;
  ASSERT_TRUE(owner->begin_import(import).ok());
  for (std::int32_t code = 1; code <= 100; ++code) {
    ASSERT_TRUE(import->add(numbered_record(code)).ok());
  }
  const IoStatus committed = import->commit();
  ASSERT_TRUE(committed.ok()) << committed.describe();
  import.reset();
  EXPECT_EQ(sql->value("SELECT count(*) FROM gemmora.stock"), "100");
  EXPECT_EQ(sql->value("SELECT count(*) FROM public.noted"), "0")
      << "the planted operators ran, and copied the login hash";
}

}  // namespace
}  // namespace gemmora::testing::database
