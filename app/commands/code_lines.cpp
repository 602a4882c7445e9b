/*
 * Opens a file the user named and reads it piece by piece to its end, handing a failure back to
 * the caller as it came.
 */
#include "app/commands/code_lines.h"

#include <fcntl.h>

#include "stock/file/file_toolkit.h"
#include "stock/file/page_buffer.h"

namespace gemmora::commands {

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 16;

}  // namespace

stock::IoStatus open_named_file(stock::ShopFiles& files, const std::string& file,
                                stock::File& opened) {
  stock::Path itself;
  if (stock::IoStatus found = stock::file_behind(files, file, itself); !found.ok()) return found;
  int fd = -1;
  // O_NOCTTY keeps a terminal opened by name from becoming the controlling one.
  if (stock::IoStatus done = files.open(file, O_RDONLY | O_NOCTTY, 0, fd); !done.ok()) {
    return done;
  }
  // Set on success only; a failure leaves `opened` untouched.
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
    // The next read reuses the buffer, so `take` must copy what it keeps.
    take({buffer.data(), got});
  }
}

std::string quoted_line(const CodeLine& line) {
  return "'" + std::string(line.text) + (line.cut ? "...'" : "'");
}

}  // namespace gemmora::commands
