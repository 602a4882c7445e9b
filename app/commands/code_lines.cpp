#include "app/commands/code_lines.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "console/conversions.h"
#include "console/cp437.h"
#include "stock/field_rules.h"
#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 16;

// The first CR or LF from `at`, sought 16 bytes at a time (GCC's and Clang's vectors: SSE2 or
// NEON); npos when there is none.
std::size_t line_end(std::string_view bytes, std::size_t at) {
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

}  // namespace

void CodeLines::feed(std::string_view bytes) {
  std::size_t at = 0;
  if (after_cr_ && !bytes.empty() && bytes[0] == '\n') at = 1;
  after_cr_ = false;
  while (at < bytes.size()) {
    const std::size_t end = line_end(bytes, at);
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

void CodeLines::keep(std::string_view piece) {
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

void CodeLines::finish() {
  if (!line_.empty()) end_line();
}

void CodeLines::end_line() {
  take_kept(line_, cut_);
  line_.clear();
  cut_ = false;
}

void CodeLines::take_line(std::string_view text) {
  while (!text.empty() && console::is_blank(text.front())) text.remove_prefix(1);
  const bool cut = text.size() > kShownBytes &&
                   !std::all_of(text.begin() + kShownBytes, text.end(), console::is_blank);
  take_kept(text.substr(0, kShownBytes), cut);
}

void CodeLines::take_kept(std::string_view kept, bool cut) {
  if (!kept.empty()) {
    CodeLine line{number_, kept, std::nullopt, cut};
    if (!cut) line.code = stock::typed_number(stock::kItemCodeConversion, kept);
    take_(line);
  }
  ++number_;
}

stock::IoStatus open_named_file(stock::ShopFiles& files, const std::string& file,
                                stock::File& opened) {
  stock::Path itself;
  if (stock::IoStatus found = stock::file_behind(files, file, itself); !found.ok()) return found;
  int fd = -1;
  if (stock::IoStatus done = files.open(file, O_RDONLY | O_NOCTTY, 0, fd); !done.ok()) {
    return done;
  }
  opened = stock::File(files, fd);
  return {};
}

stock::IoStatus read_to_end(stock::ShopFiles& files, int fd,
                            const std::function<void(std::string_view)>& take) {
  const stock::PageBuffer buffer(kReadBytes);
  for (;;) {
    std::size_t got = 0;
    if (stock::IoStatus read =
            files.read(fd, buffer.data(), kReadBytes, stock::kAtStreamPosition, got);
        !read.ok()) {
      return read;
    }
    if (got == 0) return {};
    take({buffer.data(), got});
  }
}

std::string quoted_line(const CodeLine& line) {
  return "'" + std::string(line.text) + (line.cut ? "...'" : "'");
}

}  // namespace gemmora::commands
