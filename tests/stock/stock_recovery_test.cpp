// What a start finds after a crash or a power cut, and what the stock layer makes of it: a change
// cut short is put back from its journal, and the start says so; a journal cut short is
// dropped; a journal that does not provably belong to this stock file, in a state its change
// could have left, is set aside and the start stops; a removal's copy that never took the stock
// file's place goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "stock/file/durable_change.h"
#include "stock/file/journal.h"
#include "stock/file/shop_names.h"
#include "stock/file/start_up.h"
#include "stock/stock_file_test.h"
#include "stock/stock_state.h"

namespace gemmora::stock {
namespace {

using testing::make_record;
using testing::read_file;
using testing::record_bytes;
using testing::records_bytes;
using testing::write_file;

class StockRecovery : public testing::StockFileTest {
 public:
  const std::string three = records_bytes({{101, "Ring"}, {102, "Chain"}, {103, "Locket"}});
  const std::string edited = record_bytes(make_record({102, "Bangle", "Silver", 5, 7, 18}));
  // The edit of the second record torn in the middle, and another writer's record after it.
  const std::string torn_then_appended = three.substr(0, 108 + 50) + edited.substr(50) +
                                         three.substr(216) +
                                         record_bytes(make_record({105, "Brooch"}));
  std::filesystem::path journal() const { return journal_of(stock_path()); }
  std::filesystem::path set_aside() const { return journal().string() + ".not-applied"; }

