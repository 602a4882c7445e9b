// Another account that wins every race: a door that lets it act at the worst moment, just after
// the program's own call on a name (a link planted where a scratch copy was just cleared, or where
// a journal is about to be made). The program's files are created new, so the write it was about
// to make is refused; nothing goes through the link, and the stock file stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "stock/file/record_appender.h"
#include "stock/file/shop_names.h"
#include "stock/stock_file_test.h"
#include "stock/stock_state.h"
#include "support/faulty_files.h"

namespace gemmora::stock {
namespace {

using testing::make_record;
using testing::read_file;
using testing::records_bytes;
using testing::write_file;

// The door, with another account's act in it right after a call of the program's.
class Racing final : public testing::FaultyFiles {
 public:
  Racing() : FaultyFiles(testing::FaultPlan{}) {}

  std::function<void(const Path&)> after_unlink;
  std::function<void(const Path&)> before_creating;

  IoStatus unlink(const Path& path) override {
    const IoStatus removed = FaultyFiles::unlink(path);
    if (after_unlink) after_unlink(path);
    return removed;
  }
  IoStatus open(const Path& path, int flags, mode_t mode, int& fd) override {
    if ((flags & O_CREAT) != 0 && before_creating) before_creating(path);
    return FaultyFiles::open(path, flags, mode, fd);
  }
};

class Race : public testing::StockFileTest {
 public:
  Race() : StockFileTest(racing) {}

  // A link to a file in another folder, planted under `name` beside the stock file.
  void plant_link(const Path& name) const {
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
    std::filesystem::create_symlink(private_file, name);
  }

  Racing racing;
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
  racing.before_creating = [&](const Path& path) {
    if (name_of(path) == name_of(journal_of(stock_path()))) plant_link(path);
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

}  // namespace
}  // namespace gemmora::stock
