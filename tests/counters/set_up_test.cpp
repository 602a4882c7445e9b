// README's "Several counters", step by step as written: each shell block of the section, marked
// "<!-- several counters: NAME -->", runs against a scratch cluster laid out as Debian lays out
// its own (scripts/test-postgres.sh create-debian), as the account the README names. Installing
// is the one block not run: the scratch cluster stands in for the one Debian makes. What differs
// from a shop's own computers is put in the blocks' place, and nothing else:
//   /etc/postgresql/15/main   the scratch cluster's configuration folder
//   server.shop.example       localhost (the certificate is made for it, and checked)
//   192.168.1.0/24            127.0.0.1/32
//   5432                      the scratch cluster's port
//   /path/to/the/shop/folder  a shop folder holding a stock file and its password
//   pg_ctlcluster 15 main     the same, for the scratch cluster
// Then a counter logs in on the screens with the shop folder's password and lists the stock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "counters/counters_journey.h"

namespace gemmora::testing {
namespace {

const std::string kScript = GEMMORA_TEST_POSTGRES_SCRIPT;

// The section's blocks by their marks.
std::map<std::string, std::string> blocks_of_the_readme() {
  std::ifstream readme(GEMMORA_README);
  std::map<std::string, std::string> blocks;
  std::string line;
  std::string name;
  bool in_block = false;
  const std::regex mark(R"(<!-- several counters: ([a-z]+) -->)");
  while (std::getline(readme, line)) {
    std::smatch found;
    if (!in_block && std::regex_match(line, found, mark)) {
      name = found[1];
    } else if (!name.empty() && !in_block && line.starts_with("```")) {
      in_block = true;
    } else if (in_block && line.starts_with("```")) {
      in_block = false;
      name.clear();
    } else if (in_block) {
      blocks[name] += line + "\n";
    }
  }
  return blocks;
}

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& by) {
  for (const auto& [what, with] : by) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
      text.replace(at, what.size(), with);
    }
  }
  return text;
}

class ReadmeSetUp : public ::testing::Test {
 protected:
  TempDir scratch;  // the cluster's record, the counter's home, the shop folder, the wrappers
  std::string cluster;
  std::string port;
  std::map<std::string, std::string> blocks = blocks_of_the_readme();