  // The journal a change of `kind` would write to the stock file as it is now.
  JournalRecord journal_of_change(ChangeKind kind, std::int64_t offset, std::string old_bytes,
                                  std::string new_bytes) const {
    struct stat info {};
    EXPECT_EQ(::stat(stock_path().c_str(), &info), 0);
    JournalRecord r;
    r.kind = kind;
    r.device = info.st_dev;
    r.inode = info.st_ino;
    r.owner = info.st_uid;
    r.offset = offset;
    r.old_length = info.st_size;
    r.old_bytes = std::move(old_bytes);
    r.new_bytes = std::move(new_bytes);
    return r;
  }
  void put_journal(const JournalRecord& r) const { write_file(journal(), encode_journal(r)); }
  // Writes `bytes` into the stock file in place: its inode stays.
  void overwrite_stock(std::string_view bytes) const { write_file(stock_path(), bytes); }
  // An edit of the second record of `three` cut short, its journal left; then the file's bytes
  // become `on_disk`, in place.
  void cut_short_an_edit(std::string_view on_disk) const {
    overwrite_stock(three);
    put_journal(journal_of_change(ChangeKind::edit, 108, three.substr(108, 108), edited));
    overwrite_stock(on_disk);
  }
  StartUp start() const { return start_up(system_files(), dir.path()); }
};

struct Interrupted {
  const char* what;
  ChangeKind kind;
  std::int64_t offset;  // where the change went
  std::size_t kept;     // bytes of the old file the journal keeps from `offset`
  bool piece;           // the file had a trailing piece "piece" before the change
  std::string on_disk;  // what the cut left in stf.dat
  const char* told;     // what the start says
};

// A change that reached the disk whole or in part is undone, whatever part of it is there.
TEST_F(StockRecovery, AJournalOfThisFilePutsItBackAsItWasAndTheStartSaysWhat) {
  const std::string added = record_bytes(make_record({104, "Anklet"}));
  const std::string added_too = record_bytes(make_record({105, "Brooch"}));
  const std::string torn = three.substr(0, 108 + 50) + edited.substr(50) + three.substr(216);
  const std::vector<Interrupted> cases = {
      {"an edit torn in the middle of the record", ChangeKind::edit, 108, 108, false, torn,
       "stf.dat: undid an edit that was interrupted (1 record)"},
      {"an edit that landed whole", ChangeKind::edit, 108, 108, false,
       three.substr(0, 108) + edited + three.substr(216),
       "stf.dat: undid an edit that was interrupted (1 record)"},
      {"an add whose record is there", ChangeKind::add, 324, 0, false, three + added,
       "stf.dat: undid an add that was interrupted (1 record)"},
      {"an add whose first sector is lost", ChangeKind::add, 324, 0, false,
       three + std::string(50, '\0') + added.substr(50),
       "stf.dat: undid an add that was interrupted (1 record)"},
      {"an add over a trailing piece", ChangeKind::add, 324, 5, true, three + added,
       "stf.dat: undid an add that was interrupted (1 record)"},
      {"an import of two records, the piece cut", ChangeKind::import, 324, 5, true,
       three + added + added_too, "stf.dat: undid an import that was interrupted (2 records)"},
      {"an import cut short in its second record", ChangeKind::import, 324, 0, false,
       three + added + added_too.substr(0, 40),
       "stf.dat: undid an import that was interrupted (2 records)"},
      {"a repair's cut", ChangeKind::cut, 324, 5, true, three,
       "stf.dat: undid a repair that was interrupted (a trailing piece of 5 bytes put back)"},
  };
  for (const Interrupted& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.piece ? three + "piece" : three;
    put_stock(before);
    const std::string new_bytes = c.kind == ChangeKind::edit  ? edited
                                  : c.kind == ChangeKind::cut ? std::string()
                                                              : added;
    put_journal(journal_of_change(
        c.kind, c.offset, before.substr(static_cast<std::size_t>(c.offset), c.kept), new_bytes));
    overwrite_stock(c.on_disk);

    const StartUp started = start();
    EXPECT_FALSE(started.problem) << *started.problem;
    EXPECT_EQ(started.notes, std::vector<std::string>{c.told});
    EXPECT_EQ(stock_on_disk(), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(start().problem);  // and the next start finds nothing to do
    EXPECT_TRUE(start().notes.empty());
  }
}

// Its change had not begun: the journal is made durable first. The stock file stays as it is.
TEST_F(StockRecovery, AJournalThatIsNotWholeIsDroppedAndTheFileLeftAsItIs) {
  put_stock(three);
  const std::string whole =
      encode_journal(journal_of_change(ChangeKind::edit, 108, three.substr(108, 108), "x"));
  std::string wrong_sum = whole;
  wrong_sum.back() ^= 1;
  std::string wrong_byte = whole;
  wrong_byte[40] ^= 1;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty, as a commit leaves it", ""},
      {"cut short in the header", whole.substr(0, 12)},
      {"cut short in the old bytes", whole.substr(0, whole.size() - 30)},
      {"one byte changed", wrong_byte},
      {"a wrong checksum", wrong_sum},
      {"longer than any journal", whole + std::string(600, 'x')},
  };
  const std::string changed = three.substr(0, 108) + std::string(108, 'N') + three.substr(216);
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    put_stock(changed);
    write_file(journal(), bytes);
    const StartUp started = start();
    EXPECT_FALSE(started.problem);
    EXPECT_TRUE(started.notes.empty());
    EXPECT_EQ(stock_on_disk(), changed);
    EXPECT_FALSE(std::filesystem::exists(journal()));
  }
}

struct NotApplied {
  const char* what;
  // Prepares the folder: the journal written for `three`, then something done to it.
  std::function<void(StockRecovery&)> arrange;
  const char* why;  // what the start says after "stf.dat-journal was not applied to stf.dat: "
};

// A journal that does not provably belong to the stock file as it stands changes nothing: it is
// kept aside under a name that says so, and the start stops and says why, naming the file.
TEST_F(StockRecovery, AJournalThatDoesNotBelongIsSetAsideAndTheStartStops) {
  const std::string added = record_bytes(make_record({104, "Anklet"}));
  const std::string backup = records_bytes({{201, "Old"}, {202, "Older"}});
  const std::vector<NotApplied> cases = {
      {"a backup put in place under the name (another file)",
       [&](StockRecovery& t) {
         write_file(t.dir / "backup.dat", backup);
         std::filesystem::rename(t.dir / "backup.dat", t.stock_path());
       },
       "it was written for another file than stf.dat"},
      {"a backup copied over the file (its inode kept, its bytes others)",
       [&](StockRecovery& t) { t.overwrite_stock(backup + backup); },
       "stf.dat does not hold what an import of this journal was writing at byte 324"},
      {"the file cut shorter than the import began",
       [&](StockRecovery& t) { t.overwrite_stock(t.three.substr(0, 108)); },
       "stf.dat is 108 bytes long, which an import of this journal cannot have left"},
      {"a record another writer appended after an edit was cut short (the edit changed no length)",
       [](StockRecovery& t) { t.cut_short_an_edit(t.torn_then_appended); },
       "stf.dat is 432 bytes long, which an edit of this journal cannot have left"},
      {"zeros where an edit covered bytes the file held (neither its old bytes nor its new ones)",
       [](StockRecovery& t) {
         t.cut_short_an_edit(t.three.substr(0, 108) + std::string(108, '\0') + t.three.substr(216));
       },
       "stf.dat does not hold what an edit of this journal was writing at byte 108"},
      {"the file had another owner when the journal was written",
       [](StockRecovery& t) {
         JournalRecord r = decode_journal(read_file(t.journal())).value();
         ++r.owner;
         t.put_journal(r);
       },
       "stf.dat has had another owner since it was written"},
      {"no stock file", [](StockRecovery& t) { std::filesystem::remove(t.stock_path()); },
       "stf.dat does not exist"},
      {"a journal of the earlier kind",
       [](StockRecovery& t) { write_file(t.journal(), std::string("GMRJRNL1") + "rest"); },
       "it was written by an earlier Gemmora, which did not say for which file"},
      {"a journal with a second name",
       [](StockRecovery& t) {
         std::filesystem::create_hard_link(t.journal(), t.dir / "elsewhere");
       },
       "it has 2 names"},
  };
  for (const NotApplied& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    put_stock(three + "pie");
    put_journal(journal_of_change(ChangeKind::import, 324, "pie", added));
    overwrite_stock(three + added);
    c.arrange(*this);
    const std::optional<std::string> left =
        std::filesystem::exists(stock_path()) ? std::optional(stock_on_disk()) : std::nullopt;
    const std::string journal_bytes = read_file(journal());

    const StartUp started = start();
    ASSERT_TRUE(started.problem);
    EXPECT_EQ(*started.problem, std::string("stf.dat-journal was not applied to stf.dat: ") +
                                    c.why + "; it is kept as stf.dat-journal.not-applied");
    EXPECT_EQ(std::filesystem::exists(stock_path()) ? std::optional(stock_on_disk()) : std::nullopt,
              left)
        << "the stock file was changed";
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_EQ(read_file(set_aside()), journal_bytes);
    EXPECT_FALSE(start().problem) << "the next start stops again";
  }
}

// A change that meets a journal the file cannot be in leaves both as they are and is refused:
// what another writer added since is not cut away.
TEST_F(StockRecovery, AChangeThatMeetsAJournalTheFileCannotBeInIsRefused) {
  cut_short_an_edit(torn_then_appended);
  const std::string journal_bytes = read_file(journal());
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  st.a = make_record({106, "Anklet"});
  const IoStatus saved = appenditem(st);
  close_stock(st);
  EXPECT_EQ(saved.describe(),
            "stf.dat-journal: stf.dat is 432 bytes long, which an edit of this journal cannot "
            "have left");
  EXPECT_EQ(stock_on_disk(), torn_then_appended);
  EXPECT_EQ(read_file(journal()), journal_bytes);
}

// A second journal set aside does not take the place of the first.
TEST_F(StockRecovery, JournalsSetAsideKeepTheirOwnNames) {
  put_stock(three);
  for (const char* kept : {"stf.dat-journal.not-applied", "stf.dat-journal.not-applied-2"}) {
    write_file(journal(), "GMRJRNL1 from before");
    const StartUp started = start();
    ASSERT_TRUE(started.problem);
    EXPECT_TRUE(started.problem->ends_with(std::string("it is kept as ") + kept))
        << *started.problem;
    EXPECT_TRUE(std::filesystem::exists(dir / kept));
  }
}

// A link under the journal's name is no journal: the start neither follows it nor creates what it
// names, and the next change creates its own journal, never through the link.
TEST_F(StockRecovery, ALinkUnderTheJournalsNameIsSetAsideAndNeverFollowed) {
  const testing::TempDir elsewhere;
  put_stock(three);
  std::filesystem::create_symlink(elsewhere / "private.dat", journal());
  const StartUp started = start();
  ASSERT_TRUE(started.problem);
  EXPECT_EQ(*started.problem,
            "stf.dat-journal was not applied to stf.dat: Is a symbolic link; it is kept as "
            "stf.dat-journal.not-applied");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "private.dat"));

  std::filesystem::create_symlink(elsewhere / "private.dat", journal());
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  st.a = make_record({104, "Anklet"});
  const IoStatus saved = appenditem(st);
  close_stock(st);
  EXPECT_FALSE(saved.ok()) << "a change over a link it found";
  EXPECT_EQ(stock_on_disk(), three);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "private.dat"));
}

