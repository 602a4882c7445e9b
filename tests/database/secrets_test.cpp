// No message of the library holds a connection string's password, or any part of the string:
// connections that fail in every way libpq reports, each with the password "secret".
#include <gtest/gtest.h>

#include <cstdlib>

#include "cuttable_link.h"
#include "database_test_support.h"

namespace gemmora::testing::database {
namespace {

using stock::database::kServerUnreachable;

// One connection string that must fail, with the error number and a part of the message expected.
// The string is built at run time, from the names and the socket of the test's server.
struct FailedConnection {
  const char* name;
  std::string conninfo;
  int error;
  const char* words;
};

// Each string carries "secret" somewhere, often in a host, database, service or file name as well
// as the password, so one search of the message covers them all. PercentEncodedPassword has it as
// %73ecret, where %73 stands for the letter s. The first three strings cannot be parsed and give
// EINVAL; the others parse and fail later, as kServerUnreachable.
std::vector<FailedConnection> failed_connections(const TestDatabase& db, const TestRole& role,
                                                 const CuttableLink& tcp) {
  const std::string server = "host=" + db.socket();
  // The case that requires a secure connection has to go over TCP, because libpq ignores sslmode
  // on a Unix socket.
  const std::string over_tcp = "host=127.0.0.1 port=" + std::to_string(tcp.port());
  return {
      {"NotAConnectionString", "password=secret host", EINVAL, "neither"},
      {"BrokenUri", "postgresql://shop:secret@[::1/stock", EINVAL, "neither"},
      {"UnknownKeyword", "pasword=secret " + server, EINVAL, "neither"},
      {"NoSuchSocket", "host=/nonexistent password=secret", kServerUnreachable,
       "cannot be reached"},
      {"SocketNamedLikeThePassword", "host=/tmp/secret-folder password=secret", kServerUnreachable,
       "cannot be reached"},
      {"BadOptionValue", server + " sslmode=secret password=secret", kServerUnreachable,
       "cannot be reached"},
      {"NoSuchDatabase", server + " dbname=secret_stock user=gemmora_test password=secret",
       kServerUnreachable, "the database named does not exist on the server"},
      {"UnknownService", "service=secret_shop password=secret", kServerUnreachable,
       "the connection names a service that no service file defines"},
      {"NoPasswordFound",
       server + " dbname=" + db.name() + " user=" + role.name() + " passfile=/nonexistent/secret",
       kServerUnreachable, "asks for a password, and none was found"},
      {"NoSecureConnection", over_tcp + " dbname=" + db.name() + " sslmode=require password=secret",
       kServerUnreachable, "the secure connection to the database server could not be set up"},
      {"WrongPassword",
       server + " dbname=" + db.name() + " user=" + role.name() + " password=secret",
       kServerUnreachable, "the database server refused the login"},
      {"WrongPasswordInAUri",
       "postgresql://" + role.name() + ":secret@/" + db.name() + "?host=" + db.socket(),
       kServerUnreachable, "password authentication failed"},
      {"PercentEncodedPassword",
       "postgresql://" + role.name() + ":%73ecret@/" + db.name() + "?host=" + db.socket(),
       kServerUnreachable, "password authentication failed"},
  };
}

TEST(Secrets, NoFailedConnectionShowsThePasswordOrTheString) {
  // The role's password is "right", so the cases that send "secret" are refused for the password
  // and not for want of a role.
  TestRole role(shared_server_socket(), "PASSWORD 'right' IN ROLE password_login");
  TestDatabase db;
  const CuttableLink tcp(db.socket());
  ::setenv("PGSERVICEFILE", "/nonexistent/pg_service.conf", 1);
  for (const FailedConnection& c : failed_connections(db, role, tcp)) {
    std::unique_ptr<StockDatabase> database;
    const IoStatus connected = StockDatabase::connect(c.conninfo, database);
    EXPECT_EQ(connected.error(), c.error) << c.name << ": " << connected.describe();
    // A failed connect has to leave the pointer empty, so a caller cannot go on with a half-made
    // connection.
    EXPECT_EQ(database, nullptr) << c.name;
    const std::string words = connected.describe();
    EXPECT_NE(words.find(c.words), std::string::npos) << c.name << ": " << words;
    EXPECT_EQ(words.find("secret"), std::string::npos) << c.name << ": " << words;
    // Searched for separately, because a message that repeated the URI as it was given would hold
    // the encoded form and pass the search for "secret".
    EXPECT_EQ(words.find("%73ecret"), std::string::npos) << c.name << ": " << words;
  }
}

// The counterpart of the refusals above: the same kind of role gets in with its real password, so
// it is the password that the WrongPassword cases fail on.
TEST(Secrets, TheRightPasswordConnects) {
  TestRole role(shared_server_socket(), "PASSWORD 'right' IN ROLE password_login");
  TestDatabase db;
  std::unique_ptr<StockDatabase> database;
  const IoStatus connected = StockDatabase::connect(
      "host=" + db.socket() + " dbname=" + db.name() + " user=" + role.name() + " password=right",
      database);
  EXPECT_TRUE(connected.ok()) << connected.describe();
}

// A connection that was good and then fails tells the same words, still without the password.
TEST(Secrets, ALaterFailureShowsNoPasswordEither) {
  // A server of its own, since the test stops it, and the tests that use the shared one would lose
  // their connections.
  PrivateServer server;
  TestDatabase db(server.socket());
  std::unique_ptr<StockDatabase> database;
  // This login succeeds with "secret" in its string, so the connection is one whose later messages
  // could repeat it.
  ASSERT_TRUE(StockDatabase::connect(db.conninfo("password=secret"), database).ok());
  ASSERT_TRUE(database->init().ok());
  // An immediate stop ends the sessions without a clean shutdown, so the insert below finds its
  // connection gone.
  server.stop("immediate");
  const IoStatus lost = database->insert(staff{});
  EXPECT_FALSE(lost.ok());
  EXPECT_EQ(lost.describe().find("secret"), std::string::npos) << lost.describe();
  // Started again because db, declared after the server, is destroyed before it and so finds it
  // running.
  server.start();
}

}  // namespace
}  // namespace gemmora::testing::database
