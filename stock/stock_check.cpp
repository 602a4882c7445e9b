#include "stock/stock_check.h"

#include <cinttypes>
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
  for (std::size_t i = 0; i < run.size(); ++i) {
    const staff& r = run[i];
    if (!once.insert(r.id)) count_again(r.id);
    // Both worked out, then one test: they nearly always hold.
    const bool category_known = names_a_category(r.cat);
    const bool texts_end = both_texts_end(r);
    if (category_known && texts_end) continue;
    report_fields(report_.records + static_cast<std::int64_t>(i) + 1, r);
  }
  report_.records += static_cast<std::int64_t>(run.size());
}

}  // namespace gemmora::stock
