// The shop folder as an outsider leaves it: a login setting another account cannot read, a
// damaged one, files the start reads that are no regular files, a folder that cannot be locked,
// a scratch file a killed removal left. The program and --set-password stop with the file and the
// reason, and touch nothing; only a missing "login.hash" means that no password is set.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/special_files.h"
#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

// The two commands that read the login setting first, with what each would go on to read.
struct Command {
  const char* what;
  std::string arguments;
  std::string input;
};
const Command kCommands[] = {
    {"--set-password", "--set-password", "old9\nnew9\n"},
    {"the start", "", ""},
};

void set_mode(const std::filesystem::path& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ShopFolder, ALoginSettingTheAccountCannotReadStopsBothCommandsAndStaysAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  const Case cases[] = {
      {"mode 000", [](const auto& p) { set_mode(p, 0); }},
      {"another account's, mode 0600",
       [](const auto& p) { ASSERT_EQ(::chown(p.c_str(), 0, 0), 0); }},
  };
  for (const Case& c : cases) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(c.what) + ", " + command.what);
      TempDir dir;
      const std::filesystem::path shop = folder_of_shop_account(dir);
      ASSERT_EQ(run_in(shop, "--set-password", "old9\n", kAsShopAccount).status, 0);
      c.spoil(shop / "login.hash");
      const std::string before = read_file(shop / "login.hash");

      const Outcome outcome = run_in(shop, command.arguments, command.input, kAsShopAccount);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_NE(outcome.output.find("cannot read login.hash: Permission denied"), std::string::npos)
          << outcome.output;
      EXPECT_EQ(read_file(shop / "login.hash"), before);
      EXPECT_EQ(std::filesystem::directory_iterator(shop)->path().filename(), "login.hash");
    }
  }
}

TEST(ShopFolder, ADamagedLoginSettingStopsBothCommandsAndSaysHowToRecover) {
  const char* const contents[] = {"", "\n", "secret9\n", "$6$rounds=5000$cut\n", "\x01\x02\xff"};
  for (const char* content : contents) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(command.what) + " on \"" + content + "\"");
      TempDir folder;
      write_file(folder / "login.hash", content);
      const Outcome outcome = run_in(folder.path(), command.arguments, command.input);
      EXPECT_EQ(outcome.status, 1);
      for (const char* words :
           {"login.hash is damaged", "remove it", "then set a new password", "--set-password"}) {
        EXPECT_NE(outcome.output.find(words), std::string::npos) << outcome.output;
      }
      EXPECT_EQ(outcome.output.find("Wrong password"), std::string::npos) << outcome.output;
      EXPECT_EQ(read_file(folder / "login.hash"), content);
    }
  }
  TempDir folder;
  write_file(folder / "login.hash", "secret9\n");
  std::filesystem::remove(folder / "login.hash");  // the way out the message gives
  EXPECT_EQ(run_in(folder.path(), "--set-password", "new9\n").status, 0);
}

// The files a start reads before any screen: the login setting, and the journal of a write that
// a power cut interrupted.
TEST(ShopFolder, AFileTheStartReadsThatIsNoRegularFileIsRefusedWithoutWaitingForIt) {
  struct Kind {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
    const char* as_journal;  // the reason for a journal, which is never followed through a link
  };
  const Kind kinds[] = {
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, "Is a directory",
       "Is a directory"},
      {"a FIFO", make_fifo, "Is a FIFO", "Is a FIFO"},
      {"a socket", make_socket, "Is a socket", "Is a socket"},
      {"a link to a device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "Is a character device", "Is a symbolic link"},
  };
  struct File {
    const char* name;
    const char* told;     // what the message says before the reason
    const char* kept_as;  // where the start sets it aside; nullptr: it stays where it is
  };
  const File files[] = {{"login.hash", "cannot read login.hash: ", nullptr},
                        {"stf.dat-journal", "stf.dat-journal was not applied to stf.dat: ",
                         "stf.dat-journal.not-applied"}};
  for (const File& file : files) {
    for (const Kind& kind : kinds) {
      for (const Command& command : kCommands) {
        SCOPED_TRACE(std::string(file.name) + " is " + kind.what + ", " + command.what);
        TempDir folder;
        kind.make(folder / file.name);
        const auto type = std::filesystem::symlink_status(folder / file.name).type();
        // A read that waited for a writer, or ran on, would end here with status 124.
        const Outcome outcome =
            run_in(folder.path(), command.arguments, command.input, "timeout 10 ");
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        const char* reason = file.kept_as != nullptr ? kind.as_journal : kind.reason;
        EXPECT_NE(outcome.output.find(std::string(file.told) + reason), std::string::npos)
            << outcome.output;
        const char* now_named = file.kept_as != nullptr ? file.kept_as : file.name;
        EXPECT_EQ(std::filesystem::symlink_status(folder / now_named).type(), type);
      }
    }
  }
}

TEST(ShopFolder, AFolderThatCannotBeLockedSaysWhyNotThatGemmoraIsRunning) {
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.what);
    TempDir dir;
    const std::filesystem::path shop = folder_of_shop_account(dir);
    set_mode(shop, 0555);  // the account may read here, but not make the lock's file
    const Outcome outcome = run_in(shop, command.arguments, command.input, kAsShopAccount);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.output.find("cannot lock the stock file: stf.dat-lock: Permission denied"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("already running"), std::string::npos) << outcome.output;
    set_mode(shop, 0755);
    EXPECT_TRUE(std::filesystem::is_empty(shop));
  }
}

class ShopFolderJourney : public Journey {};

TEST_F(ShopFolderJourney, AtATerminalTheStartStopsOnALoginSettingTheAccountCannotRead) {
  const std::filesystem::path shop = folder_of_shop_account(folder);
  ASSERT_EQ(run_in(shop, "--set-password", "old9\n", kAsShopAccount).status, 0);
  set_mode(shop / "login.hash", 0);
  term.line("cd shop && " + kAsShopAccount + quoted(program_for_others()));
  ASSERT_TRUE(term.wait_for_text("gemmora: cannot read login.hash: Permission denied"))
      << term.dump();
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
  term.line("echo status=$?");
  ASSERT_TRUE(term.wait_for_text("status=1")) << term.dump();
  EXPECT_FALSE(term.wait_for_text("No login password", std::chrono::milliseconds(0)));
}

TEST_F(ShopFolderJourney, AStartRemovesTheScratchFileAKilledRemovalLeft) {
  set_password(folder, "pw");
  const std::string stock(3 * 108, 'r');
  write_file(folder / "stf.dat", stock);
  write_file(folder / "test.dat", stock.substr(0, 150));
  start_program();
  ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
  EXPECT_FALSE(std::filesystem::exists(folder / "test.dat"));
  EXPECT_EQ(read_file(folder / "stf.dat"), stock);
  term.press("C-c");
  ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
}

}  // namespace
}  // namespace gemmora::testing
