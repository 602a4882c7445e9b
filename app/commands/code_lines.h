// Item codes one a line, as a scanner that types like a keyboard ends each with Enter, or as a
// scanner app saves them: a line ends at LF, CR or CR LF; a blank line is no code and no
// problem; a code is read as the screens read an item code (stock/field_rules.h), the blanks
// around it skipped, so "007" is 7. Memory stays bounded whatever the input holds: of a line
// longer than any code, only its first bytes are kept, to show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/commands.h"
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

class CodeLines {
 public:
  static constexpr std::size_t kShownBytes = 64;
  using Take = std::function<void(const CodeLine&)>;

  explicit CodeLines(Take take) : take_(std::move(take)) {}

  void feed(std::string_view bytes);
  // The last line, when it has no line end.
  void finish();

 private:
  // Adds a piece of the line to what is kept of it.
  void keep(std::string_view piece);
  void end_line();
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
