// Shared steps of the terminal journeys: a shop folder with a password, and the program started
// and logged into through a real terminal.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database_test_support.h"
#include "support/command_runner.h"
#include "support/engine.h"
#include "support/temp_dir.h"
#include "terminal/tmux_session.h"

namespace gemmora::testing {

inline const std::string kProgram = GEMMORA_BINARY;
inline const std::string kShade = "\u2593";

inline std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A label of a screen, where it stands, and the line typed at it.
struct Answer {
  std::string label;
  int column;
  int row;
  std::string typed;
};

// The add screen's category menu and form, every field answered.
inline std::vector<Answer> add_form(const std::string& category, const std::string& code,
                                    const std::string& name, const std::string& material,
                                    const std::string& quantity, const std::string& weight,
                                    const std::string& karat) {
  return {{"Enter your choice:", 20, 21, category},
          {"Item Code:", 21, 6, code},
          {"Item's Name:", 21, 7, name},
          {"Material:", 21, 8, material},
          {"Quantity:", 21, 9, quantity},
          {"Weight Range:", 21, 10, weight},
          {"Karat:", 21, 11, karat}};
}

// Waits in `pane` for each label at its place and types its line.
inline void fill_in(TmuxSession& pane, const std::vector<Answer>& answers) {
  for (const Answer& a : answers) {
    ASSERT_TRUE(pane.wait_for(a.label, a.column, a.row)) << pane.dump();
    pane.line(a.typed);
  }
}

// What the program printed (standard output and error) and its exit status.
struct Outcome {
  std::string output;
  int status;
};

// The program as another account may run it, wherever the build folder lies (a home of mode
// 0700, say): a copy in a folder every account may enter, made once.
inline const std::string& program_for_others() {
  static const TempDir folder;
  static const std::string copy = [] {
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    return reachable_copy(kProgram, folder.path());
  }();
  return copy;
}

// Runs the program in `folder` with `arguments`, standard input from `input`, behind `runner`
// (such as kAsShopAccount) when one is given.
inline Outcome run_in(const std::filesystem::path& folder, const std::string& arguments,
                      const std::string& input = "", const std::string& runner = "") {
  const std::string& program = runner.empty() ? kProgram : program_for_others();
  const std::string output =
      shell("cd " + quoted(folder.string()) + " && printf '%s' " + quoted(input) + " | " + runner +
            quoted(program) + " " + arguments + " 2>&1; echo \"<$?>\"");
  const auto mark = output.rfind('<');
  return {output.substr(0, mark), std::stoi(output.substr(mark + 1))};
}

// The unprivileged account that permission tests run the program as, since tests run as root.
inline constexpr unsigned kShopAccount = 65534;
inline const std::string kAsShopAccount = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";

// A shop folder "shop" inside `dir` that belongs to that account, who may pass through `dir`.
inline std::filesystem::path folder_of_shop_account(const TempDir& dir) {
  std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  const std::filesystem::path shop = dir / "shop";
  std::filesystem::create_directory(shop);
  if (::chown(shop.c_str(), kShopAccount, kShopAccount) != 0) ADD_FAILURE() << "chown failed";
  return shop;
}

// Sets the shop folder's login password through the command line, as a script would.
inline void set_password(const TempDir& folder, const std::string& password) {
  const std::string status =
      shell("cd " + quoted(folder.path().string()) + " && printf '%s\\n' " + quoted(password) +
            " | " + quoted(kProgram) + " --set-password >/dev/null; echo $?");
  ASSERT_EQ(status, "0\n");
}

// The steps of a journey on the engine it is given: the program on the shop folder's stock file,
// or, with --database, on a fresh database of the test server that holds an empty stock.
class JourneySteps {
 protected:
  explicit JourneySteps(Engine engine = Engine::file)
      : database(engine == Engine::database
                     ? std::make_unique<database::TestDatabase>(database::Holding::a_stock)
                     : nullptr) {}

  TempDir folder;
  std::unique_ptr<database::TestDatabase> database;
  TmuxSession term{folder.path()};

  bool on_file() const { return database == nullptr; }
  // The program's command line on this journey's stock, as the shell in the pane runs it.
  // `application_name` names the program's session on the server.
  std::string program(const std::string& arguments = "",
                      const std::string& application_name = "gemmora") const {
    std::string line = quoted(kProgram);
    if (database)
      line += " --database " + quoted(database->conninfo("application_name=" + application_name));
    return arguments.empty() ? line : line + " " + arguments;
  }
  void start_program() { term.line(program()); }
  // Sets the login password through the command line, as a script would.
  void set_login_password(const std::string& password) {
    const std::string status =
        shell("cd " + quoted(folder.path().string()) + " && printf '%s\\n' " + quoted(password) +
              " | " + program("--set-password") + " >/dev/null; echo $?");
    ASSERT_EQ(status, "0\n");
  }
  // The stock as records back to back: the bytes of "stf.dat", or the database's records in
  // the stock's order, read with plain SQL.
  std::string stock_bytes() const {
    if (on_file()) return read_file(folder / "stf.dat");
    return database::stock_bytes_by_sql(*database->session());
  }

  // From a fresh start to the main menu.
  void log_in(const std::string& password) { log_in(term, password); }
  // The same in another pane, the program's session on the server named `application_name`.
  void log_in(TmuxSession& pane, const std::string& password,
              const std::string& application_name = "gemmora") {
    pane.line(program("", application_name));
    ASSERT_TRUE(pane.wait_for("Enter Password:", 1, 6)) << pane.dump();
    pane.line(password);
    ASSERT_TRUE(pane.wait_for("Password matched!!", 16, 9)) << pane.dump();
    pane.type(" ");
    ASSERT_TRUE(pane.wait_for("MAIN MENU", 32, 3)) << pane.dump();
  }

  // Once the program has ended: the status the shell saw.
  void expect_status(int status) {
    term.line("echo status=$?");
    EXPECT_TRUE(term.wait_for_text("status=" + std::to_string(status))) << term.dump();
  }

  // The shell's terminal as a shell needs it: typed text echoed, lines edited by the terminal,
  // the cursor shown, no mouse reporting, the terminal's own screen.
  void expect_shell_terminal() {
    term.line(
        "echo \"modes:$(stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo -e icanon -e "
        "-icanon | tr '\\n' ' ')\"");
    EXPECT_TRUE(term.wait_for_text("modes:icanon echo")) << term.dump();
    EXPECT_EQ(term.tmux("display-message -p '#{cursor_flag} #{mouse_any_flag} #{alternate_on}'"),
              "1 0 0\n");
  }

  // Chooses "7" at the main menu and checks that the program ended with status 0.
  void close_program() { close_program(term); }
  void close_program(TmuxSession& pane) {
    pane.type("7");
    ASSERT_TRUE(pane.wait_for("Gemmora", 24, 3)) << pane.dump();
    ASSERT_TRUE(pane.wait_for_program_exit()) << pane.dump();
    pane.line("echo status=$?");
    ASSERT_TRUE(pane.wait_for_text("status=0")) << pane.dump();
  }
};

class Journey : public ::testing::Test, public JourneySteps {};

// A journey on a database: the stock the counters of a shop share.
class DatabaseJourney : public ::testing::Test, public JourneySteps {
 protected:
  DatabaseJourney() : JourneySteps(Engine::database) {}
};

// A journey run on each engine.
class JourneyOnEachEngine : public ::testing::TestWithParam<Engine>, public JourneySteps {
 protected:
  JourneyOnEachEngine() : JourneySteps(GetParam()) {}
};

}  // namespace gemmora::testing
