#include "app/commands/code_lines.h"

#include <fcntl.h>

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
  for (const char c : bytes) {
    if (c == '\n' || c == '\r') {
      if (!(c == '\n' && after_cr_)) end_line();
      after_cr_ = c == '\r';
      continue;
    }
    after_cr_ = false;
    // Blanks before the code are skipped as the screens' read skips them; kept, they would
    // crowd a code out of the bytes a line keeps.
    if (line_.empty() && console::is_blank(c)) continue;
    if (line_.size() < kShownBytes) {
      line_ += c;
    } else if (!console::is_blank(c)) {
      cut_ = true;
    }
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
