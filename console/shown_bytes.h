// Texts whose bytes are all shown: none of them acts ('\a', '\t', '\n') or lies below those, so
// each lands in the cell it reaches. The screen buffer copies such a text into a row as it looks
// at it, a word at a time; its rows take millions of short texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gemmora::console::detail {

// Marks the bytes of a word that are at most '\n'; whether there is one is exact, though a mark
// may also fall above one.
constexpr std::uint64_t low_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  return (word - kOnes * ('\n' + 1)) & ~word & (kOnes * 0x80);
}

template <typename Word>
Word load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

template <typename Word>
void store(std::uint8_t* cells, Word word) {
  std::memcpy(cells, &word, sizeof word);
}

inline constexpr std::size_t kShortText = 32;

// Copies a text of 1 to kShortText bytes to the cells from `cells` on if all its bytes are shown;
// says whether it did, and copies nothing when it did not. Words that overlap one another cover
// any length: four of 8 bytes, two of 8 or of 4, or the bytes at both ends and the middle, every
// one looked at before any is stored.
[[gnu::always_inline]] inline bool copy_short_shown(std::uint8_t* cells, std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  if (size > 16) {
    const auto a = load<std::uint64_t>(bytes);
    const auto b = load<std::uint64_t>(bytes + 8);
    const auto c = load<std::uint64_t>(bytes + size - 16);
    const auto d = load<std::uint64_t>(bytes + size - 8);
    if ((low_bytes(a) | low_bytes(b) | low_bytes(c) | low_bytes(d)) != 0) return false;
    store(cells, a);
    store(cells + 8, b);
    store(cells + size - 16, c);
    store(cells + size - 8, d);
    return true;
  }
  if (size >= 8) {
    const auto head = load<std::uint64_t>(bytes);
    const auto tail = load<std::uint64_t>(bytes + size - 8);
    if ((low_bytes(head) | low_bytes(tail)) != 0) return false;
    store(cells, head);
    store(cells + size - 8, tail);
    return true;
  }
  if (size >= 4) {
    const auto head = load<std::uint32_t>(bytes);
    const auto tail = load<std::uint32_t>(bytes + size - 4);
    if (low_bytes(head | std::uint64_t{tail} << 32) != 0) return false;
    store(cells, head);
    store(cells + size - 4, tail);
    return true;
  }
  const char first = bytes[0];
  const char middle = bytes[size / 2];
  const char last = bytes[size - 1];
  const auto low = [](char byte) { return static_cast<std::uint8_t>(byte) <= '\n'; };
  if (low(first) || low(middle) || low(last)) return false;
  cells[0] = static_cast<std::uint8_t>(first);
  cells[size / 2] = static_cast<std::uint8_t>(middle);
  cells[size - 1] = static_cast<std::uint8_t>(last);
  return true;
}

// The same for a text longer than kShortText bytes.
bool copy_long_shown(std::uint8_t* cells, std::string_view text);

// The same for a text of any length but 0.
[[gnu::always_inline]] inline bool copy_shown(std::uint8_t* cells, std::string_view text) {
  return text.size() <= kShortText ? copy_short_shown(cells, text) : copy_long_shown(cells, text);
}

}  // namespace gemmora::console::detail
