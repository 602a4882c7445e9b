// Where export writes its CSV: standard output; a device or a FIFO, written to directly in order;
// or a regular file (or a link to one), replaced whole by the stock wing's replacement, so that
// it appears whole or not at all and a link stays a link. An existing file is replaced only when
// the account may write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stock/file/durable_change.h"
#include "stock/file/shop_files.h"

namespace gemmora::commands {

inline constexpr char kStandardOutput[] = "-";

class CsvDestination {
 public:
  // `out_fd` is standard output, or -1 when the program found it closed; `content` names what is
  // written, in a refusal.
  CsvDestination(stock::ShopFiles& files, std::string file, int out_fd,
                 std::string_view content = "CSV");

  // Says why the destination cannot take the CSV (a directory, a socket, ...), or readies it.
  stock::IoStatus open();
  stock::IoStatus write(std::string_view bytes);
  // Puts a replaced file in place; nothing for standard output or a device.
  stock::IoStatus finish();

 private:
  stock::ShopFiles& files_;
  std::string file_;
  int out_fd_;
  std::string_view content_;
  stock::File direct_;                             // a device or a FIFO
  std::optional<stock::Replacement> replacement_;  // a regular file
};

// The shop's own file that `file` would write over, if it is one: a shop file's name in the shop
// folder (or beside the stock file a link leads to), or, by its identity, any of the shop's files
// there (the stock file, the login hash, the lock, a journal, one set aside, a scratch copy)
// whatever name reaches it. An export never takes such a file's place.
std::optional<std::string> shop_file_at(stock::ShopFiles& files, const stock::Path& folder,
                                        const stock::Path& file);

}  // namespace gemmora::commands
