// check's findings on stocks of every shape, held against what they are by their definition: a
// code is held twice when two records bear it, a reference names a category when it is one of
// the six, a text ends when its field holds a NUL. Runs of codes that follow one another, with
// codes met again inside them, across them and at their edges, at both ends of 32 bits and far
// from the first code, fed in runs of every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <vector>

#include "stock/categories.h"
#include "stock/field_rules.h"
#include "stock/stock_check.h"
#include "support/stock_fixture.h"

namespace gemmora::stock {
namespace {

constexpr std::size_t kShown = 5;

bool ends(const char (&field)[kTextField]) {
  return std::find(field, field + kTextField, '\0') != field + kTextField;
}

bool is_a_reference(std::uint32_t reference) {
  for (int n = 1; n <= kCategoryCount; ++n) {
    if (reference == category_reference(n)) return true;
  }
  return false;
}

// What check should find, one record at a time.
CheckReport by_definition(const std::vector<staff>& records) {
  CheckReport report;
  std::map<std::int32_t, std::int64_t> held;
  std::vector<std::int32_t> twice;  // in the order of their second record
  const auto keep = [](auto& findings, auto finding) {
    if (static_cast<std::size_t>(findings.total++) < kShown) findings.first.push_back(finding);
  };
  for (const staff& r : records) {
    const std::int64_t number = ++report.records;
    if (++held[r.id] == 2) twice.push_back(r.id);
    if (!is_a_reference(r.cat)) {
      keep(report.no_category, CheckReport::RecordFinding{number, r.id, {}});
    }
    if (!ends(r.name)) keep(report.no_nul, CheckReport::RecordFinding{number, r.id, "Item Name"});
    if (!ends(r.Material)) {
      keep(report.no_nul, CheckReport::RecordFinding{number, r.id, "Material"});
    }
  }
  for (const std::int32_t code : twice) keep(report.held_twice, CheckReport::HeldTwice{code, 0});
  for (auto& h : report.held_twice.first) h.records = held[h.code];
  return report;
}

CheckReport as_checked(const std::vector<staff>& records, std::size_t run_length) {
  RecordCheck look(kShown);
  std::span<const staff> rest(records);
  while (!rest.empty()) {
    const std::size_t size = std::min(run_length, rest.size());
    look.look_at(rest.first(size));
    rest = rest.subspan(size);
  }
  return look.report();
}

void expect_same(const CheckReport& checked, const CheckReport& defined, const char* what) {
  EXPECT_EQ(checked.records, defined.records) << what;
  EXPECT_EQ(checked.held_twice.total, defined.held_twice.total) << what;
  ASSERT_EQ(checked.held_twice.first.size(), defined.held_twice.first.size()) << what;
  for (std::size_t i = 0; i < defined.held_twice.first.size(); ++i) {
    EXPECT_EQ(checked.held_twice.first[i].code, defined.held_twice.first[i].code) << what;
    EXPECT_EQ(checked.held_twice.first[i].records, defined.held_twice.first[i].records) << what;
  }
  const auto same_records = [&](const auto& c, const auto& d, bool field_named) {
    EXPECT_EQ(c.total, d.total) << what;
    ASSERT_EQ(c.first.size(), d.first.size()) << what;
    for (std::size_t i = 0; i < d.first.size(); ++i) {
      EXPECT_EQ(c.first[i].record, d.first[i].record) << what;
      EXPECT_EQ(c.first[i].code, d.first[i].code) << what;
      if (field_named) {
        EXPECT_TRUE(c.first[i].what.starts_with(d.first[i].what)) << what;
      }
    }
  };
  same_records(checked.no_category, defined.no_category, false);
  same_records(checked.no_nul, defined.no_nul, true);
}

staff sound(std::int32_t code) {
  return testing::make_record({code, "Ring", "Gold", 1, 2, 3, (code & 0xFFFF) % 6 + 1});
}

// Codes from `first` on, one after another.
void run_of(std::vector<staff>& records, std::int32_t first, int count) {
  for (int i = 0; i < count; ++i) {
    records.push_back(sound(static_cast<std::int32_t>(static_cast<std::int64_t>(first) + i)));
  }
}

struct Shape {
  const char* what;
  std::vector<staff> records;
};

std::vector<Shape> shapes() {
  std::vector<Shape> all;
  const auto add = [&](const char* what, auto build) {
    Shape shape{what, {}};
    build(shape.records);
    all.push_back(std::move(shape));
  };
  add("codes one after another", [](auto& r) { run_of(r, 1, 1000); });
  add("a code again at every place of a run of 8 and 9", [](auto& r) {
    for (int at = 0; at < 17; ++at) {
      const std::int32_t first = 1000 * (at + 1);
      run_of(r, first, 17);
      r[r.size() - 17 + static_cast<std::size_t>(at)].id = first + (at == 0 ? 1 : 0);
    }
  });
  add("a run that meets codes seen long before", [](auto& r) {
    run_of(r, 1, 100);
    run_of(r, 50, 100);
    run_of(r, 1, 1);
  });
  add("runs across every bit of a word", [](auto& r) {
    for (int shift = 0; shift < 64; ++shift) run_of(r, 64 * 100 * shift + shift, 11);
    run_of(r, 64 * 100 * 3 + 3, 11);  // every code again
  });
  // One code of each run alone first, then runs of 8 from the start of the stock, each at
  // another bit of a word of the codes' bitmap: each run holds the code met before.
  add("codes again at every bit a run of 8 covers", [](auto& r) {
    const auto first_of = [](int shift) { return 64 * 100 * (shift + 1) + shift; };
    for (int shift = 0; shift < 64; ++shift) {
      for (int k = 0; k < 8; ++k) {
        r.push_back(sound(k == shift % 8 ? first_of(shift) + k : -1000 * (shift * 8 + k + 1)));
      }
    }
    for (int shift = 0; shift < 64; ++shift) run_of(r, first_of(shift), 8);
  });
  add("both ends of 32 bits", [](auto& r) {
    run_of(r, INT32_MAX - 20, 21);
    run_of(r, INT32_MIN, 20);
    run_of(r, INT32_MAX - 8, 9);
    run_of(r, INT32_MIN, 9);
  });
  add("codes far from the first one", [](auto& r) {
    run_of(r, 0, 16);
    run_of(r, 100'000'000, 16);
    run_of(r, -100'000'000, 16);
    run_of(r, 33'554'430, 16);  // across the edge of the codes the bitmap holds
    run_of(r, 100'000'000, 16);
    run_of(r, -33'554'440, 16);
    run_of(r, 0, 3);
    run_of(r, 33'554'433, 1);
    run_of(r, -33'554'433, 1);
  });
  add("the code 0 and negative runs", [](auto& r) {
    run_of(r, -8, 17);
    run_of(r, -3, 1);
  });
  add("codes counting down", [](auto& r) {
    for (int code = 100; code > 0; --code) r.push_back(sound(code));
    r.push_back(sound(50));
  });
  add("fields that spoil a run", [](auto& r) {
    for (int at = 0; at < 12; ++at) {
      run_of(r, 1000 * (at + 1), 12);
      staff& odd = r[r.size() - 12 + static_cast<std::size_t>(at)];
      switch (at % 4) {
        case 0:
          odd.cat = category_reference(1) + 1;
          break;
        case 1:
          std::memset(odd.name, 'N', kTextField);  // no NUL
          break;
        case 2:
          std::memset(odd.Material, 'M', kTextField);
          break;
        default:
          // Ends before its last byte, which is not zero: sound, though not at a glance.
          std::memset(odd.name, 'x', kTextField);
          odd.name[3] = '\0';
          break;
      }
    }
  });
  add("references beside the six", [](auto& r) {
    const std::uint32_t odd[] = {0,          0x0040601F, 0x00406021,
                                 0x0040607A, 0x0040602E, 0x0040606C,
                                 0xFFFFFFFF, 0x80406020, 0x00406020 + 15u * 7u};
    int code = 1;
    for (const std::uint32_t reference : odd) {
      run_of(r, code, 8);
      r.back().cat = reference;
      code += 8;
    }
  });
  add("a shuffled stock", [](auto& r) {
    run_of(r, 1, 3000);
    std::mt19937 random(7);
    std::shuffle(r.begin(), r.end(), random);
    for (int i = 0; i < 40; ++i) r.push_back(sound(static_cast<std::int32_t>(random() % 3000) + 1));
  });
  add("runs broken at random", [](auto& r) {
    std::mt19937 random(11);
    std::int32_t code = 500;
    for (int i = 0; i < 4000; ++i) {
      code += random() % 10 == 0 ? static_cast<std::int32_t>(random() % 40) - 20 : 1;
      r.push_back(sound(code));
      if (random() % 200 == 0) r.back().Material[kTextField - 1] = 'z';
    }
  });
  return all;
}

TEST(RecordCheck, FindsWhatTheDefinitionsFindInStocksOfEveryShape) {
  for (const Shape& shape : shapes()) {
    const CheckReport defined = by_definition(shape.records);
    for (const std::size_t run : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                  std::size_t{13}, std::size_t{64}, shape.records.size()}) {
      SCOPED_TRACE(std::string(shape.what) + ", in runs of " + std::to_string(run));
      expect_same(as_checked(shape.records, run), defined, shape.what);
    }
  }
}

TEST(RecordCheck, NamesACategoryForTheSixReferencesOnly) {
  std::mt19937 random(3);
  std::vector<std::uint32_t> references;
  for (std::uint32_t d = 0; d < 100000; ++d) {
    references.push_back(category_reference(1) - 50000 + d);
    references.push_back(d * 15);  // multiples of an entry's size from 0
    references.push_back(category_reference(1) + d * 15);
    references.push_back(static_cast<std::uint32_t>(random()));
  }
  for (const std::uint32_t reference : references) {
    ASSERT_EQ(names_a_category(reference), is_a_reference(reference)) << std::hex << reference;
  }
}

}  // namespace
}  // namespace gemmora::stock
