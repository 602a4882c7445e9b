// The shop's files tried from the outside, through the built program: by another account of the
// computer in a folder several accounts share (mode 1777), by an account that may only read, and
// by a careless user (closed standard streams, odd targets, links in a path, files holding
// control bytes). Nothing that comes from outside redirects a write, changes the owner's stock
// or reaches the terminal raw.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "commands/commands_test_support.h"
#include "stock/file/journal.h"
#include "stock/file/stock_lock.h"
#include "support/special_files.h"

namespace gemmora::testing {
namespace {

constexpr uid_t kOwner = 65534;     // the shop's account: the commands run as it (as_nobody)
constexpr uid_t kStranger = 65533;  // another account of the same computer

void give(const std::filesystem::path& path, uid_t account) {
  ASSERT_EQ(::lchown(path.c_str(), account, account), 0) << path;
}

// A folder several accounts share, as /tmp is: root's, mode 1777, in a folder all may enter.
class SharedFolder : public ::testing::Test {
 protected:
  SharedFolder() {
    std::filesystem::permissions(base.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the shop's and another account";
  }
  // A file of the owner's in the shared folder.
  void put_owned(const std::string& name, std::string_view bytes) const {
    write_file(shared / name, bytes);
    give(shared / name, kOwner);
  }
  CommandRun as_owner(const std::vector<std::string>& arguments) const {
    return run_command(kProgram, shared, arguments, CommandOptions::as_nobody());
  }
  std::string stock() const { return read_file(shared / "stf.dat"); }

  TempDir base;
  const std::filesystem::path shared = base / "shared";
};

// A journal another account planted in the shared folder, even one that names the owner's stock
// file exactly, is never applied: not by a command that only reads, nor by one that writes.
TEST_F(SharedFolder, AJournalAnotherAccountPlantedIsNeverApplied) {
  const std::string records = numbered_records_bytes(3);
  put_owned("stf.dat", records);
  struct stat info {};
  ASSERT_EQ(::stat((shared / "stf.dat").c_str(), &info), 0);
  stock::JournalRecord planted;
  planted.kind = stock::ChangeKind::import;
  planted.device = info.st_dev;
  planted.inode = info.st_ino;
  planted.owner = kOwner;
  planted.offset = 108;  // would cut the stock to one record
  planted.old_length = 108;
  planted.new_bytes = records.substr(108, 108);
  write_file(shared / "stf.dat-journal", stock::encode_journal(planted));
  give(shared / "stf.dat-journal", kStranger);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"export"}, {"check"}, {"import", "--dry-run", "none.csv"}}) {
    SCOPED_TRACE(command[0]);
    const CommandRun run = as_owner(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "gemmora: stf.dat-journal was not applied to stf.dat: it belongs to another account "
              "(65533); it could not be moved aside (Operation not permitted)\n");
    EXPECT_EQ(stock(), records) << "the owner's stock was changed";
  }
}

