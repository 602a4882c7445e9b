// A shop folder shared by the shop's accounts as a shop sets one up: a group shop holding alice
// and bob, the folder setgid and group-writable, umask 002; mallory outside the group. Each
// account is a real one (useradd), each command the built program run as it (setpriv). Nothing a
// colleague, a backup (a copy, a hard link), an ACL or a disk attached again does loses a record.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "commands/commands_test_support.h"
#include "commands/held_import.h"
#include "commands/shop_accounts.h"
#include "stock/file/journal.h"
#include "support/special_files.h"

namespace gemmora::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr mode_t kShopUmask = 002;

class SharedShop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the shop's accounts";
    if (!accounts.made()) GTEST_SKIP() << "useradd and groupadd could not make the accounts";
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    make_shop_folder(shop);
  }
  // A folder as the shop should set one up: root's, the group shop's, setgid, group-writable.
  void make_shop_folder(const fs::path& folder) const {
    fs::create_directories(folder);
    ASSERT_TRUE(ShopAccounts::give(folder, "root", accounts.shop));
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
  }
  CommandOptions options_for(const std::string& account) const {
    CommandOptions options;
    options.account = account;
    options.umask = kShopUmask;
    return options;
  }
  CommandRun as(const std::string& account, const std::vector<std::string>& arguments,
                const fs::path& folder) const {
    return run_command(kProgram, folder, arguments, options_for(account));
  }
  CommandRun as(const std::string& account, const std::vector<std::string>& arguments) const {
    return as(account, arguments, shop);
  }
  // alice's stock of `count` records, group-writable as the shop's umask makes it.
  void put_alices_stock(std::int32_t count, const fs::path& folder) const {
    write_file(folder / "stf.dat", numbered_records_bytes(count));
    ASSERT_TRUE(ShopAccounts::give(folder / "stf.dat", accounts.alice, accounts.shop));
    ASSERT_EQ(::chmod((folder / "stf.dat").c_str(), 0664), 0);
  }
  void put_csv(const fs::path& path, std::string_view rows) const {
    write_file(path, kHeader + std::string(rows));
    ::chmod(path.c_str(), 0644);
  }

  ShopAccounts accounts;
  TempDir base;
  const fs::path shop = base / "shop";
};

