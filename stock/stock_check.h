// What check finds unsound in a stock, in one form for every engine: the first few findings of
// each kind, in the stock's order, and how many there are in all. Record numbers count from 1.
// RecordCheck finds them in one pass over the records, for an engine that reads them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stock/staff.h"

namespace gemmora::stock {

struct CheckReport {
  struct HeldTwice {
    std::int32_t code;
    std::int64_t records;
  };
  // One finding about one record: its number, its code, what is wrong ("Material has no NUL in
  // its 20 bytes").
  struct RecordFinding {
    std::int64_t record;
    std::int32_t code;
    std::string what;
  };
  template <typename Finding>
  struct Findings {
    std::vector<Finding> first;
    std::int64_t total = 0;
  };

  std::int64_t records = 0;
  std::int64_t trailing_piece = 0;  // bytes after the last whole record of a stock file
  Findings<HeldTwice> held_twice;
  Findings<RecordFinding> no_category;
  Findings<RecordFinding> no_nul;
  // Rows of a database that are not a whole record, or whose other columns are not its record's.
  Findings<RecordFinding> damaged;

  bool found_in_records() const {
    return held_twice.total + no_category.total + no_nul.total + damaged.total > 0;
  }
};

// The findings about one record's fields, in the words check uses.
std::string unknown_category_finding(std::uint32_t reference);
std::string no_nul_finding(std::string_view field_label);  // "Item Name", "Material"

class CodeSet;

// Looks at runs of records in order; a sound record costs no call and no store but its code's
// bit, and eight sound records whose codes follow one another cost one test of their bits.
class RecordCheck {
 public:
  explicit RecordCheck(std::size_t shown);
  ~RecordCheck();
  RecordCheck(const RecordCheck&) = delete;
  RecordCheck& operator=(const RecordCheck&) = delete;

  void look_at(std::span<const staff> run);
  CheckReport& report() { return report_; }

 private:
  void count_again(std::int32_t code);
  void report_fields(std::int64_t number, const staff& r);

  std::size_t shown_;
  CheckReport report_;
  std::unique_ptr<CodeSet> once_;   // every code seen
  std::unique_ptr<CodeSet> again_;  // the codes seen more than once, which are few
};

}  // namespace gemmora::stock
