// Arbitrary bytes as the CSV file of `gemmora import`, into a shop folder whose stock file holds
// two records and a trailing piece. Each input is checked first, then imported: both must agree.
// A refusal leaves the stock file byte for byte as it was; an import leaves the old whole records
// followed by exactly the items it counted, each built as the add screen builds a record, and
// those items exported and imported again into an empty folder give the same records.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "app/commands/commands.h"
#include "stock/field_rules.h"
#include "stock/file/file_engine.h"
#include "stock/staff.h"
#include "support/stock_fixture.h"
#include "support/temp_dir.h"

namespace {

using gemmora::stock::kRecordSize;
using gemmora::stock::staff;
using gemmora::testing::read_file;
using gemmora::testing::TempDir;
using gemmora::testing::write_file;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// Standard output captured in memory, the rest thrown away.
struct Captured {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  std::FILE* err = std::fopen("/dev/null", "w");
  int out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~Captured() {
    std::fclose(out);
    std::fclose(err);
    ::close(out_fd);
    std::free(text);
  }
  gemmora::commands::Output io() const { return {out_fd, out, err}; }
  std::string words() {
    std::fflush(out);
    return std::string(text, size);
  }
};

int run_import(const TempDir& shop, bool dry_run, std::string& said) {
  Captured captured;
  gemmora::stock::FileEngine engine(gemmora::stock::system_files(), shop.path());
  const int status =
      gemmora::commands::import_items({gemmora::stock::system_files(), shop.path(), engine},
                                      (shop / "in.csv").string(), dry_run, captured.io());
  said = captured.words();
  return status;
}

// A record as the add screen builds it: the five fields, `cat`, zero everywhere else.
void require_built_as_added(const staff& r) {
  require(gemmora::stock::names_a_category(r.cat));
  staff expected{};
  expected.id = r.id;
  for (const auto* field : {&r.name, &r.Material}) {
    require(gemmora::stock::text_ends(*field));
    const std::string_view text = gemmora::stock::field_text(*field);
    require(gemmora::stock::check_text(text).fault == gemmora::stock::TextFault::none);
  }
  gemmora::stock::set_field_text(expected.name, gemmora::stock::field_text(r.name));
  gemmora::stock::set_field_text(expected.Material, gemmora::stock::field_text(r.Material));
  expected.Quantity = r.Quantity;
  expected.weight = r.weight;
  expected.karat = r.karat;
  expected.cat = r.cat;
  require(std::memcmp(&expected, &r, kRecordSize) == 0);
}

void require_round_trip(const TempDir& shop, const std::string& added) {
  TempDir other;
  write_file(other / "stf.dat", added);
  const std::string csv = (shop / "again.csv").string();
  Captured quiet;
  gemmora::stock::FileEngine engine(gemmora::stock::system_files(), other.path());
  const gemmora::commands::Shop there{gemmora::stock::system_files(), other.path(), engine};
  require(gemmora::commands::export_stock(there, csv, quiet.io()) == 0);
  std::filesystem::remove(other / "stf.dat");
  require(gemmora::commands::import_items(there, csv, false, quiet.io()) == 0);
  require(read_file(other / "stf.dat") == added);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TempDir shop;
  const std::string before =
      gemmora::testing::records_bytes({{1, "Ring", "Gold", 1, 2, 3, 1}, {2, "Chain", "Silver"}}) +
      "piece";
  write_file(shop / "stf.dat", before);
  write_file(shop / "in.csv", {reinterpret_cast<const char*>(data), size});

  std::string checked;
  const int dry_status = run_import(shop, true, checked);
  require(read_file(shop / "stf.dat") == before);
  std::string said;
  const int status = run_import(shop, false, said);
  require(status == dry_status);
  require(!std::filesystem::exists(shop / "test.dat"));
  const std::string after = read_file(shop / "stf.dat");
  if (status != 0) {
    require(status == 1 && after == before);
    return 0;
  }
  const std::string kept(gemmora::testing::whole_record_bytes(before));
  require(after.starts_with(kept) && (after.size() - kept.size()) % kRecordSize == 0);
  const std::string added = after.substr(kept.size());
  const auto records = gemmora::testing::decode_records(added);
  // "1 item", "2 items"; the empty rows skipped may follow.
  const std::string items =
      std::to_string(records.size()) + (records.size() == 1 ? " item" : " items");
  require(said.starts_with(items + " imported") && said.ends_with("\n"));
  require(checked.starts_with(items + " can be imported"));
  std::set<std::int32_t> codes{1, 2};
  for (const staff& r : records) {
    require(codes.insert(r.id).second);  // no code twice, none the stock held
    require_built_as_added(r);
  }
  require_round_trip(shop, added);
  return 0;
}
