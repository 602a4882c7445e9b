// gemmora --database … move-in [FOLDER] and move-out [FOLDER]: a shop folder's stock moved into
// the shop's stock, and back out, byte for byte: every record's 108 bytes, in their order. The
// folder's stock is started as a start would start it (for a stock file: locked, a journal
// settled), and a stock that check finds unsound is not moved in. The login password goes with
// the stock where the other side has none.
#include <cerrno>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/wording.h"
#include "console/cp437.h"
#include "stock/engines.h"
#include "stock/password_store.h"

namespace gemmora::commands {

namespace {

int refuse(const Output& io, const std::string& why) {
  tell(io, why + "; nothing moved");
  return 1;
}

int fail(const Output& io, const std::string& what, const stock::IoStatus& why) {
  return refuse(io, what + ": " + why.describe());
}

// The folder's stock, started as a start would start it.
int open_folder(const Shop& shop, const std::string& folder, const Output& io,
                std::unique_ptr<stock::StockEngine>& out) {
  const stock::StockPlace place{folder, std::nullopt, {}};
  if (const stock::IoStatus opened = stock::open_engine(shop.files, place, out); !opened.ok()) {
    return fail(io, "cannot open the stock in " + folder, opened);
  }
  const stock::StartUp start = out->start();
  for (const std::string& note : start.notes) tell(io, note);
  if (start.problem) {
    if (start.status == 2) return refuse(io, "Gemmora is running on that stock file");
    return refuse(io, *start.problem);
  }
  return 0;
}

// The shop's password goes with its stock, where the other side has none yet.
void move_password(LoginStore& from, LoginStore& to, const Output& io) {
  const LoginSetting there = to.read();
  const LoginSetting here = from.read();
  if (there.state != LoginSetting::State::missing || here.state != LoginSetting::State::set) return;
  if (const stock::IoStatus set = to.write(here.hash, std::nullopt); !set.ok()) {
    tell(io, "the login password was not moved: " + set.describe());
  }
}

// Every record of `from` into `to`, then the password.
int move(stock::StockEngine& from, stock::StockEngine& to, const Output& io, std::int64_t& moved) {
  if (const stock::IoStatus done = to.move_in(from, moved); !done.ok()) {
    if (done.reason() != stock::Reason::none) return refuse(io, done.describe());
    return fail(io, "cannot move the records", done);
  }
  move_password(from.login(), to.login(), io);
  return 0;
}

}  // namespace

int move_in(const Shop& shop, const std::string& folder, const Output& io) {
  std::unique_ptr<stock::StockEngine> from;
  if (const int opened = open_folder(shop, folder, io, from); opened != 0) return opened;
  // What check says of the folder's stock, and a stock it finds anything unsound in stays.
  const Shop folder_shop{shop.files, folder, *from};
  if (const int checked = check_stock(folder_shop, false, io); checked != 0) {
    return refuse(io, from->name() + " is not sound (see above)");
  }
  std::int64_t moved = 0;
  if (const int refused = move(*from, shop.engine, io, moved); refused != 0) return refused;
  std::fprintf(io.out, "%s moved into the database\n",
               counted(static_cast<std::size_t>(moved), "record").c_str());
  return 0;
}

int move_out(const Shop& shop, const std::string& folder, const Output& io) {
  std::unique_ptr<stock::StockEngine> to;
  if (const int opened = open_folder(shop, folder, io, to); opened != 0) return opened;
  std::int64_t moved = 0;
  if (const int refused = move(shop.engine, *to, io, moved); refused != 0) return refused;
  const stock::Path name = stock::Path(folder) / to->name();
  std::fprintf(io.out, "%s moved out to %s\n",
               counted(static_cast<std::size_t>(moved), "record").c_str(),
               console::printable(name.string()).c_str());
  return 0;
}

}  // namespace gemmora::commands