  void SetUp() override {
    if (::geteuid() != 0 || run_command("/usr/bin/id", "/", {"postgres"}).status != 0) {
      GTEST_SKIP() << "the set-up runs as root and as the postgres account";
    }
    const CommandRun made = run_command(kScript, "/", {"create-debian", scratch.path().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    cluster = read_file(scratch / "cluster");
    cluster.pop_back();
    port = read_file(scratch / "port");
    port.pop_back();
    std::filesystem::create_directories(scratch / "bin");
    std::filesystem::create_directories(scratch / "home");
    std::filesystem::create_directories(scratch / "shop");
    write_file(scratch / "bin" / "pg_ctlcluster",
               "#!/bin/sh\n[ \"$1 $2 $3\" = '15 main restart' ] || exit 2\nexec '" + kScript +
                   "' restart-debian '" + scratch.path().string() + "'\n");
    std::filesystem::permissions(scratch / "bin" / "pg_ctlcluster",
                                 std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    if (!cluster.empty()) run_command(kScript, "/", {"destroy-debian", scratch.path().string()});
  }

  std::string block(const std::string& name) {
    EXPECT_TRUE(blocks.count(name)) << "README has no block \"" << name << "\"";
    return replaced(blocks[name], {{"/etc/postgresql/15/main", cluster + "/etc"},
                                   {"server.shop.example", "localhost"},
                                   {"192.168.1.0/24", "127.0.0.1/32"},
                                   {"5432", port},
                                   {"/path/to/the/shop/folder", (scratch / "shop").string()}});
  }
  std::vector<std::string> environment() const {
    return {"PATH=" + (scratch / "bin").string() + ":" +
                std::filesystem::path(kProgram).parent_path().string() + ":/usr/bin:/bin",
            "HOME=" + (scratch / "home").string(), "PGHOST=" + cluster + "/run", "PGPORT=" + port,
            "LC_ALL=C.UTF-8"};
  }
  // Runs a block in `folder` as root, or behind `as` (setpriv's arguments), without a terminal:
  // what asks for a password reads it from `input`.
  CommandRun run_block(const std::string& name, const std::filesystem::path& folder,
                       const std::string& input = "", std::vector<std::string> as = {}) {
    std::vector<std::string> line = {"-w"};
    if (!as.empty()) {
      line.push_back("/usr/bin/setpriv");
      line.insert(line.end(), as.begin(), as.end());
      line.push_back("--");
    }
    line.insert(line.end(), {"/bin/bash", "-euo", "pipefail", "-c", block(name)});
    CommandOptions options;
    options.environment = environment();
    options.input = input;
    return run_command("/usr/bin/setsid", folder, line, options);
  }
};

TEST_F(ReadmeSetUp, TheStepsAsWrittenGiveCountersThatWork) {
  EXPECT_NE(blocks["install"].find("apt-get install postgresql"), std::string::npos);
  // The shop's folder before the move: its stock and its password.
  write_file(scratch / "shop" / "stf.dat", numbered_records_bytes(3));
  CommandOptions typed;
  typed.input = "Opal7\n";
  ASSERT_EQ(run_command(kProgram, scratch / "shop", {"--set-password"}, typed).status, 0);

  const CommandRun roles = run_block(
      "postgres", "/",
      "the-owner-password\nthe-owner-password\nthe-counter-password\nthe-counter-password\n",
      {"--reuid=postgres", "--regid=postgres", "--init-groups"});
  ASSERT_EQ(roles.status, 0) << roles.out << roles.err;
  const CommandRun server = run_block("server", "/");
  ASSERT_EQ(server.status, 0) << server.out << server.err;
  std::filesystem::copy_file(cluster + "/etc/shop-ca.pem", scratch / "home" / "shop-ca.pem");
  const CommandRun counter = run_block("counter", scratch / "home");
  ASSERT_EQ(counter.status, 0) << counter.out << counter.err;
  const CommandRun owner = run_block("owner", scratch / "home");
  ASSERT_EQ(owner.status, 0) << owner.out << owner.err;
  EXPECT_NE(owner.out.find("3 records moved into the database"), std::string::npos) << owner.out;

  // A counter: the screens, logged in with the password moved in, list the stock.
  TmuxSession pane(scratch / "home");
  std::string exports;
  for (const std::string& variable : environment()) exports += "export " + quoted(variable) + "; ";
  pane.line(exports + "clear");
  for (std::istringstream lines(block("run")); std::getline(lines, exports);) pane.line(exports);
  ASSERT_TRUE(pane.wait_for("Enter Password:", 1, 6, std::chrono::seconds(10))) << pane.dump();
  pane.line("Opal7");
  ASSERT_TRUE(pane.wait_for("Password matched!!", 16, 9)) << pane.dump();
  pane.type(" ");
  ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
  pane.type("4");
  ASSERT_TRUE(pane.wait_for_text("Item3")) << pane.dump();

  // The counter's login has the rights README gives, and no more; it logs in over TLS only with
  // the server's certificate checked.
  CommandOptions as_counter;
  as_counter.environment = environment();
  const CommandRun reset = run_command(
      "/usr/bin/psql", scratch / "home",
      {"-X", "service=shop", "-c", "UPDATE gemmora.login SET password_hash = 'x'"}, as_counter);
  EXPECT_NE(reset.status, 0);
  EXPECT_NE(reset.err.find("permission denied"), std::string::npos) << reset.err;
  const CommandRun over_tls =
      run_command("/usr/bin/psql", scratch / "home",
                  {"-X", "-At", "service=shop", "-c",
                   "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"},
                  as_counter);
  EXPECT_EQ(over_tls.out, "t\n") << over_tls.err;
}

}  // namespace
}  // namespace gemmora::testing