// A journal that a failed change could not remove stands for bytes the file may not hold: the next
// change puts them back before it makes a journal of its own, the removal included, so that no
// journal outlives the file it was written for.
TEST_F(StockRecovery, EveryChangeFirstSettlesAJournalLeftBehind) {
  const std::string half = std::string(108, 'N') + three.substr(108);  // the first record torn
  {
    SCOPED_TRACE("an edit");
    put_stock(three);
    put_journal(
        journal_of_change(ChangeKind::edit, 0, three.substr(0, 108), std::string(108, 'N')));
    overwrite_stock(half);
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    ASSERT_EQ(checkid(st, 103), 0);
    st.a.Quantity = 9;
    ASSERT_TRUE(rewriteitem(st).ok());
    close_stock(st);
    staff third = make_record({103, "Locket"});
    third.Quantity = 9;
    EXPECT_EQ(stock_on_disk(), three.substr(0, 216) + record_bytes(third));
    EXPECT_FALSE(std::filesystem::exists(journal()));
  }
  {
    SCOPED_TRACE("a removal");
    put_stock(three);
    put_journal(
        journal_of_change(ChangeKind::edit, 0, three.substr(0, 108), std::string(108, 'N')));
    overwrite_stock(half);
    ASSERT_TRUE(engine.open(OpenMode::update).ok());
    ASSERT_TRUE(testing::remove_after_scan(st, 102).ok());
    close_stock(st);
    EXPECT_EQ(stock_on_disk(), three.substr(0, 108) + three.substr(216));
    EXPECT_FALSE(std::filesystem::exists(journal())) << "a journal naming the old file's bytes";
    EXPECT_FALSE(start().problem);
    EXPECT_EQ(stock_on_disk(), three.substr(0, 108) + three.substr(216));
  }
}

