// The file engine: the stock as "stf.dat" in the shop folder, every file call through the door
// (stock/file/shop_files.h), every change one durable change (stock/file/durable_change.h).
//
// The lock (stock/file/stock_lock.h) keeps one program at a time on a stock file, but the
// engine's promise does not lean on it: the owner may put a backup back by hand while a screen
// waits. So each change opens the stock file that the name holds at that moment and checks it
// first: an edit finds the record it showed, byte for byte, where it was; a removal finds the
// records of the code it showed, exactly those, where they were; an add finds its code still
// free (known from the file's status when nothing was written since the look-up,
// stock/file/file_version.h, else by reading the file again). Otherwise the change is refused,
// nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stock/file/durable_change.h"
#include "stock/file/file_version.h"
#include "stock/file/login_file.h"
#include "stock/file/record_stream.h"
#include "stock/file/shop_files.h"
#include "stock/file/shop_names.h"
#include "stock/file/stock_lock.h"
#include "stock/stock_engine.h"

namespace gemmora::stock {

class FileEngine final : public StockEngine {
 public:
  FileEngine(ShopFiles& files, Path folder);

  RecordStream fp;  // the stock file while a screen works on it

  std::string name() const override;
  std::string report_name() const override { return name(); }
  LoginStore& login() override { return login_; }
  StartUp start() override;

  IoStatus open(OpenMode mode) override;
  void close() override;
  bool is_open() const override { return fp.is_open(); }
  IoStatus scanned() const override;

  bool checkid(std::int32_t code, staff& a) override;
  void scan(const RunVisitor& visit_run) override;
  bool scan_code(std::int32_t code, const RecordVisitor& show) override;
  bool scan_name(std::string_view name, const RecordVisitor& show) override;
  void scan_codes(const CodeVisitor& take) override;
  std::int64_t size_hint() const override;

  IoStatus appenditem(const staff& a) override;
  IoStatus rewriteitem(const staff& a) override;
  IoStatus removecode(std::int32_t code, staff& a) override;
  IoStatus begin_new_records(std::unique_ptr<NewRecords>& out) override;

  IoStatus check(CheckReport& report, std::size_t shown) override;
  IoStatus cut_trailing_piece(const CheckReport& report) override;
  IoStatus init() override;
  IoStatus move_in(StockEngine& from, std::int64_t& moved) override;
  IoStatus set_aside() override;

  // Whether a removal waits for the disk; only a benchmark asks for less.
  void set_durability(Durability durability) { durability_ = durability; }
  const Path& folder() const { return folder_; }

 private:
  // A record as a screen was shown it, and where it lay.
  struct Shown {
    std::int64_t offset;
    staff record;
  };
  // A code checkid found free, and the file it read.
  struct FreeCode {
    std::int32_t code;
    FileVersion version;
  };

  Path stock_name() const { return folder_ / kStockFile; }
  // The stock file was set aside by a move-in and none has come back.
  bool moved_away() const;
  IoStatus open_stream(RecordStream& stream, OpenMode mode) const;
  // The stream on the file the name holds now, reopened when the name leads to another file.
  IoStatus follow_the_name();
  FileVersion version_now(RecordStream& stream) const;
  // Before a change of the file `stream` holds: the lock covers that very file (stock_lock.h).
  IoStatus hold_the_lock(const RecordStream& stream);
  void forget_what_was_shown();
  // Reads `stream` to its end for `code`; Reason::code_held when a record bears it.
  IoStatus look_for_code(RecordStream& stream, std::int32_t code) const;
  // Whether `stream` holds the record shown, byte for byte, where it lay.
  IoStatus holds_as_shown(RecordStream& stream, const Shown& shown) const;
  IoStatus copy_without(RecordStream& from, Replacement& to, std::int32_t code, staff& last) const;

  ShopFiles& files_;
  Path folder_;
  LoginFile login_;
  StockLock lock_;
  OpenMode mode_ = OpenMode::read;
  Durability durability_ = Durability::synced;
  IoStatus lost_;                 // why the file the name now holds could not be opened
  std::optional<Shown> found_;    // the record checkid found
  std::optional<FreeCode> free_;  // the code checkid found free
  std::optional<std::int32_t> shown_code_;
  std::vector<Shown> shown_;  // the records of shown_code_ that scan_code showed
};

// The refusal of a change whose records are no longer as they were shown.
IoStatus changed_meanwhile();

}  // namespace gemmora::stock
