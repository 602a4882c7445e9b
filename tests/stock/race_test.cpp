// Another account, or another start, that wins every race: a door that lets it act at the worst
// moment, just before or just after the program's own call on a name (a link planted where a
// scratch copy was just cleared, where a journal is about to be made or the stock file opened; a
// file put in place of a journal the start looked at, or of a written copy; a lock file made
// meanwhile). What the program opens or renames is what it looked at, or it is looked at again:
// nothing goes through a link, nothing untrusted is applied or put in the stock file's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "stock/file/journal.h"
#include "stock/file/record_appender.h"
#include "stock/file/shop_names.h"
#include "stock/file/stock_lock.h"
#include "stock/stock_file_test.h"
#include "stock/stock_state.h"
#include "support/faulty_files.h"

namespace gemmora::stock {
namespace {

using testing::make_record;
using testing::read_file;
using testing::record_bytes;
using testing::records_bytes;
using testing::write_file;

// The door, with another's act in it right before or right after a call of the program's.
class Racing final : public testing::FaultyFiles {
 public:
  Racing() : FaultyFiles(testing::FaultPlan{}) {}

  std::function<void(const Path&)> after_unlink;
  std::function<void(const Path&, int flags)> before_opening;
  std::function<void()> after_syncing;

  IoStatus unlink(const Path& path) override {
    const IoStatus removed = FaultyFiles::unlink(path);
    if (after_unlink) after_unlink(path);
    return removed;
  }
  IoStatus open(const Path& path, int flags, mode_t mode, int& fd) override {
    if (before_opening) before_opening(path, flags);
    return FaultyFiles::open(path, flags, mode, fd);
  }
  IoStatus sync(int fd) override {
    const IoStatus synced = FaultyFiles::sync(fd);
    if (after_syncing) after_syncing();
    return synced;
  }
};

// The door is made before the engine that calls it and goes after it: a start's lock holds
// descriptors of the door until the engine goes.
struct RacingDoor {
  Racing racing;
};

class Race : public RacingDoor, public testing::StockFileTest {
 public:
  Race() : StockFileTest(racing) {}

  // A link to a file in another folder, planted under `name` beside the stock file.
  void plant_link(const Path& name) const {
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
    std::filesystem::create_symlink(private_file, name);
  }

