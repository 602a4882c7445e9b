// The console every screen draws on and reads from: cursor moves, text output, key reads without
// echo and typed-line reads with echo, over a screen buffer and a Device that shows it.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.h"
#include "console/screen_buffer.h"

namespace gemmora::console {

// The position last asked for with gotoxy: two signed 16-bit fields, column first.
struct COORD {
  std::int16_t X = 0;
  std::int16_t Y = 0;
};

class Console {
 public:
  using Clock = std::function<std::time_t()>;

  explicit Console(
      Device& device, Clock clock = [] { return std::time(nullptr); });
  // What was written last stays on the screen.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // --- Output -------------------------------------------------------------------------------
  // Blanks the window; the cursor goes to (0, 0).
  void cls();
  // Moves the cursor to (x, y) and keeps the pair in `coord`; outside the buffer the move fails
  // and the cursor stays.
  void gotoxy(int x, int y);
  // Writes bytes at the cursor: "\n", "\t" and "\a" (the bell) act, every other byte is shown.
  void print(std::string_view text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // gotoxy(x, y), then print(text): a table's value in one call (ScreenBuffer::write_at).
  void print_at(int x, int y, std::string_view text) {
    keep_coord(x, y);
    if (const int bells = buffer_.write_at(x, y, text); bells > 0) ring(bells);
  }
  // gotoxy(x, y), then printf("%d", value).
  void print_decimal_at(int x, int y, std::int32_t value) {
    keep_coord(x, y);
    buffer_.write_decimal_at(x, y, value);
  }
  // A table's row in one call: each value in order as gotoxy(column, y), then print() of its
  // text, printf("%d") of its number or print() of its line ends do it
  // (ScreenBuffer::write_along_row).
  template <typename... Values>
  [[gnu::always_inline]] void print_along_row(int y, const Values&... values) {
    int x = 0;
    ((x = values.column), ...);
    keep_coord(x, y);
    if (const int bells = buffer_.write_along_row(y, values...); bells > 0) ring(bells);
  }
  // The text, then a line end.
  void puts(std::string_view text);
  void putch(char c);

  // --- Input --------------------------------------------------------------------------------
  // One key code 0..255, not echoed. Never sees pending line input; the second code of an
  // extended key comes with the next call, whichever screen makes it.
  int getch();
  // "%d": a decimal integer.
  std::int32_t scan_decimal();
  // "%d" for a choice: a number outside lowest..highest is refused like a word that is none.
  std::int32_t scan_decimal(std::int32_t lowest, std::int32_t highest);
  // "%i": an integer whose prefix gives its base (0 octal, 0x hexadecimal).
  std::int32_t scan_integer();
  // "%s": one word of at most `capacity` bytes.
  std::string scan_word(std::size_t capacity);
  // Forgets what is left of the typed lines, so that the next line read waits for a new line.
  void discard_pending();
  // A line typed with every key answered by "*", Backspace taking the last one back; at most
  // `capacity` characters (further keys ring the bell). Ends on Enter; nothing stays pending.
  std::string read_masked_line(std::size_t capacity);

  // --- A wait on something outside the program -------------------------------------------
  // Shows `notice` where the screen writes next, at once; until the wait ends, Ctrl-C ends it
  // rather than the program (interrupt_fd() becomes readable). At the end the cells the notice
  // covered and the cursor are as they were.
  void begin_wait(std::string_view notice);
  void end_wait();
  int interrupt_fd() const { return interrupt_fd_; }

  // --- State --------------------------------------------------------------------------------
  const ScreenBuffer& screen() const { return buffer_; }
  const COORD& coord() const { return coord_; }
  std::time_t now() const { return clock_(); }
  // What line reads have not consumed yet (the rest of the last typed line, its line end).
  const std::string& pending() const { return pending_; }

  // The longest line a user can type; further keys ring the bell.
  static constexpr std::size_t kMaxLine = 254;

 private:
  // A cell that the echo of the current read overwrote, and what it held before.
  struct EchoedCell {
    Position where;
    std::uint8_t before;
  };

  // Takes the next word that `accepts` approves of.
  std::string scan(const std::function<bool(const std::string&)>& accepts);
  // Reads one typed line with echo and editing; returns it without its line end.
  std::string edit_line(char mask, std::size_t capacity);
  void echo(char c, char mask);
  void erase_echo_back_to(std::size_t echoed_cells, Position cursor);
  void refuse(Position read_began);
  void ring();
  void ring(int bells);
  void keep_coord(int x, int y) {
    coord_.X = static_cast<std::int16_t>(x);
    coord_.Y = static_cast<std::int16_t>(y);
  }

  Device& device_;
  Clock clock_;
  ScreenBuffer buffer_;
  COORD coord_{};
  std::deque<std::uint8_t> key_queue_;  // second codes of extended keys not yet read
  std::string pending_;
  std::vector<EchoedCell> echoed_;   // what the current read has echoed, oldest first
  std::vector<EchoedCell> covered_;  // what a wait's notice covers
  Position cursor_before_wait_{};
  int interrupt_fd_ = -1;
};

// The date-and-time line: "Date and time:" and the local time in ctime's form at the cursor,
// then a blank row. Always returns 0.
int print_date_and_time(Console& con);

}  // namespace gemmora::console
