// The rules of a record's fields, each defined once: the conversion each typed field is read
// with, what a text field may hold and when it ends, and which category references name a
// category. The screens, import, check and the database's schema all go by these.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "console/conversions.h"
#include "console/cp437.h"
#include "stock/categories.h"
#include "stock/staff.h"

namespace gemmora::stock {

// --- The typed numbers ----------------------------------------------------------------------

// The conversions of the screens' line reads for a number (console/conversions.h).
enum class Conversion {
  decimal,  // "%d": an optional sign and decimal digits
  based,    // "%i": the same, or octal after a leading 0, hexadecimal after 0x
};

inline constexpr Conversion kItemCodeConversion = Conversion::decimal;
// Quantity, weight range and karat.
inline constexpr Conversion kFigureConversion = Conversion::based;
// The add screen's category menu reads the category's number.
inline constexpr Conversion kCategoryNumberConversion = Conversion::decimal;

// A number as the line read of `conversion` takes it from a line that holds `text` alone: the
// blanks around it skipped, the rest one number within 32 bits. Nothing where the read would
// refuse the text or wait for more.
[[gnu::always_inline]] constexpr std::optional<std::int32_t> typed_number(Conversion conversion,
                                                                          std::string_view text) {
  const std::string_view word = console::without_blanks_around(text);
  return conversion == Conversion::based ? console::parse_based(word)
                                         : console::parse_decimal(word);
}

// --- The text fields ------------------------------------------------------------------------

// What keeps code page 437 bytes from being a text field's value, as the screens' "%s" read
// stores one word.
enum class TextFault {
  none,
  control,   // a NUL or a control byte, which the line input never takes (• is the bell's byte)
  blank,     // a blank ends a typed word: two words are two answers
  empty,     // no word: the read waits for one
  too_long,  // more than kMaxText bytes: the read refuses it
};

struct TextCheck {
  TextFault fault = TextFault::none;
  std::size_t at = 0;  // the byte at fault, for a control or a blank
};

// What the byte is to a text: none when a text may hold it, or a control or a blank. The line
// input takes neither a NUL nor a control byte (the tab and the line end among them), and a
// blank ends the word.
constexpr TextFault byte_fault(std::uint8_t byte) {
  if (byte == 0 || console::is_control_byte(byte)) return TextFault::control;
  if (console::is_blank(static_cast<char>(byte))) return TextFault::blank;
  return TextFault::none;
}
inline bool text_may_hold(std::uint8_t byte) {
  return byte_fault(byte) == TextFault::none;
}
// The first fault of the bytes, in their order; a control or a blank before a length.
TextCheck check_text(std::string_view cp437);

// Whether a text field holds the NUL that ends its text within its 20 bytes. check asks it of
// every record: its first and last 16 bytes are compared with zero at once (GCC and Clang make
// SSE2 or NEON instructions of the vector type).
inline bool text_ends(const char (&field)[kTextField]) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  Bytes first;
  Bytes last;
  std::memcpy(&first, field, sizeof first);
  std::memcpy(&last, field + kTextField - sizeof last, sizeof last);
  const auto zeros = (first == 0) | (last == 0);
  std::uint64_t halves[2];
  static_assert(sizeof halves == sizeof zeros);
  std::memcpy(halves, &zeros, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// --- The category ---------------------------------------------------------------------------

namespace detail {

// The inverse of an odd number modulo 2^32 (x * odd == 1), by Newton's steps: each doubles the
// bits that are right, from the 3 an odd number is its own inverse in.
constexpr std::uint32_t inverse_of_odd(std::uint32_t odd) {
  std::uint32_t inverse = odd;
  for (int step = 0; step < 4; ++step) inverse *= 2 - odd * inverse;
  return inverse;
}
static_assert(kCategoryEntry % 2 == 1);
inline constexpr std::uint32_t kEntryInverse =
    inverse_of_odd(static_cast<std::uint32_t>(kCategoryEntry));
static_assert(kEntryInverse * static_cast<std::uint32_t>(kCategoryEntry) == 1);

}  // namespace detail

// Whether a stored reference is one of the six category references, in one multiplication, as
// check asks it of every record: the distance from the first one times the inverse of an
// entry's size is the entry's index when the distance is a multiple of it, and beyond every
// index otherwise (a multiple below 2^32 comes back as its quotient, nothing else does).
constexpr bool names_a_category(std::uint32_t reference) {
  return (reference - kFirstCategoryReference) * detail::kEntryInverse <=
         static_cast<std::uint32_t>(kCategoryCount - 1);
}

// A category given as text: its number as the category menu reads it (1 to 6), the name the
// table stores or the one the menu shows ("Jewelry Set", "Jewellery Set"), in any letter case,
// the blanks around it skipped. 0 when it names none.
int category_from_text(std::string_view text);

}  // namespace gemmora::stock