  const testing::TempDir elsewhere;
  const Path private_file = elsewhere / "private.dat";
  const std::string records = records_bytes({{1, "Ring"}, {2, "Chain"}, {3, "Locket"}});
};

// The removal clears "test.dat" and makes it new: a link recreated under the name in between
// makes the creation fail, and the removal is refused with the stock file as it was.
TEST_F(Race, ALinkRecreatedUnderTheScratchNameRedirectsNoRemoval) {
  write_file(private_file, "the owner's private file");
  put_stock(records);
  write_file(scratch_path(), "left by a kill");
  racing.after_unlink = [&](const Path& path) {
    if (name_of(path) == kScratchFile) plant_link(path);
  };
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  const IoStatus removed = testing::remove_after_scan(st, 2);
  close_stock(st);
  EXPECT_EQ(removed.error(), EEXIST);
  EXPECT_EQ(removed.describe(), "test.dat: File exists");
  EXPECT_EQ(read_file(private_file), "the owner's private file");
  EXPECT_FALSE(std::filesystem::is_symlink(stock_path())) << "the stock file became a link";
  EXPECT_EQ(stock_on_disk(), records);
}

// A link planted under the journal's name just before an add or an import makes its journal: the
// journal is created new, so the creation fails, and nothing is written through the link.
TEST_F(Race, ALinkPlantedAsTheJournalIsMadeRedirectsNoWrite) {
  racing.before_opening = [&](const Path& path, int flags) {
    if ((flags & O_CREAT) != 0 && name_of(path) == name_of(journal_of(stock_path()))) {
      plant_link(path);
    }
  };
  {
    SCOPED_TRACE("an add");
    put_stock(records);
    ASSERT_TRUE(engine.open(OpenMode::append).ok());
    st.a = make_record({4, "Bangle"});
    const IoStatus saved = appenditem(st);
    close_stock(st);
    EXPECT_EQ(saved.describe(), "stf.dat-journal: File exists");
    EXPECT_FALSE(std::filesystem::exists(private_file));
    EXPECT_EQ(stock_on_disk(), records);
  }
  {
    SCOPED_TRACE("an import");
    std::filesystem::remove(journal_of(stock_path()));
    RecordAppender appender(racing);
    ASSERT_TRUE(appender.open(stock_path()).ok());
    ASSERT_TRUE(appender.add(make_record({4, "Bangle"})).ok());
    EXPECT_EQ(appender.commit().describe(), "stf.dat-journal: File exists");
    EXPECT_TRUE(appender.roll_back().ok());
    EXPECT_FALSE(std::filesystem::exists(private_file));
    EXPECT_EQ(stock_on_disk(), records);
  }
}

// A link put under the stock file's name between the look at the name and its open: the open
// follows no link, so the add is refused and nothing is written to the file the link names.
TEST_F(Race, ALinkPutUnderTheStockFilesNameAsItIsOpenedIsNotFollowed) {
  write_file(private_file, records);
  put_stock(records);
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  bool swapped = false;
  racing.before_opening = [&](const Path& path, int) {
    if (swapped || name_of(path) != kStockFile) return;
    swapped = true;
    std::filesystem::rename(path, dir / "stock-before");
    std::filesystem::create_symlink(private_file, path);
  };
  st.a = make_record({4, "Bangle"});
  const IoStatus saved = appenditem(st);
  close_stock(st);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(saved.error(), ELOOP) << saved.describe();
  EXPECT_EQ(read_file(private_file), records);
  EXPECT_EQ(read_file(dir / "stock-before"), records);
}

// A journal swapped in between the start's look at the journal and its open, by another that may
// write the folder: what was opened is looked at again, and a journal with a second name (made
// elsewhere, so anyone's) is set aside, never applied, though it names this very file.
TEST_F(Race, AJournalSwappedInBetweenItsCheckAndItsOpenIsNotApplied) {
  put_stock(records);
  struct stat info {};
  ASSERT_EQ(::stat(stock_path().c_str(), &info), 0);
  JournalRecord theirs;
  theirs.kind = ChangeKind::edit;
  theirs.device = info.st_dev;
  theirs.inode = info.st_ino;
  theirs.owner = info.st_uid;
  theirs.offset = 108;
  theirs.old_length = info.st_size;
  theirs.old_bytes = record_bytes(make_record({2, "Stolen"}));
  theirs.new_bytes = records.substr(108, 108);
  const Path journal = journal_of(stock_path());
  write_file(journal, "a journal cut short");
  bool swapped = false;
  racing.before_opening = [&](const Path& path, int flags) {
    if (swapped || (flags & O_CREAT) != 0 || name_of(path) != name_of(journal)) return;
    swapped = true;
    write_file(dir / "their-journal", encode_journal(theirs));
    std::filesystem::remove(journal);
    std::filesystem::create_hard_link(dir / "their-journal", journal);
  };
  const StartUp started = engine.start();
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(started.problem);
  EXPECT_EQ(*started.problem,
            "stf.dat-journal was not applied to stf.dat: it has 2 names; it is kept as "
            "stf.dat-journal.not-applied");
  EXPECT_EQ(stock_on_disk(), records);
}

// Once the removal's copy is written, another puts a file of its own under the copy's name: the
// copy is no longer what the name stands for, so nothing takes the stock file's place, and the
// other's file is left where it was put.
TEST_F(Race, ACopyReplacedBeforeItsRenameTakesNotTheStockFilesPlace) {
  put_stock(records);
  const std::string planted = records_bytes({{9, "Planted"}});
  bool swapped = false;
  racing.after_syncing = [&] {
    if (swapped || !std::filesystem::exists(scratch_path())) return;
    swapped = true;
    std::filesystem::remove(scratch_path());
    write_file(scratch_path(), planted);
  };
  ASSERT_TRUE(engine.open(OpenMode::update).ok());
  const IoStatus removed = testing::remove_after_scan(st, 2);
  close_stock(st);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(removed.error(), EEXIST);
  EXPECT_EQ(removed.describe(), "test.dat was replaced by another file while it was written");
  EXPECT_EQ(stock_on_disk(), records);
  EXPECT_EQ(read_file(scratch_path()), planted);
}

// Two first starts at once: the other makes the lock file between this one's open that finds none
// and its creation. This one opens the file as the other's and takes the lock on it.
TEST_F(Race, ALockFileAnotherStartMadeMeanwhileIsOpenedAsTheirs) {
  const Path lock_file = lock_of(stock_path());
  bool made = false;
  racing.before_opening = [&](const Path& path, int flags) {
    if (made || (flags & O_CREAT) == 0 || name_of(path) != name_of(lock_file)) return;
    made = true;
    write_file(lock_file, "");
  };
  const StartUp started = engine.start();
  ASSERT_TRUE(made);
  EXPECT_FALSE(started.problem) << *started.problem;
  StockLock second;
  EXPECT_EQ(StockLock::acquire(system_files(), dir.path(), second).error(), EWOULDBLOCK)
      << "the lock is not held";
}

}  // namespace
}  // namespace gemmora::stock
