#include "app/commands/code_lines.h"

#include <fcntl.h>

#include <algorithm>

#include "console/conversions.h"
#include "console/cp437.h"
#include "stock/field_rules.h"
#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 16;

}  // namespace

void CodeLines::feed(std::string_view bytes) {
  std::size_t at = 0;
  if (after_cr_ && !bytes.empty() && bytes[0] == '\n') at = 1;
  after_cr_ = false;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      keep(bytes.substr(at));
      return;
    }
    keep(bytes.substr(at, end - at));
    end_line();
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
  if (!line_.empty()) {
    CodeLine line{number_, line_, std::nullopt, cut_};
    if (!cut_) line.code = stock::typed_number(stock::kItemCodeConversion, line_);
    take_(line);
  }
  line_.clear();
  cut_ = false;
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
