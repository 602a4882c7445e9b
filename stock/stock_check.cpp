#include "stock/stock_check.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <utility>

#include "stock/code_table.h"
#include "stock/field_rules.h"

namespace gemmora::stock {

namespace {

// Whether the name and the material both end within their fields.
bool both_texts_end(const staff& r) {
  return text_ends(r.name) && text_ends(r.Material);
}

// The records a block holds: as many as a run of codes that the set takes at once.
constexpr std::size_t kBlock = 8;

// Whether a block's codes follow one another from the first (and stay below INT32_MAX), every
// category is known and every text ends: a field whose last byte is its NUL ends, and nearly
// every text of a stock holds one there. Nothing is told of a block that is not: its records
// are looked at one by one.
bool sound_and_in_a_row(std::span<const staff> block) {
  const auto first = static_cast<std::uint32_t>(block[0].id);
  std::uint32_t apart = 0;
  unsigned last_bytes = 0;
  bool named = true;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kBlock; ++i) {
    const staff& r = block[i];
    apart |= static_cast<std::uint32_t>(r.id) ^ (first + static_cast<std::uint32_t>(i));
    last_bytes |= static_cast<unsigned char>(r.name[kTextField - 1]) |
                  static_cast<unsigned char>(r.Material[kTextField - 1]);
    named &= names_a_category(r.cat);
  }
  return (apart | last_bytes) == 0 && named && block[0].id <= INT32_MAX - std::int32_t{kBlock};
}

// Counts a finding; true when it is among the first `shown`, which are kept.
template <typename Finding>
bool keeps_another(CheckReport::Findings<Finding>& findings, std::size_t shown) {
  return static_cast<std::size_t>(findings.total++) < shown;
}

}  // namespace

std::string unknown_category_finding(std::uint32_t reference) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08" PRIX32, reference);
  return std::string("its category reference ") + hex + " names no category";
}

std::string no_nul_finding(std::string_view field_label) {
  return std::string(field_label) + " has no NUL in its 20 bytes";
}

RecordCheck::RecordCheck(std::size_t shown)
    : shown_(shown), once_(std::make_unique<CodeSet>()), again_(std::make_unique<CodeSet>()) {}

RecordCheck::~RecordCheck() = default;

// A code met again: the first few such codes are kept with how many records hold them.
void RecordCheck::count_again(std::int32_t code) {
  auto& held_twice = report_.held_twice;
  if (again_->insert(code)) {
    if (keeps_another(held_twice, shown_)) held_twice.first.push_back({code, 2});
    return;
  }
  for (CheckReport::HeldTwice& h : held_twice.first) {
    if (h.code == code) ++h.records;
  }
}

// What is wrong with a record's category and texts, once something is.
void RecordCheck::report_fields(std::int64_t number, const staff& r) {
  if (!names_a_category(r.cat) && keeps_another(report_.no_category, shown_)) {
    report_.no_category.first.push_back({number, r.id, unknown_category_finding(r.cat)});
  }
  for (const auto& [field, label] : {std::pair{&r.name, "Item Name"}, {&r.Material, "Material"}}) {
    if (!text_ends(*field) && keeps_another(report_.no_nul, shown_)) {
      report_.no_nul.first.push_back({number, r.id, no_nul_finding(label)});
    }
  }
}

void RecordCheck::look_at(std::span<const staff> run) {
  CodeSet::Batch once(*once_);
  // Each record on its own; `first` is the number of the first, less one.
  const auto look_at_each = [&](std::span<const staff> records, std::int64_t first) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const staff& r = records[i];
      if (!once.insert(r.id)) count_again(r.id);
      // Both worked out, then one test: they nearly always hold.
      const bool category_known = names_a_category(r.cat);
      const bool texts_end = both_texts_end(r);
      if (category_known && texts_end) continue;
      report_fields(first + static_cast<std::int64_t>(i) + 1, r);
    }
  };
  std::size_t i = 0;
  for (; i + kBlock <= run.size(); i += kBlock) {
    const std::span<const staff> block = run.subspan(i, kBlock);
    if (sound_and_in_a_row(block) && once.insert_run(block[0].id, kBlock)) continue;
    look_at_each(block, report_.records + static_cast<std::int64_t>(i));
  }
  look_at_each(run.subspan(i), report_.records + static_cast<std::int64_t>(i));
  report_.records += static_cast<std::int64_t>(run.size());
}

}  // namespace gemmora::stock
