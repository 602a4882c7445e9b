// The item record as it lies in the stock file: 108 bytes, integers little-endian, read and
// written whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace gemmora::stock {

static_assert(std::endian::native == std::endian::little,
              "the stock file holds little-endian integers and records are written whole");

inline constexpr std::size_t kTextField = 20;  // a text, its NUL, and whatever bytes follow
inline constexpr std::size_t kMaxText = kTextField - 1;

struct meroDate {
  std::int32_t mm;
  std::int32_t dd;
  std::int32_t yy;
};

struct staff {
  std::int32_t id;            // item code
  char stname[kTextField];    // carries no meaning
  char name[kTextField];      // item name
  char Material[kTextField];  // material
  std::int32_t Quantity;      // quantity
  std::int32_t count;         // carries no meaning
  std::int32_t weight;        // weight range
  std::int32_t karat;         // karat
  std::uint32_t cat;          // category reference
  meroDate issued;            // carries no meaning
  meroDate duedate;           // carries no meaning
};

inline constexpr std::size_t kRecordSize = 108;

// The length of `count` records back to back, as a file offset counts it.
constexpr std::int64_t records_length(std::int64_t count) {
  return count * static_cast<std::int64_t>(kRecordSize);
}
// The length of the whole records among `length` bytes: a trailing piece shorter than a record
// is no record.
constexpr std::int64_t whole_records_length(std::int64_t length) {
  return length - length % records_length(1);
}

static_assert(std::is_trivially_copyable_v<staff> && std::is_standard_layout_v<staff>);
static_assert(sizeof(meroDate) == 12);
static_assert(sizeof(staff) == kRecordSize);
static_assert(offsetof(staff, id) == 0);
static_assert(offsetof(staff, stname) == 4);
static_assert(offsetof(staff, name) == 24);
static_assert(offsetof(staff, Material) == 44);
static_assert(offsetof(staff, Quantity) == 64);
static_assert(offsetof(staff, count) == 68);
static_assert(offsetof(staff, weight) == 72);
static_assert(offsetof(staff, karat) == 76);
static_assert(offsetof(staff, cat) == 80);
static_assert(offsetof(staff, issued) == 84);
static_assert(offsetof(staff, duedate) == 96);

namespace detail {

// Marks each zero byte of `word` with its top bit; the lowest mark is exact, which is all that
// finding the first NUL needs. Scans by name look at every record, so eight bytes go at once.
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
}

inline std::uint64_t word_at(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

inline std::size_t text_length(const char (&field)[kTextField]) {
  if (const std::uint64_t zeros = zero_bytes(word_at(field))) return std::countr_zero(zeros) / 8;
  if (const std::uint64_t zeros = zero_bytes(word_at(field + 8))) {
    return 8 + std::countr_zero(zeros) / 8;
  }
  // Bytes 12 to 19, of which 12 to 15 are known not to be zero.
  if (const std::uint64_t zeros = zero_bytes(word_at(field + 12))) {
    return 12 + std::countr_zero(zeros) / 8;
  }
  return kTextField;
}

}  // namespace detail

// A text field's value: its bytes before the first NUL, all 20 when it has none.
inline std::string_view field_text(const char (&field)[kTextField]) {
  return {field, detail::text_length(field)};
}
// Stores a text of at most 19 bytes and its NUL; the bytes behind the NUL keep what they held.
void set_field_text(char (&field)[kTextField], std::string_view text);

}  // namespace gemmora::stock
