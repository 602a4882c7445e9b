// Shared steps of the terminal journeys: a shop folder with a password, and the program started
// and logged into through a real terminal.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/command_runner.h"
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

class Journey : public ::testing::Test {
 protected:
  TempDir folder;
  TmuxSession term{folder.path()};

  void start_program() { term.line(quoted(kProgram)); }

  // From a fresh start to the main menu.
  void log_in(const std::string& password) {
    start_program();
    ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
    term.line(password);
    ASSERT_TRUE(term.wait_for("Password matched!!", 16, 9)) << term.dump();
    term.type(" ");
    ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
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
  void close_program() {
    term.type("7");
    ASSERT_TRUE(term.wait_for("Gemmora", 24, 3)) << term.dump();
    ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
    term.line("echo status=$?");
    ASSERT_TRUE(term.wait_for_text("status=0")) << term.dump();
  }
};

}  // namespace gemmora::testing