// A link planted under the journal's name leads nowhere: the owner's commands neither follow it
// nor create the file it names in the owner's private folder.
TEST_F(SharedFolder, ALinkPlantedUnderTheJournalsNameIsNeverFollowed) {
  const std::filesystem::path private_folder = base / "private";
  std::filesystem::create_directory(private_folder);
  give(private_folder, kOwner);
  ::chmod(private_folder.c_str(), 0700);
  put_owned("stf.dat", numbered_records_bytes(2));
  put_owned("in.csv", kHeader + "Rings,50,Ring,Gold,1,2,3\r\n");
  std::filesystem::create_symlink(private_folder / "victim", shared / "stf.dat-journal");
  give(shared / "stf.dat-journal", kStranger);
  const CommandRun run = as_owner({"import", "in.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("stf.dat-journal was not applied to stf.dat: Is a symbolic link"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(private_folder / "victim"));
  EXPECT_EQ(stock(), numbered_records_bytes(2));
}

// A link in the shared folder is followed only when the running account or the folder's owner
// made it: another account's link, under a shop file's name or a name given on the command line,
// leads no command into the owner's private files, whatever the kernel's own rule is set to.
struct LinkCase {
  const char* name;
  uid_t maker;
  bool followed;
};

class SharedFolderLinks : public SharedFolder, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SharedFolderLinks, AreFollowedOnlyWhenTheOwnerOrTheFolderOwnerMadeThem) {
  const std::filesystem::path private_folder = base / "private";
  std::filesystem::create_directory(private_folder);
  give(private_folder, kOwner);
  ::chmod(private_folder.c_str(), 0700);
  // Not whole records.
  const std::string secret = numbered_records_bytes(1, 9) + "rest of a private file";
  const auto plant = [&](const std::string& file, const std::string& name) {
    write_file(private_folder / file, secret);
    give(private_folder / file, kOwner);
    ::chmod((private_folder / file).c_str(), 0600);
    std::filesystem::create_symlink(private_folder / file, shared / name);
    give(shared / name, GetParam().maker);
  };
  plant("stock", "stf.dat");
  plant("csv", "in.csv");
  plant("out", "out.csv");
  put_owned("new.csv", kHeader + "Rings,50,Ring,Gold,1,2,3\r\n");
  const std::string refused = "Is a link another account made in a shared folder: not followed";

  // Under the stock file's name: the start refuses it, before any command's work.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"import", "new.csv"}, {"check", "--repair"}}) {
    SCOPED_TRACE(command[0]);
    const CommandRun run = as_owner(command);
    if (GetParam().followed) {
      EXPECT_EQ(run.status, 0) << run.err;
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "gemmora: cannot lock the stock file: stf.dat: " + refused + "\n");
    }
  }
  EXPECT_EQ(read_file(private_folder / "stock") == secret, !GetParam().followed);
  EXPECT_EQ(std::filesystem::exists(private_folder / "stock-lock"), GetParam().followed);

  // Under names given on the command line, with a stock of the owner's own.
  std::filesystem::remove(shared / "stf.dat");
  put_owned("stf.dat", numbered_records_bytes(2));
  const CommandRun exported = as_owner({"export", "out.csv"});
  const CommandRun read = as_owner({"import", "--dry-run", "in.csv"});
  EXPECT_EQ(read_file(private_folder / "out") == secret, !GetParam().followed);
  if (GetParam().followed) {
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(read.err.find("in.csv:1:"), std::string::npos) << "read as CSV: " << read.err;
  } else {
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, "gemmora: cannot write out.csv: " + refused + "\n");
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(read.err.find("in.csv: " + refused), std::string::npos) << read.err;
  }
  EXPECT_EQ(read_file(private_folder / "csv"), secret);
  EXPECT_EQ(stock(), numbered_records_bytes(2));
}

