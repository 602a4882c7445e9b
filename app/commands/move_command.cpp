// gemmora --database … move-in [FOLDER] and move-out [FOLDER]: a shop folder's stock moved into
// the shop's stock, and back out, byte for byte: every record's 108 bytes, in their order. The
// folder's stock is started as a start would start it (for a stock file: locked, a journal
// settled), and a stock that check finds unsound is not moved in. A stock moved in is set aside in
// its folder, so that no counter goes on with the copy left there. The login password goes with
// the stock where the other side has none, and the command says which one the counters now use.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/wording.h"
#include "console/cp437.h"
#include "stock/engines.h"
#include "stock/file/shop_names.h"
#include "stock/password_store.h"

namespace gemmora::commands {

namespace {

int refuse(const Output& io, const std::string& why) {
  tell(io, why + "; nothing moved");
  return 1;
}

int fail(const Output& io, const std::string& what, const stock::IoStatus& why) {
  if (why.reason() == stock::Reason::outcome_unknown) return outcome_unknown(io, what, why);
  return refuse(io, what + ": " + why.describe());
}

enum class Way { in, back_out };

// The folder's stock, started as a start would start it; a folder whose stock was moved into a
// database starts for the move back only.
int open_folder(const Shop& shop, const std::string& folder, Way way, const Output& io,
                std::unique_ptr<stock::StockEngine>& out) {
  const stock::StockPlace place{folder, std::nullopt, {}};
  if (const stock::IoStatus opened = stock::open_engine(shop.files, place, out); !opened.ok()) {
    return fail(io, "cannot open the stock in " + folder, opened);
  }
  const stock::StartUp start = out->start();
  for (const std::string& note : start.notes) tell(io, note);
  if (start.problem && !(way == Way::back_out && start.moved_away)) {
    if (start.status == 2) return refuse(io, "Gemmora is running on that stock file");
    return refuse(io, *start.problem);
  }
  return 0;
}

// The shop's password goes with its stock, where the other side has none yet; which one is now
// the shop's is told.
void move_password(stock::StockEngine& from, stock::StockEngine& to, const Output& io) {
  const LoginSetting there = to.login().read();
  const LoginSetting here = from.login().read();
  if (there.state == LoginSetting::State::set) {
    std::string words = "the login password is the one " + to.login().holder() + " had already";
    if (here.state == LoginSetting::State::set) words += "; " + from.login().holder() + "'s stays";
    std::fprintf(io.out, "%s\n", words.c_str());
    return;
  }
  if (here.state != LoginSetting::State::set) {
    std::fprintf(io.out, "no login password is set yet: the first start asks for one\n");
    return;
  }
  if (const stock::IoStatus set = to.login().write(here.hash, std::nullopt); !set.ok()) {
    tell(io, "the login password was not moved: " + set.describe());
    return;
  }
  std::fprintf(io.out, "the login password is the one %s had, moved with the stock\n",
               from.login().holder().c_str());
}

// Every record of `from` into `to`, then the password.
int move(stock::StockEngine& from, stock::StockEngine& to, const Output& io, std::int64_t& moved) {
  if (const stock::IoStatus done = to.move_in(from, moved); !done.ok()) {
    if (done.reason() == stock::Reason::outcome_unknown) {
      return outcome_unknown(io, "the records were sent", done);
    }
    if (done.reason() != stock::Reason::none) return refuse(io, done.describe());
    return fail(io, "cannot move the records", done);
  }
  return 0;
}

// A stock file set aside before, by an earlier move-in, is never put over.
bool holds_a_set_aside_stock(const Shop& shop, const std::string& folder) {
  struct stat info {};
  return shop.files.stat(stock::Path(folder) / stock::kMovedInStock, stock::Follow::no_links, info)
      .ok();
}

}  // namespace

int move_in(const Shop& shop, const std::string& folder, const Output& io) {
  std::unique_ptr<stock::StockEngine> from;
  if (const int opened = open_folder(shop, folder, Way::in, io, from); opened != 0) return opened;
  if (holds_a_set_aside_stock(shop, folder)) {
    return refuse(io, std::string("the folder holds ") + stock::kMovedInStock +
                          ", set aside by an earlier move-in: move it away first");
  }
  // What check says of the folder's stock, and a stock it finds anything unsound in stays.
  const Shop folder_shop{shop.files, folder, *from};
  if (const int checked = check_stock(folder_shop, false, io); checked != 0) {
    return refuse(io, from->name() + " is not sound (see above)");
  }
  std::int64_t moved = 0;
  if (const int refused = move(*from, shop.engine, io, moved); refused != 0) return refused;
  std::fprintf(io.out, "%s moved into the database\n",
               counted(static_cast<std::size_t>(moved), "record").c_str());
  move_password(*from, shop.engine, io);
  if (const stock::IoStatus aside = from->set_aside(); !aside.ok()) {
    tell(io, from->name() + " could not be set aside (" + aside.describe() +
                 "): move it away by hand, so that no counter goes on with it");
    return 1;
  }
  std::fprintf(io.out, "%s set aside as %s: the counters work on the database now\n",
               from->name().c_str(), stock::kMovedInStock);
  return 0;
}

int move_out(const Shop& shop, const std::string& folder, const Output& io) {
  std::unique_ptr<stock::StockEngine> to;
  if (const int opened = open_folder(shop, folder, Way::back_out, io, to); opened != 0) {
    return opened;
  }
  std::int64_t moved = 0;
  if (const int refused = move(shop.engine, *to, io, moved); refused != 0) return refused;
  const stock::Path name = stock::Path(folder) / to->name();
  std::fprintf(io.out, "%s moved out to %s\n",
               counted(static_cast<std::size_t>(moved), "record").c_str(),
               console::printable(name.string()).c_str());
  move_password(shop.engine, *to, io);
  return 0;
}

}  // namespace gemmora::commands