// A colleague's import killed half-way is put back by the next start of whichever writer comes,
// as his own start would: his journal is readable by the group and trusted from a member of the
// group that may write the stock. A journal of an account that may not write it stays unapplied.
TEST_F(SharedShop, AColleaguesInterruptedImportIsPutBackByTheNextWriter) {
  put_alices_stock(3, shop);
  const std::string before = read_file(shop / "stf.dat");
  {
    HeldImport import(shop, base.path(), options_for(accounts.bob));
    ASSERT_TRUE(import.give_and_wait(kHeader + rows_csv(1000, kPastOneBatch), before.size()));
    import.kill_it();
  }
  ASSERT_TRUE(fs::exists(shop / "stf.dat-journal"));
  EXPECT_EQ(owner_of(shop / "stf.dat-journal"), ShopAccounts::uid_of(accounts.bob));
  const CommandRun checked = as(accounts.alice, {"check"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.err.find("stf.dat: undid an import that was interrupted"), std::string::npos)
      << checked.err;
  EXPECT_EQ(read_file(shop / "stf.dat"), before) << "the half import stays";
  EXPECT_FALSE(fs::exists(shop / "stf.dat-journal"));
  EXPECT_FALSE(fs::exists(shop / "stf.dat-journal.not-applied"));

  // The same journal from mallory, who may not write the stock, is set aside unapplied.
  write_file(shop / "stf.dat", before + numbered_records_bytes(1, 9));
  stock::JournalRecord planted;
  struct stat info {};
  ASSERT_EQ(::stat((shop / "stf.dat").c_str(), &info), 0);
  planted.kind = stock::ChangeKind::import;
  planted.device = info.st_dev;
  planted.inode = info.st_ino;
  planted.owner = info.st_uid;
  planted.offset = static_cast<std::int64_t>(before.size());
  planted.old_length = planted.offset;
  planted.new_bytes = numbered_records_bytes(1, 9);
  write_file(shop / "stf.dat-journal", stock::encode_journal(planted));
  ASSERT_TRUE(ShopAccounts::give(shop / "stf.dat-journal", accounts.mallory, accounts.shop));
  const CommandRun refused = as(accounts.alice, {"check"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("it belongs to another account"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(shop / "stf.dat"), before + numbered_records_bytes(1, 9));
}

// A first stock file is made as the shop's umask says (0666 less it), like the file the add
// screen opens for appending: a colleague may add to it next.
TEST_F(SharedShop, ANewStockFileIsWritableByTheGroupWhenTheUmaskSaysSo) {
  put_csv(base / "first.csv", rows_csv(1, 2));
  put_csv(base / "more.csv", rows_csv(10, 2));
  const CommandRun first = as(accounts.alice, {"import", (base / "first.csv").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(mode_of(shop / "stf.dat"), 0664u);
  const CommandRun more = as(accounts.bob, {"import", (base / "more.csv").string()});
  EXPECT_EQ(more.status, 0) << more.err;
  EXPECT_EQ(fs::file_size(shop / "stf.dat"), 4 * stock::kRecordSize);
}

// The lock: every account that may write the stock takes it whenever no program holds it, and
// whoever made its file; no start makes it unusable for another writer; an account that may not
// write the stock neither takes it nor blocks it.
TEST_F(SharedShop, EveryWriterTakesTheLockAndNoOtherAccountTakesOrBlocksIt) {
  // No stock file yet: the lock's file is the first start's, usable by the group.
  (void)as(accounts.bob, {"check"});  // no stock file yet
  ASSERT_TRUE(fs::exists(shop / "stf.dat-lock"));
  EXPECT_EQ(mode_of(shop / "stf.dat-lock"), 0660u);
  put_csv(base / "in.csv", rows_csv(1, 2));
  const CommandRun first = as(accounts.alice, {"import", (base / "in.csv").string()});
  ASSERT_EQ(first.status, 0) << first.err;

  // alice takes bob's right to write; bob's start is refused and leaves the lock as it was.
  ASSERT_EQ(::chmod((shop / "stf.dat").c_str(), 0644), 0);
  const CommandRun bob = as(accounts.bob, {"check"});
  EXPECT_EQ(bob.status, 1);
  EXPECT_NE(bob.err.find("the lock is taken only by an account that may write the stock file"),
            std::string::npos)
      << bob.err;
  EXPECT_EQ(mode_of(shop / "stf.dat-lock"), 0660u);
  const CommandRun alice = as(accounts.alice, {"check"});
  EXPECT_EQ(alice.status, 0) << alice.err;

  // mallory may read the stock: a read lock of hers on it and a lock on every file she can open
  // keep no writer out.
  ASSERT_EQ(::chmod((shop / "stf.dat").c_str(), 0664), 0);
  const std::string hold =
      "setpriv --reuid=" + accounts.mallory + " --regid=" + accounts.mallory +
      " --init-groups /usr/bin/python3 -c 'import fcntl,os,sys,time\n"
      "fd=os.open(sys.argv[1],os.O_RDONLY)\nfcntl.lockf(fd,fcntl.LOCK_SH|fcntl.LOCK_NB)\n"
      "fcntl.flock(fd,fcntl.LOCK_EX|fcntl.LOCK_NB)\nprint(\"held\",flush=True)\ntime.sleep(30)' ";
  FILE* holder = ::popen((hold + (shop / "stf.dat").string() + " & echo $!").c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  const pid_t holder_pid = static_cast<pid_t>(std::atol(line));
  ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
  EXPECT_EQ(std::string(line), "held\n");
  const CommandRun past_the_reader = as(accounts.bob, {"check"});
  EXPECT_EQ(past_the_reader.status, 0) << past_the_reader.err;
  ::kill(holder_pid, SIGKILL);
  ::pclose(holder);
}

// Two starts at once, with no lock file yet, both come in turn: the one that finds the file made
// meanwhile opens it as the other's.
TEST_F(SharedShop, TwoFirstStartsAtOnceAreNeitherRefusedForTheLocksFile) {
  put_alices_stock(2, shop);
  for (int round = 0; round < 20; ++round) {
    std::error_code ignored;
    fs::remove(shop / "stf.dat-lock", ignored);
    const fs::path outs = base / ("round" + std::to_string(round));
    fs::create_directory(outs);
    fs::permissions(outs, fs::perms::all);
    std::vector<pid_t> starts;
    for (const std::string* account : {&accounts.alice, &accounts.bob}) {
      starts.push_back(start_command(kProgram, shop, {"check"}, options_for(*account), "/dev/null",
                                     outs / (*account + ".out"), outs / (*account + ".err")));
    }
    for (const pid_t pid : starts) ::waitpid(pid, nullptr, 0);
    for (const std::string* account : {&accounts.alice, &accounts.bob}) {
      const std::string err = read_file(outs / (*account + ".err"));
      EXPECT_EQ(err.find("File exists"), std::string::npos) << err;
    }
  }
}

// Two folders holding one stock file by a hard link are one stock: while an import runs in one,
// a program in the other is refused, and nothing it or the import did is lost. A backup's hard
// links (cp -al) do not stop the stock.
TEST_F(SharedShop, TwoFoldersOnOneStockFileByAHardLinkNeverChangeItAtOnce) {
  const fs::path a = base / "hlA";
  const fs::path b = base / "hlB";
  make_shop_folder(a);
  make_shop_folder(b);
  put_alices_stock(3, a);
  ASSERT_EQ(::link((a / "stf.dat").c_str(), (b / "stf.dat").c_str()), 0);
  const std::string before = read_file(a / "stf.dat");
  put_csv(base / "one.csv", rows_csv(5000000, 1));
  CommandRun added;
  CommandRun imported;
  {
    HeldImport import(b, base.path(), options_for(accounts.bob));
    ASSERT_TRUE(import.give_and_wait(kHeader + rows_csv(1000, kPastOneBatch), before.size()));
    added = as(accounts.alice, {"import", (base / "one.csv").string()}, a);
    imported = import.finish(rows_csv(1000 + kPastOneBatch, kPastOneBatch));
  }
  EXPECT_EQ(added.status, 2) << added.err;
  EXPECT_EQ(added.err, "gemmora: Gemmora is already running on this stock file.\n");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(fs::file_size(a / "stf.dat"), before.size() + 2 * kPastOneBatch * stock::kRecordSize);
  const CommandRun after = as(accounts.alice, {"import", (base / "one.csv").string()}, a);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(read_file(a / "stf.dat"), read_file(b / "stf.dat"));

  // A copy of the folder made with hard links, as a backup tool makes one, is no refusal.
  ASSERT_EQ(shell("cp -al '" + a.string() + "' '" + (base / "backup").string() + "'"), "");
  put_csv(base / "two.csv", rows_csv(6000000, 1));
  const CommandRun backed_up = as(accounts.alice, {"import", (base / "two.csv").string()}, a);
  EXPECT_EQ(backed_up.status, 0) << backed_up.err;
}

// The lock holds while a program runs, even when its file is removed or replaced meanwhile.
TEST_F(SharedShop, ALockFileRemovedUnderARunningProgramLetsNoSecondOneIn) {
  put_alices_stock(3, shop);
  const std::string before = read_file(shop / "stf.dat");
  put_csv(base / "one.csv", rows_csv(5000000, 1));
  HeldImport import(shop, base.path(), options_for(accounts.alice));
  ASSERT_TRUE(import.give_and_wait(kHeader + rows_csv(1000, kPastOneBatch), before.size()));
  for (const char* what : {"removed", "replaced"}) {
    SCOPED_TRACE(what);
    fs::remove(shop / "stf.dat-lock");
    if (std::string_view(what) == "replaced") write_file(shop / "stf.dat-lock", "");
    const CommandRun second = as(accounts.bob, {"import", (base / "one.csv").string()});
    EXPECT_EQ(second.status, 2) << second.err;
  }
  const CommandRun imported = import.finish("");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(fs::file_size(shop / "stf.dat"), before.size() + kPastOneBatch * stock::kRecordSize);
}

// The right to write is the kernel's to decide: an account that may write the stock and the
// folder through ACL entries takes the lock, though neither the mode bits nor the lock's file say
// so.
TEST_F(SharedShop, AnAccountThatMayWriteByAnAclWorksOnTheStock) {
  put_alices_stock(2, shop);
  ASSERT_EQ(::chmod((shop / "stf.dat").c_str(), 0644), 0);
  ASSERT_EQ(as(accounts.alice, {"check"}).status, 0);  // the lock's file, alice's
  ASSERT_EQ(shell("setfacl -m u:" + accounts.mallory + ":rwx '" + shop.string() + "' && " +
                  "setfacl -m u:" + accounts.mallory + ":rw '" + (shop / "stf.dat").string() + "'"),
            "");
  put_csv(base / "in.csv", rows_csv(50, 1));
  const CommandRun imported = as(accounts.mallory, {"import", (base / "in.csv").string()});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(fs::file_size(shop / "stf.dat"), 3 * stock::kRecordSize);
}

// Export over a file that exists replaces it only where the account may write that file.
TEST_F(SharedShop, ExportReplacesNoFileTheAccountMayNotWrite) {
  put_alices_stock(2, shop);
  write_file(shop / "report.csv", "bob's report\n");
  ASSERT_TRUE(ShopAccounts::give(shop / "report.csv", accounts.bob, accounts.shop));
  ASSERT_EQ(::chmod((shop / "report.csv").c_str(), 0444), 0);
  const CommandRun exported = as(accounts.alice, {"export", "report.csv"});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "gemmora: cannot write report.csv: Permission denied\n");
  EXPECT_EQ(read_file(shop / "report.csv"), "bob's report\n");
  EXPECT_EQ(owner_of(shop / "report.csv"), ShopAccounts::uid_of(accounts.bob));
}

// A folder the account may not write is named as the reason, not the stock file.
TEST_F(SharedShop, AFolderTheAccountMayNotWriteIsNamed) {
  put_alices_stock(2, shop);
  ASSERT_EQ(::chmod(shop.c_str(), 0755), 0);
  put_csv(base / "in.csv", rows_csv(50, 1));
  const CommandRun first = as(accounts.alice, {"import", (base / "in.csv").string()});
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err,
            "gemmora: cannot lock the stock file: stf.dat-lock: Permission denied: the shop folder "
            "may not be written by this account\n");
  write_file(shop / "stf.dat-lock", "");
  ASSERT_EQ(::chmod((shop / "stf.dat-lock").c_str(), 0666), 0);
  const CommandRun then = as(accounts.alice, {"import", (base / "in.csv").string()});
  EXPECT_EQ(then.status, 1);
  EXPECT_NE(then.err.find("stf.dat-journal: Permission denied: the shop folder may not be written "
                          "by this account"),
            std::string::npos)
      << then.err;
  EXPECT_EQ(fs::file_size(shop / "stf.dat"), 2 * stock::kRecordSize);
}

// A replaced file keeps its ACL and extended attributes, as cp -a keeps them: the login setting
// and an export over an existing file.
TEST_F(SharedShop, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  put_alices_stock(2, shop);
  ASSERT_EQ(as(accounts.alice, {"check"}).status, 0);
  CommandOptions first = options_for(accounts.alice);
  first.input = "first1\n";
  ASSERT_EQ(run_command(kProgram, shop, {"--set-password"}, first).status, 0);
  write_file(shop / "stock.csv", "old\n");
  ASSERT_TRUE(ShopAccounts::give(shop / "stock.csv", accounts.alice, accounts.shop));
  for (const char* file : {"login.hash", "stock.csv"}) {
    SCOPED_TRACE(file);
    const std::string path = (shop / file).string();
    ASSERT_EQ(shell("setfacl -m u:" + accounts.mallory + ":--- -m u:" + accounts.bob + ":rw '" +
                    path + "' && setfattr -n user.shelf -v B4 '" + path + "'"),
              "");
    const std::string acl = shell("getfacl -cp '" + path + "'");
    CommandOptions change = options_for(accounts.alice);
    change.input = "first1\nnext22\n";
    const CommandRun run = std::string_view(file) == "login.hash"
                               ? run_command(kProgram, shop, {"--set-password"}, change)
                               : as(accounts.alice, {"export", "stock.csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(shell("getfacl -cp '" + path + "'"), acl);
    EXPECT_EQ(shell("getfattr --absolute-names --only-values -n user.shelf '" + path + "'"), "B4");
  }
  EXPECT_NE(read_file(shop / "stock.csv"), "old\n");
}

}  // namespace
}  // namespace gemmora::testing