INSTANTIATE_TEST_SUITE_P(Makers, SharedFolderLinks,
                         ::testing::Values(LinkCase{"AnotherAccount", kStranger, false},
                                           LinkCase{"TheOwner", kOwner, true},
                                           LinkCase{"TheFoldersOwner", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the owner may set a planted link aside, the start does, and the next command works.
TEST_F(SharedFolder, ALeftoverTheOwnerMayMoveIsSetAsideAndTheWorkGoesOn) {
  std::filesystem::permissions(shared, std::filesystem::perms::all);  // no sticky bit
  put_owned("stf.dat", numbered_records_bytes(2));
  put_owned("in.csv", kHeader + "Rings,50,Ring,Gold,1,2,3\r\n");
  std::filesystem::create_symlink(base / "nowhere", shared / "stf.dat-journal");
  EXPECT_EQ(as_owner({"import", "in.csv"}).status, 1);
  EXPECT_TRUE(std::filesystem::is_symlink(shared / "stf.dat-journal.not-applied"));
  const CommandRun again = as_owner({"import", "in.csv"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(stock(), numbered_records_bytes(2) +
                         record_bytes(make_record({50, "Ring", "Gold", 1, 2, 3, 1})));
  EXPECT_FALSE(std::filesystem::exists(base / "nowhere"));
}

// A journal the start should put back, but may not: the start stops with the reason, before the
// journal or the stock file is touched, and the journal stays for a start that may.
TEST_F(SharedFolder, AJournalTheStartMayNotPutBackIsToldWithItsFile) {
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::string records = numbered_records_bytes(3);
  put_owned("stf.dat", records);
  ASSERT_EQ(as_owner({"check"}).status, 0);  // the lock's file, the owner's
  struct stat info {};
  ASSERT_EQ(::stat((shared / "stf.dat").c_str(), &info), 0);
  stock::JournalRecord added;  // an add of a fourth record, cut short
  added.kind = stock::ChangeKind::add;
  added.device = info.st_dev;
  added.inode = info.st_ino;
  added.owner = kOwner;
  added.offset = 324;
  added.old_length = 324;
  added.new_bytes = numbered_records_bytes(1, 4);
  write_file(shared / "stf.dat-journal", stock::encode_journal(added));
  give(shared / "stf.dat-journal", kOwner);
  write_file(shared / "stf.dat", records + numbered_records_bytes(1, 4));
  ASSERT_EQ(::chmod((shared / "stf.dat").c_str(), 0444), 0);
  const CommandRun run = as_owner({"check"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "gemmora: cannot lock the stock file: stf.dat-lock: Permission denied; the lock is "
            "taken only by an account that may write the stock file\n");
  EXPECT_EQ(stock(), records + numbered_records_bytes(1, 4)) << "nothing was changed";
  EXPECT_TRUE(std::filesystem::exists(shared / "stf.dat-journal")) << "the journal stays";
}

// An account that may only read the shop folder and its files can neither take the lock (its
// commands are refused) nor block it: its locks on the folder and on every file it can open are
// no lock of the program's.
TEST_F(SharedFolder, AnAccountThatMayOnlyReadNeitherTakesNorBlocksTheLock) {
  const std::filesystem::path shop = base / "shop";
  std::filesystem::create_directory(shop);
  give(shop, kOwner);
  ::chmod(shop.c_str(), 0755);
  write_file(shop / "stf.dat", numbered_records_bytes(2));
  give(shop / "stf.dat", kOwner);
  ASSERT_EQ(run_command(kProgram, shop, {"check"}, CommandOptions::as_nobody()).status, 0);
  ASSERT_TRUE(std::filesystem::exists(shop / "stf.dat-lock"));

  std::vector<pid_t> holders;
  for (const std::filesystem::path& held : {shop, shop / "stf.dat", shop / "stf.dat-lock"}) {
    for (const char* kind : {"--exclusive", "--shared"}) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);  // flock, and the sleep it starts, go together at the end
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);  // its complaint about the lock file it may not open is expected
        const std::string id = std::to_string(kStranger);
        ::execl("/usr/bin/setpriv", "setpriv", ("--reuid=" + id).c_str(), ("--regid=" + id).c_str(),
                "--clear-groups", "flock", "--nonblock", kind, held.c_str(), "sleep", "30",
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::setpgid(pid, pid);  // whichever of the two comes first
      holders.push_back(pid);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the locks are taken meanwhile
  const CommandRun owner = run_command(kProgram, shop, {"check"}, CommandOptions::as_nobody());
  EXPECT_EQ(owner.status, 0) << owner.err;
  EXPECT_EQ(owner.err.find("already running"), std::string::npos) << owner.err;
  for (const pid_t pid : holders) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// The lock guards the stock file itself: a folder whose "stf.dat" is a link to another folder's
// is the same stock, and a second program on it is refused whichever folder it starts in.
TEST(StockLockTest, TwoFoldersThatShareOneStockFileAreOneStock) {
  TempDir a;
  TempDir b;
  write_file(a / "stf.dat", numbered_records_bytes(2));
  std::filesystem::create_symlink(a / "stf.dat", b / "stf.dat");
  write_file(a / "in.csv", kHeader + "Rings,50,Ring,Gold,1,2,3\r\n");
  write_file(b / "in.csv", kHeader + "Rings,60,Ring,Gold,1,2,3\r\n");
  for (const auto& [held, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    stock::StockLock lock;
    ASSERT_TRUE(stock::StockLock::acquire(stock::system_files(), held->path(), lock).ok());
    const CommandRun refused = run_command(kProgram, other->path(), {"import", "in.csv"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "gemmora: Gemmora is already running on this stock file.\n");
  }
  EXPECT_EQ(read_file(a / "stf.dat"), numbered_records_bytes(2));
  EXPECT_TRUE(std::filesystem::exists(a / "stf.dat-lock")) << "the lock lies beside the file";
  EXPECT_FALSE(std::filesystem::exists(b / "stf.dat-lock"));
}

class Careless : public ShopFolder {};

// A program started with its standard streams closed never writes its words into a shop file: the
// stock file can never be descriptor 0, 1 or 2.
TEST_F(Careless, ClosedStandardStreamsNeverBecomeShopFiles) {
  put("stf.dat", numbered_records_bytes(2));
  put("bad.csv", kHeader + "Rings,x,Ring,Gold,1,2,3\r\n");
  CommandOptions closed;
  closed.closed_streams = {0, 2};
  EXPECT_EQ(gemmora({"import", "bad.csv"}, closed).status, 1);
  EXPECT_EQ(stock(), numbered_records_bytes(2));
  const CommandRun checked = gemmora({"check"});
  EXPECT_EQ(checked.status, 0) << checked.out;

  // An export to a standard output that was closed fails, and says so where it can.
  CommandOptions no_output;
  no_output.closed_streams = {1};
  const CommandRun exported = gemmora({"export"}, no_output);
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, "gemmora: cannot write -: standard output is closed\n");
  EXPECT_EQ(stock(), numbered_records_bytes(2));

  // A tally of scans from a standard input that was closed counts nothing: it would tell every
  // piece as missing.
  CommandOptions no_input;
  no_input.closed_streams = {0};
  const CommandRun tallied = gemmora({"tally"}, no_input);
  EXPECT_EQ(tallied.status, 2);
  EXPECT_EQ(tallied.out, "");
  EXPECT_EQ(tallied.err, "gemmora: standard input is closed; no scans to count\n");
}

// A regular file, or a link to one, is replaced whole and a link stays a link; a device, a FIFO
// or standard output is written to in order and stays what it was; a directory is refused.
TEST_F(Careless, ExportWritesToWhatItsTargetIsAndLeavesItThat) {
  put("stf.dat", numbered_records_bytes(3));
  const CommandRun plain = gemmora({"export"});
  ASSERT_EQ(plain.status, 0);

  const CommandRun to_null = gemmora({"export", "/dev/null"});
  EXPECT_EQ(to_null.status, 0) << to_null.err;
  struct stat null_info {};
  ASSERT_EQ(::stat("/dev/null", &null_info), 0);
  EXPECT_TRUE(S_ISCHR(null_info.st_mode)) << "/dev/null was replaced";

  const CommandRun to_stdout = gemmora({"export", "/dev/stdout"});  // a file: replaced whole
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, plain.out);
  const std::string through_pipe = shell_output("cd '" + shop.path().string() + "' && '" +
                                                kProgram + "' export /dev/stdout | cat");
  EXPECT_EQ(through_pipe, plain.out);

  make_fifo(shop / "pipe");
  std::string piped;
  std::thread reader([&] { piped = read_file(shop / "pipe"); });
  const CommandRun to_fifo = gemmora({"export", "pipe"});
  // A writer of the test's own lets the reader end, even when the export never opened the FIFO.
  const int unblock = ::open((shop / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  EXPECT_EQ(piped, plain.out);
  EXPECT_TRUE(std::filesystem::is_fifo(shop / "pipe"));

  const TempDir elsewhere;
  write_file(elsewhere / "sheet.csv", "old");
  std::filesystem::create_symlink(elsewhere / "sheet.csv", shop / "sheet.csv");
  EXPECT_EQ(gemmora({"export", "sheet.csv"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(shop / "sheet.csv"));
  EXPECT_EQ(read_file(elsewhere / "sheet.csv"), plain.out);

  std::filesystem::create_directory(shop / "folder");
  const CommandRun to_folder = gemmora({"export", "folder"});
  EXPECT_EQ(to_folder.status, 1);
  EXPECT_NE(to_folder.err.find("cannot write folder: Is a directory"), std::string::npos)
      << to_folder.err;
}

// Ctrl-C, SIGTERM or SIGHUP during an export of a large stock removes the scratch copy it was
// writing: nothing hidden is left behind, and the target is as it was.
TEST_F(Careless, AnInterruptedExportLeavesNoScratchCopy) {
  put("stf.dat", numbered_records_bytes(400000));
  std::filesystem::create_directory(shop / "out");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    write_file(shop / "out" / "stock.csv", "old");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::chdir(shop.path().c_str());
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(kProgram.c_str(), "gemmora", "export", "out/stock.csv", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::filesystem::path scratch = shop / "out" / ".stock.csv.new";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(scratch) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, signal_number);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the export ended before the signal came";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(shop / "out")) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"stock.csv"});
    EXPECT_EQ(text_of("out/stock.csv"), "old");
  }
}

// A path given on the command line is opened as given: the kernel resolves its links and "..".
TEST_F(Careless, ImportReadsTheFileItsPathNamesThroughLinks) {
  const TempDir elsewhere;
  std::filesystem::create_directories(elsewhere / "deep" / "er");
  write_file(elsewhere / "deep" / "new.csv", kHeader + "Rings,70,There,Gold,1,2,3\r\n");
  std::filesystem::create_symlink(elsewhere / "deep" / "er", shop / "lnk");
  put("new.csv", kHeader + "Rings,80,Here,Gold,1,2,3\r\n");
  const CommandRun run = gemmora({"import", "lnk/../new.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stock(), record_bytes(make_record({70, "There", "Gold", 1, 2, 3, 1})));
}

bool holds_control_bytes(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) return true;
  }
  return false;
}

// Whatever a file holds, and whatever a file is called, a message shows control bytes escaped:
// nothing retitles, clears or rings the terminal.
TEST_F(Careless, MessagesShowAFilesControlBytesEscaped) {
  put("title.csv", "\x1b]0;owned\x07\x1b[2J,Item Code\r\n1,2\r\n");
  const CommandRun header = gemmora({"import", "title.csv"});
  EXPECT_EQ(header.status, 1);
  EXPECT_FALSE(holds_control_bytes(header.err)) << header.err;
  EXPECT_NE(header.err.find("unknown column '\\x1b]0;owned\\x07\\x1b[2J'"), std::string::npos)
      << header.err;

  put("stf.dat", numbered_records_bytes(5));
  const CommandRun binary = gemmora({"import", "stf.dat"});
  EXPECT_EQ(binary.status, 1);
  EXPECT_FALSE(holds_control_bytes(binary.err)) << binary.err;

  const CommandRun named = gemmora({"import", "a\x1b[2Jb.csv"});
  EXPECT_EQ(named.status, 1);
  EXPECT_FALSE(holds_control_bytes(named.err)) << named.err;
  EXPECT_NE(named.err.find("a\\x1b[2Jb.csv"), std::string::npos) << named.err;
  EXPECT_EQ(stock(), numbered_records_bytes(5));
}

}  // namespace
}  // namespace gemmora::testing
