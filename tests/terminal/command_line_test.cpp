// The program's command line: help, version, refused arguments, refused non-terminals, and
// setting the password from a pipe.
#include <sys/stat.h>

#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

// Runs the program in `folder` with `arguments`, standard input from `input`.
Outcome run(const TempDir& folder, const std::string& arguments, const std::string& input = "") {
  // Standard input is a pipe even when `input` is empty, and the output returned holds standard
  // error too.
  return run_in(folder.path(), arguments, input);
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
  TempDir folder;
  const Outcome help = run(folder, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: gemmora"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--set-password"), std::string::npos) << help.output;
  const Outcome version = run(folder, "--version");
  EXPECT_EQ(version.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(version.output.rfind("gemmora ", 0), 0u) << version.output;
}

TEST(CommandLine, AnyOtherArgumentIsRefusedWithAUsageLine) {
  TempDir folder;
  // The third case joins two options that each work alone: together they are refused as well.
  for (const char* arguments : {"--bogus", "stock.dat", "--help --version", "-x"}) {
    const Outcome refused = run(folder, arguments);
    EXPECT_EQ(refused.status, 2) << arguments;
    EXPECT_NE(refused.output.find("usage: gemmora"), std::string::npos) << refused.output;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing was touched";
}

// The two runs differ only in whether a password is set. Without one the message must point to
// --set-password; with one it must name the terminal. Neither run may create the stock file.
TEST(CommandLine, WithoutATerminalTheProgramExplainsAndExitsWithTwo) {
  TempDir folder;
  const Outcome no_password = run(folder, "");
  EXPECT_EQ(no_password.status, 2);
  EXPECT_NE(no_password.output.find("--set-password"), std::string::npos) << no_password.output;
  set_password(folder, "abc");
  const Outcome no_terminal = run(folder, "");
  EXPECT_EQ(no_terminal.status, 2);
  EXPECT_NE(no_terminal.output.find("terminal"), std::string::npos) << no_terminal.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "stf.dat"));
}

TEST(CommandLine, SetPasswordFromAPipeWritesOnlyTheHash) {
  TempDir folder;
  const Outcome first = run(folder, "--set-password", "secret9\n");
  ASSERT_EQ(first.status, 0) << first.output;
  struct stat info {};
  ASSERT_EQ(::stat((folder / "login.hash").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits: only the owner may read or write
  // the hash.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string hash = read_file(folder / "login.hash");
  EXPECT_EQ(hash.find("secret9"), std::string::npos);

  // Once a password is set, the first line is the current one and the second the new one. The
  // first run above, with none set, needed just the new one.
  const Outcome wrong = run(folder, "--set-password", "guess\nnewpw\n");
  EXPECT_NE(wrong.status, 0) << "a wrong current password is refused";
  EXPECT_EQ(read_file(folder / "login.hash"), hash) << "and nothing changes";

  const Outcome changed = run(folder, "--set-password", "secret9\nnewpw\n");
  EXPECT_EQ(changed.status, 0) << changed.output;
  EXPECT_NE(read_file(folder / "login.hash"), hash);
}

// Input that ends before the line a password should stand on is named for what is missing.
struct MissingLineCase {
  // Names the case in failure messages.
  const char* what;
  // Decides what the first input line means: the current password when one is set, otherwise the
  // new one.
  bool password_set;
  const char* input;
  // The entire expected output, without its line end.
  const char* message;
};

TEST(CommandLine, SetPasswordFromAPipeThatEndsEarlySaysWhichPasswordWasNotGiven) {
  // With "pw" set, empty input lacks even the current password, while "pw\n" gets past it and
  // lacks the new one. With none set, the first line missing is already the new password.
  const MissingLineCase cases[] = {
      {"no line, a password set", true, "", "No password was given: nothing was changed."},
      {"no line, none set", false, "", "No new password was given."},
      {"only the current one", true, "pw\n", "No new password was given."},
  };
  for (const MissingLineCase& c : cases) {
    // A fresh folder for each case, so that no hash carries over from the one before.
    TempDir folder;
    if (c.password_set) set_password(folder, "pw");
    // "absent" stands for a missing file, so a refused run that created login.hash would fail the
    // comparison below just as one that changed it.
    const std::string before =
        c.password_set ? read_file(folder / "login.hash") : std::string("absent");
    const Outcome refused = run(folder, "--set-password", c.input);
    EXPECT_EQ(refused.status, 1) << c.what;
    EXPECT_EQ(refused.output, std::string(c.message) + "\n") << c.what;
    const std::string after = std::filesystem::exists(folder / "login.hash")
                                  ? read_file(folder / "login.hash")
                                  : std::string("absent");
    EXPECT_EQ(after, before) << c.what << ": nothing changed";
  }
}

TEST(CommandLine, SetPasswordRefusesEmptyAndOverlongPasswords) {
  TempDir folder;
  // An empty line, no line at all, and ten characters. None may leave a hash behind, so every run
  // is still a first setting that takes a single line.
  for (const char* input : {"\n", "", "0123456789\n"}) {
    const Outcome refused = run(folder, "--set-password", input);
    EXPECT_NE(refused.status, 0) << input;
    EXPECT_FALSE(refused.output.empty()) << "a clear message";
    EXPECT_FALSE(std::filesystem::exists(folder / "login.hash")) << input;
  }
  // Nine characters pass where ten were refused, which pins the limit from both sides.
  EXPECT_EQ(run(folder, "--set-password", "123456789\n").status, 0);
}

}  // namespace
}  // namespace gemmora::testing