TEST_F(StockRecovery, StartRemovesARemovalsCopyAndLeavesAFolderInOrderUntouched) {
  put_stock(three);
  write_file(scratch_path(), three.substr(108));
  EXPECT_FALSE(start().problem);
  EXPECT_EQ(stock_on_disk(), three);
  EXPECT_EQ(files_in_folder(), 1u);

  EXPECT_FALSE(start().problem);  // nothing to do, nothing made
  EXPECT_EQ(stock_on_disk(), three);
  EXPECT_EQ(files_in_folder(), 1u);
}

// With stf.dat a link, its journal and the removal's copy lie beside the file it names, and so
// does what a start clears.
TEST_F(StockRecovery, ALinkedStockFilesJournalAndCopyLieBesideTheFileItNames) {
  const testing::TempDir real_folder;
  const std::filesystem::path real = real_folder / "stock.bin";
  write_file(real, three);
  std::filesystem::create_symlink(real, stock_path());
  write_file(real_folder / "test.dat", three.substr(108));
  ASSERT_TRUE(engine.open(OpenMode::append).ok());
  st.a = make_record({104, "Anklet"});
  ASSERT_TRUE(appenditem(st).ok());
  close_stock(st);
  EXPECT_FALSE(start().problem);
  EXPECT_FALSE(std::filesystem::exists(real_folder / "test.dat"));
  EXPECT_EQ(read_file(real), three + record_bytes(make_record({104, "Anklet"})));
  // A change interrupted there is put back from there.
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  JournalRecord r = journal_of_change(ChangeKind::add, 432, "", "x");
  write_file(journal_of(real), encode_journal(r));
  write_file(real, three + record_bytes(make_record({104, "Anklet"})) + "x");
  const StartUp started = start();
  EXPECT_FALSE(started.problem);
  EXPECT_EQ(started.notes,
            std::vector<std::string>{"stock.bin: undid an add that was interrupted (1 record)"});
  EXPECT_EQ(read_file(real), three + record_bytes(make_record({104, "Anklet"})));
}

}  // namespace
}  // namespace gemmora::stock
