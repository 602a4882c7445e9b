// Item codes one a line, as a scanner that types like a keyboard ends each with Enter, or as a
// scanner app saves them: a line ends at LF, CR or CR LF; a blank line is no code and no
// problem; a code is read as the screens read an item code (stock/field_rules.h), the blanks
// around it skipped, so "007" is 7. Memory stays bounded whatever the input holds: of a line
// longer than any code, only its first bytes are kept, to show.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/commands.h"
#include "console/conversions.h"
#include "stock/field_rules.h"
#include "stock/file/shop_files.h"

namespace gemmora::commands {

// One line that is not blank: its number (the first line is 1), its text without its line end
// (cut after kShownBytes), and its code when it is one.
struct CodeLine {
  std::int64_t number = 0;
  std::string_view text;
  std::optional<std::int32_t> code;
  bool cut = false;  // the line went on past the bytes kept of it
};

namespace code_lines_detail {

// The first CR or LF from `at`, sought 16 bytes at a time (GCC's and Clang's vectors: SSE2 or
// NEON); npos when there is none.
inline std::size_t line_end(std::string_view bytes, std::size_t at) {
  using Block = std::uint8_t __attribute__((vector_size(16)));
  for (; at + sizeof(Block) <= bytes.size(); at += sizeof(Block)) {
    Block block;
    std::memcpy(&block, bytes.data() + at, sizeof block);
    const auto ends = (block == '\n') | (block == '\r');
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof ends);
    std::memcpy(halves, &ends, sizeof halves);
    if (halves[0] != 0) return at + static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
    if (halves[1] != 0) return at + 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
  }
  for (; at < bytes.size(); ++at) {
    if (bytes[at] == '\n' || bytes[at] == '\r') return at;
  }
  return std::string_view::npos;
}

}  // namespace code_lines_detail

// Hands each line that is not blank to `Take`, a callable taking a `const CodeLine&`: a template,
// so that a tally's million lines each cost a call the compiler can see into.
template <typename Take>
class CodeLines {
 public:
  static constexpr std::size_t kShownBytes = 64;

  explicit CodeLines(Take take) : take_(std::move(take)) {}

  void feed(std::string_view bytes);
  // The last line, when it has no line end.
  void finish() {
    if (!line_.empty()) end_line();
  }

 private:
  // Adds a piece of the line to what is kept of it.
  void keep(std::string_view piece);
  void end_line() {
    take_kept(line_, cut_);
    line_.clear();
    cut_ = false;
  }
  // A line that came whole, as end_line takes what keep made of it.
  void take_line(std::string_view text);
  // The line of what was kept of it: a code, a line that is none, or a blank line.
  void take_kept(std::string_view kept, bool cut);

  Take take_;
  std::string line_;
  bool cut_ = false;       // the line is longer than what is kept of it
  bool after_cr_ = false;  // a LF right after a CR ends no second line
  std::int64_t number_ = 1;
};

template <typename Take>
void CodeLines<Take>::feed(std::string_view bytes) {
  std::size_t at = 0;
  if (after_cr_ && !bytes.empty() && bytes[0] == '\n') at = 1;
  after_cr_ = false;
  while (at < bytes.size()) {
    const std::size_t end = code_lines_detail::line_end(bytes, at);
    if (end == std::string_view::npos) {
      keep(bytes.substr(at));
      return;
    }
    if (line_.empty()) {
      // The whole line, or all but blanks of it, lies in this piece: read where it lies.
      take_line(bytes.substr(at, end - at));
    } else {
      keep(bytes.substr(at, end - at));
      end_line();
    }
    at = end + 1;
    if (bytes[end] == '\r') {
      if (at == bytes.size()) {
        after_cr_ = true;  // the LF that may follow comes in the next piece
      } else if (bytes[at] == '\n') {
        ++at;
      }
    }
  }
}

template <typename Take>
void CodeLines<Take>::keep(std::string_view piece) {
  // Blanks before the code are skipped as the screens' read skips them; kept, they would
  // crowd a code out of the bytes a line keeps.
  if (line_.empty()) {
    while (!piece.empty() && console::is_blank(piece.front())) piece.remove_prefix(1);
  }
  const std::size_t room = kShownBytes - std::min(line_.size(), kShownBytes);
  line_.append(piece.substr(0, room));
  if (piece.size() > room) {
    const std::string_view rest = piece.substr(room);
    cut_ |= !std::all_of(rest.begin(), rest.end(), console::is_blank);
  }
}

template <typename Take>
void CodeLines<Take>::take_line(std::string_view text) {
  while (!text.empty() && console::is_blank(text.front())) text.remove_prefix(1);
  const bool cut = text.size() > kShownBytes &&
                   !std::all_of(text.begin() + kShownBytes, text.end(), console::is_blank);
  take_kept(text.substr(0, kShownBytes), cut);
}

template <typename Take>
void CodeLines<Take>::take_kept(std::string_view kept, bool cut) {
  if (!kept.empty()) {
    CodeLine line{number_, kept, std::nullopt, cut};
    if (!cut) line.code = stock::typed_number(stock::kItemCodeConversion, kept);
    take_(line);
  }
  ++number_;
}

// The file the user named, opened for reading as its path names it, once file_behind has found no
// link of another account's in a shared folder on the way.
stock::IoStatus open_named_file(stock::ShopFiles& files, const std::string& file,
                                stock::File& opened);
// Reads `fd` to its end through the door, handing each piece to `take`.
stock::IoStatus read_to_end(stock::ShopFiles& files, int fd,
                            const std::function<void(std::string_view)>& take);

// A line that is not a code, as a message shows it: "'12a'", or "'12a...'" when cut.
std::string quoted_line(const CodeLine& line);

}  // namespace gemmora::commands
