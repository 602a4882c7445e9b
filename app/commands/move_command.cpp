// gemmora --database … move-in [FOLDER] and move-out [FOLDER]: a shop's stock file moved into the
// database, and back out, byte for byte: every record's 108 bytes, in their order. The folder's
// stock is locked and put in order as a start would, and a file that check finds unsound is not
// moved. The login password goes with the stock where the other side has none.
#include <cerrno>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/wording.h"
#include "app/start_up.h"
#include "console/cp437.h"
#include "stock/database/stock_database.h"
#include "stock/database_stock.h"
#include "stock/durable_change.h"
#include "stock/file_toolkit.h"
#include "stock/password_store.h"
#include "stock/shop_names.h"
#include "stock/stock_lock.h"

namespace gemmora::commands {

namespace {

int refuse(const Output& io, const std::string& why) {
  tell(io, why + "; nothing moved");
  return 1;
}

int fail(const Output& io, const std::string& what, const stock::IoStatus& why) {
  return refuse(io, what + ": " + why.describe());
}

// The folder's stock file, locked and put in order as a start would (a journal settled).
int take_folder(stock::ShopFiles& files, const stock::Path& folder, stock::StockLock& lock,
                const Output& io) {
  if (const stock::IoStatus locked = stock::StockLock::acquire(files, folder, lock); !locked.ok()) {
    if (locked.error() == EWOULDBLOCK) return refuse(io, "Gemmora is running on that stock file");
    return fail(io, "cannot lock the stock file", locked);
  }
  const stock::StartUp start = prepare_shop_folder(files, folder);
  for (const std::string& note : start.notes) tell(io, note);
  if (start.problem) return refuse(io, *start.problem);
  return 0;
}

// Whether the database holds a stock already.
stock::IoStatus holds_records(stock::database::StockDatabase& database, bool& holds) {
  std::optional<stock::database::StoredRecord> last;
  const stock::IoStatus read = database.last_record(last);
  holds = last.has_value();
  return read;
}

// The shop's password goes with its stock, where the other side has none yet.
void move_password(LoginStore& from, LoginStore& to, const Output& io) {
  const LoginSetting there = to.read();
  const LoginSetting here = from.read();
  if (there.state != LoginSetting::State::missing || here.state != LoginSetting::State::set) return;
  if (const stock::IoStatus set = to.write(here.hash); !set.ok()) {
    tell(io, "the login password was not moved: " + set.describe());
  }
}

}  // namespace

int move_in(const Shop& shop, const std::string& folder, const Output& io) {
  stock::database::StockDatabase& database = *shop.database;
  stock::StockLock lock;
  if (const int taken = take_folder(shop.files, folder, lock, io); taken != 0) return taken;
  bool holds = false;
  if (const stock::IoStatus read = holds_records(database, holds); !read.ok()) {
    return fail(io, "cannot read the database's stock", read);
  }
  if (holds) return refuse(io, "the database holds a stock already");
  // What check says of the file, and a file it finds anything unsound in stays where it is.
  const Shop file_shop{shop.files, folder};
  if (const int checked = check_stock(file_shop, false, io); checked != 0) {
    return refuse(io, std::string(stock::kStockFile) + " is not sound (see above)");
  }
  stock::StockState st = file_shop.state();
  const stock::OpenStock file(st, stock::OpenMode::read);
  std::unique_ptr<stock::database::StockDatabase::Import> import;
  // Looked at again under the import's lock: another move-in may have come first meanwhile.
  using Into = stock::database::StockDatabase::Into;
  if (const stock::IoStatus begun = database.begin_import(import, Into::an_empty_stock);
      !begun.ok()) {
    if (begun.error() == stock::database::kStockThere) return refuse(io, begun.describe());
    return fail(io, "cannot write the database's stock", begun);
  }
  stock::IoStatus added;
  stock::scan_records(st, file, [&](const stock::staff& record) {
    if (added.ok()) added = import->add(record);
  });
  if (added.ok()) added = file.scanned();
  if (added.ok()) added = import->commit();
  if (!added.ok()) return fail(io, "cannot move the records", added);
  const std::int64_t moved = import->added();
  import.reset();
  stock::LoginInDatabase in_database(database);
  LoginFile in_folder(shop.files, folder);
  move_password(in_folder, in_database, io);
  std::fprintf(io.out, "%s moved into the database\n",
               counted(static_cast<std::size_t>(moved), "record").c_str());
  return 0;
}

int move_out(const Shop& shop, const std::string& folder, const Output& io) {
  stock::database::StockDatabase& database = *shop.database;
  stock::StockLock lock;
  if (const int taken = take_folder(shop.files, folder, lock, io); taken != 0) return taken;
  const stock::Path name = stock::Path(folder) / stock::kStockFile;
  struct stat info {};
  if (shop.files.stat(name, stock::Follow::no_links, info).error() != ENOENT) {
    return refuse(io, "there is a " + std::string(stock::kStockFile) +
                          " in that folder already: move it away first");
  }
  stock::Replacement out(shop.files, name);
  stock::Replaced copy;
  copy.mode = static_cast<mode_t>(0666 & ~stock::creation_mask());
  copy.scratch = stock::ScratchName::stock_copy;
  if (const stock::IoStatus begun = out.begin(copy); !begun.ok()) {
    return fail(io, "cannot write " + name.string(), begun);
  }
  stock::IoStatus written;
  std::int64_t records = 0;
  const stock::IoStatus scanned =
      database.scan([&](std::span<const stock::database::StoredRecord> batch) {
        for (const auto& stored : batch) {
          if (!written.ok()) return;
          written = out.write(std::span<const char>(reinterpret_cast<const char*>(&stored.record),
                                                    stock::kRecordSize));
          ++records;
        }
      });
  if (!scanned.ok()) return fail(io, "cannot read the database's stock", scanned);
  if (!written.ok()) return fail(io, "cannot write " + name.string(), written);
  if (const stock::IoStatus committed = out.commit(); !committed.ok()) {
    return fail(io, "cannot write " + name.string(), committed);
  }
  stock::LoginInDatabase in_database(database);
  LoginFile in_folder(shop.files, folder);
  move_password(in_database, in_folder, io);
  std::fprintf(io.out, "%s moved out to %s\n",
               counted(static_cast<std::size_t>(records), "record").c_str(),
               console::printable(name.string()).c_str());
  return 0;
}

}  // namespace gemmora::commands
