// Removing the records of one code: the stock file replaced whole, or left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "stock/file/shop_files.h"
#include "stock/file/start_up.h"
#include "stock/stock_file_test.h"
#include "stock/stock_state.h"
#include "support/faulty_files.h"
#include "support/special_files.h"

namespace gemmora::stock {
namespace {

using gemmora::testing::FileSizeLimit;
using testing::codes_in;
using testing::record_bytes;
using testing::records_bytes;

class StockRemoval : public testing::StockFileTest {};

TEST_F(StockRemoval, KeepsEveryOtherRecordInFileOrder) {
  struct Case {
    const char* what;
    std::string before;
    std::int32_t code;
    std::vector<std::int32_t> after;
  };
  const Case cases[] = {
      {"a middle record", records_bytes({{1, "A"}, {2, "B"}, {3, "C"}}), 2, {1, 3}},
      {"both records of a code",
       records_bytes({{7, "A"}, {1, "B"}, {7, "C"}, {2, "D"}}),
       7,
       {1, 2}},
      {"a code no record has", records_bytes({{1, "A"}, {2, "B"}}), 9, {1, 2}},
      {"the only record", records_bytes({{4, "A"}}), 4, {}},
      {"from an empty file", "", 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_stock(c.before);
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    ASSERT_TRUE(testing::remove_after_scan(st, c.code).ok());

    const std::string on_disk = stock_on_disk();
    EXPECT_EQ(codes_in(on_disk), c.after);
    EXPECT_EQ(on_disk.size(), c.after.size() * kRecordSize);
    for (std::size_t i = 0, kept = 0; i < c.before.size() / kRecordSize; ++i) {
      const std::string record = c.before.substr(i * kRecordSize, kRecordSize);
      if (testing::record_at(c.before, i).id == c.code) continue;
      EXPECT_EQ(on_disk.substr(kept++ * kRecordSize, kRecordSize), record);  // byte for byte
    }
    EXPECT_FALSE(std::filesystem::exists(scratch_path()));
    if (!c.before.empty()) {  // the last record read from the old file, a removed one or not
      EXPECT_EQ(record_bytes(st.a), c.before.substr(c.before.size() - kRecordSize));
    }
    // The stream is open on the new file, at its start, for reading and writing.
    EXPECT_EQ(engine.fp.tell(), 0);
    if (!c.after.empty()) {
      ASSERT_EQ(checkid(st, c.after.front()), 0);
      EXPECT_EQ(engine.fp.tell(), 108);
      ASSERT_TRUE(rewriteitem(st).ok());
    }
    close_stock(st);
  }
}

TEST_F(StockRemoval, ACodeNoRecordHasLeavesTheSameBytesEvenAfterATrailingPiece) {
  const std::string whole = records_bytes({{1, "A"}, {2, "B"}});
  put_stock(whole + "piece");
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  ASSERT_TRUE(testing::remove_after_scan(st, 3).ok());
  close_stock(st);
  EXPECT_EQ(stock_on_disk(), whole);
}

// What a shell command prints, standard error included.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The new stock file keeps the old one's ACL and extended attributes, as cp -a would: an account
// kept out stays out, one let in stays in.
TEST_F(StockRemoval, KeepsTheStockFilesAclAndExtendedAttributes) {
  put_stock(records_bytes({{1, "A"}, {2, "B"}}));
  const std::string stock = "'" + stock_path().string() + "'";
  if (shell("setfacl -m u:65533:--- -m u:65534:rw " + stock + " && setfattr -n user.shelf -v B4 " +
            stock) != "") {
    GTEST_SKIP() << "this filesystem keeps no ACL or user attribute";
  }
  const std::string acl = shell("getfacl -cp " + stock);
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  ASSERT_TRUE(testing::remove_after_scan(st, 1).ok());
  close_stock(st);
  EXPECT_EQ(stock_on_disk(), records_bytes({{2, "B"}}));
  EXPECT_EQ(shell("getfacl -cp " + stock), acl);
  EXPECT_EQ(shell("getfattr --absolute-names --only-values -n user.shelf " + stock), "B4");
}

// A door whose copy of the attributes fails: the copy would lose them.
class AttributesLost final : public testing::FaultyFiles {
 public:
  AttributesLost() : FaultyFiles(testing::FaultPlan{}) {}
  IoStatus copy_attributes(int, int) override { return IoStatus::failure(EOPNOTSUPP); }
};

class StockRemovalWithoutAttributes : public testing::StockFileTest {
 public:
  StockRemovalWithoutAttributes() : StockFileTest(door) {}
  AttributesLost door;
};

TEST_F(StockRemovalWithoutAttributes, AStockFileWhoseAttributesCannotBeKeptIsNotReplaced) {
  const std::string before = records_bytes({{1, "A"}, {2, "B"}});
  put_stock(before);
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  const IoStatus removed = testing::remove_after_scan(st, 1);
  close_stock(st);
  EXPECT_EQ(removed.describe(),
            "stf.dat's extended attributes and ACL cannot be kept (Operation not supported)");
  EXPECT_EQ(stock_on_disk(), before);
  EXPECT_FALSE(std::filesystem::exists(scratch_path()));
}

TEST_F(StockRemoval, WhenTheTemporaryFileCannotBeWrittenTheStockFileStaysAsItWas) {
  const std::string before = records_bytes({{1, "A"}, {2, "B"}, {3, "C"}});

  {
    SCOPED_TRACE("test.dat is a directory");
    put_stock(before);
    std::filesystem::create_directory(scratch_path());
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    const IoStatus status = testing::remove_after_scan(st, 2);
    EXPECT_EQ(status.error(), EISDIR);
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_EQ(checkid(st, 2), 0);  // still open on the old file
    close_stock(st);
    std::filesystem::remove(scratch_path());
  }
  {
    SCOPED_TRACE("the disk is full after one record");
    put_stock(before);
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    IoStatus status;
    {
      const FileSizeLimit limit(kRecordSize + 10);
      status = testing::remove_after_scan(st, 2);
    }
    EXPECT_EQ(status.error(), EFBIG);
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_FALSE(std::filesystem::exists(scratch_path()));
    EXPECT_EQ(checkid(st, 3), 0);
    close_stock(st);
  }
}

TEST_F(StockRemoval, RecordsTheScanDidNotSeeAreNeverLost) {
  const std::string records = records_bytes({{1, "A"}, {2, "B"}});
  {
    SCOPED_TRACE("the stock file appeared after it was opened as missing");
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    put_stock(records);
    EXPECT_EQ(testing::remove_after_scan(st, 1).reason(), Reason::changed_meanwhile);
    close_stock(st);
    EXPECT_EQ(stock_on_disk(), records);
    EXPECT_FALSE(std::filesystem::exists(scratch_path()));
  }
  {
    SCOPED_TRACE("the stream was closed");
    EXPECT_FALSE(testing::remove_after_scan(st, 1).ok());
    EXPECT_EQ(stock_on_disk(), records);
  }
}

TEST_F(StockRemoval, ALinkNamedLikeTheTemporaryFileLeadsNoWriteElsewhere) {
  const std::filesystem::path elsewhere = dir / "elsewhere.dat";
  gemmora::testing::write_file(elsewhere, "keep me");
  std::filesystem::create_symlink(elsewhere, scratch_path());
  put_stock(records_bytes({{1, "A"}, {2, "B"}}));
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  ASSERT_TRUE(testing::remove_after_scan(st, 1).ok());
  close_stock(st);
  EXPECT_EQ(gemmora::testing::read_file(elsewhere), "keep me");
  EXPECT_EQ(codes_in(stock_on_disk()), (std::vector<std::int32_t>{2}));
  EXPECT_FALSE(std::filesystem::is_symlink(stock_path()));
}

TEST_F(StockRemoval, AMissingStockFileHasNothingToRemoveAndIsNotCreated) {
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  EXPECT_TRUE(testing::remove_after_scan(st, 1).ok());
  EXPECT_TRUE(engine.fp.is_open());
  EXPECT_FALSE(engine.fp.read(st.a));
  close_stock(st);
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(StockRemoval, TheNewStockFileKeepsThePermissionsOfTheOld) {
  put_stock(records_bytes({{1, "A"}, {2, "B"}}));
  std::filesystem::permissions(
      stock_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  ASSERT_TRUE(testing::remove_after_scan(st, 1).ok());
  close_stock(st);
  struct stat info {};
  ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A stock file reached through a link, relative or absolute: the removal replaces the file the
// link names, so the link stays and every later screen works on the one file.
TEST_F(StockRemoval, ALinkedStockFileStaysTheLinkAndTheFileItNamesLosesTheRecords) {
  const gemmora::testing::TempDir elsewhere;
  const std::filesystem::path real = elsewhere / "shared.dat";
  for (const std::filesystem::path& link : {real, std::filesystem::relative(real, dir.path())}) {
    SCOPED_TRACE(link.string());
    gemmora::testing::write_file(real, records_bytes({{1, "A"}, {2, "B"}, {3, "C"}}));
    std::filesystem::create_symlink(link, stock_path());
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    ASSERT_TRUE(testing::remove_after_scan(st, 2).ok());
    close_stock(st);
    EXPECT_TRUE(std::filesystem::is_symlink(stock_path()));
    EXPECT_EQ(std::filesystem::read_symlink(stock_path()), link);
    EXPECT_EQ(codes_in(gemmora::testing::read_file(real)), (std::vector<std::int32_t>{1, 3}));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / kScratchFile));
    EXPECT_FALSE(std::filesystem::exists(scratch_path()));

    ASSERT_TRUE(engine.open(OpenMode::append).ok());
    st.a = testing::make_record({4, "D"});
    ASSERT_TRUE(appenditem(st).ok());
    close_stock(st);
    EXPECT_EQ(codes_in(gemmora::testing::read_file(real)), (std::vector<std::int32_t>{1, 3, 4}));
    std::filesystem::remove(stock_path());
  }
}

// Run by root in a folder whose stock file belongs to the shop's account: the new file is still
// the account's, so its later adds and edits are not refused.
TEST_F(StockRemoval, TheNewStockFileKeepsTheOwnerAndGroupOfTheOld) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
  };
  for (const Case& c : {Case{65534, 65534, 0644}, Case{65534, 0, 0640}, Case{0, 65534, 0664}}) {
    SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group));
    put_stock(records_bytes({{1, "A"}, {2, "B"}}));
    ASSERT_EQ(::chown(stock_path().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(stock_path().c_str(), c.mode), 0);
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    ASSERT_TRUE(testing::remove_after_scan(st, 1).ok());
    close_stock(st);
    struct stat info {};
    ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(codes_in(stock_on_disk()), (std::vector<std::int32_t>{2}));
  }
}

// The scratch name holds something that is not a file of ours: the removal is refused, naming
// it, and neither file changes.
TEST_F(StockRemoval, WhatIsNotARegularFileUnderTheScratchNameIsRefusedAndKept) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path&);
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", gemmora::testing::make_fifo, "test.dat is a FIFO"},
      {"a socket", gemmora::testing::make_socket, "test.dat is a socket"},
      {"a directory", [](const auto& p) { std::filesystem::create_directory(p); },
       "test.dat is a directory"},
  };
  const std::string before = records_bytes({{1, "A"}, {2, "B"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_stock(before);
    c.make(scratch_path());
    const auto type = std::filesystem::symlink_status(scratch_path()).type();
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    EXPECT_EQ(testing::remove_after_scan(st, 1).describe(), c.reason);
    close_stock(st);
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_EQ(std::filesystem::symlink_status(scratch_path()).type(), type);
    std::filesystem::remove(scratch_path());
  }
}

// The start-up step, taken under the folder lock: a scratch file that a killed removal left is
// removed, and a link of that name without what it names; anything else stays and does not keep
// the program from starting.
TEST_F(StockRemoval, TheStartRemovesALeftoverScratchFileAndNothingElse) {
  const std::string records = records_bytes({{1, "A"}, {2, "B"}});
  put_stock(records);
  gemmora::testing::write_file(scratch_path(), records.substr(0, 150));
  ASSERT_FALSE(start_up(system_files(), dir.path()).problem);
  EXPECT_FALSE(std::filesystem::exists(scratch_path()));
  EXPECT_EQ(stock_on_disk(), records);

  const gemmora::testing::TempDir elsewhere;
  gemmora::testing::write_file(elsewhere / "kept.dat", "keep me");
  std::filesystem::create_symlink(elsewhere / "kept.dat", scratch_path());
  ASSERT_FALSE(start_up(system_files(), dir.path()).problem);
  EXPECT_FALSE(std::filesystem::is_symlink(scratch_path()));
  EXPECT_EQ(gemmora::testing::read_file(elsewhere / "kept.dat"), "keep me");

  const std::pair<const char*, void (*)(const std::filesystem::path&)> kinds[] = {
      {"a directory", [](const auto& p) { std::filesystem::create_directories(p / "inside"); }},
      {"a FIFO", gemmora::testing::make_fifo},
  };
  for (const auto& [what, make] : kinds) {
    SCOPED_TRACE(what);
    make(scratch_path());
    const auto type = std::filesystem::symlink_status(scratch_path()).type();
    EXPECT_FALSE(start_up(system_files(), dir.path()).problem);
    EXPECT_EQ(std::filesystem::symlink_status(scratch_path()).type(), type);
    EXPECT_EQ(stock_on_disk(), records);
    std::filesystem::remove_all(scratch_path());
  }
}

// A signal that ends the program takes the scratch file with it; one that something in the
// process handles and lives on (a timer's alarm, a size limit a test expects) leaves the removal
// its scratch file, or the rename that follows would find it gone.
TEST_F(StockRemoval, OnlyASignalThatEndsTheProgramTakesTheScratchFile) {
  struct Case {
    const char* what;
    int signal_number;
    bool scratch_kept;
  };
  const Case cases[] = {
      {"a handled alarm", SIGALRM, true},
      {"a handled file size limit", SIGXFSZ, true},
      {"a handled CPU limit", SIGXCPU, true},
      {"a termination, whose handler ends the program", SIGTERM, false},
  };
  static volatile std::sig_atomic_t handled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct sigaction counting {};
    counting.sa_handler = [](int) { handled = handled + 1; };
    sigemptyset(&counting.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(c.signal_number, &counting, &before), 0);
    gemmora::testing::write_file(scratch_path(), "copy");
    handled = 0;
    {
      const ScratchGuard guard(scratch_path());
      ASSERT_EQ(::raise(c.signal_number), 0);
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(std::filesystem::exists(scratch_path()), c.scratch_kept);
    ASSERT_EQ(::sigaction(c.signal_number, &before, nullptr), 0);
    std::filesystem::remove(scratch_path());
  }
}

}  // namespace
}  // namespace gemmora::stock
