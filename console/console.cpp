#include "console/console.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "console/conversions.h"
#include "console/cp437.h"
#include "console/keys.h"

namespace gemmora::console {

namespace {
constexpr char kNoMask = '\0';
}  // namespace

Console::Console(Device& device, Clock clock) : device_(device), clock_(std::move(clock)) {
  device_.attach(&buffer_);
}

Console::~Console() {
  device_.show(buffer_);
  device_.attach(nullptr);
}

// Where the screen writes next: the cursor's row when nothing stands left of the cursor, else the
// row below it, from its start.
void Console::begin_wait(std::string_view notice) {
  cursor_before_wait_ = buffer_.cursor();
  Position at = cursor_before_wait_;
  if (at.column > 0) {
    buffer_.move_to(0, at.row + 1);
    at = buffer_.cursor();
  }
  covered_.clear();
  for (std::size_t i = 0; i < notice.size() && at.column + static_cast<int>(i) < kColumns; ++i) {
    const Position cell{at.column + static_cast<int>(i), at.row};
    covered_.push_back({cell, buffer_.at(cell.column, cell.row)});
    buffer_.set_cell(cell, static_cast<std::uint8_t>(notice[i]));
  }
  device_.show(buffer_);
  interrupt_fd_ = device_.take_interrupts(true);
}

void Console::end_wait() {
  interrupt_fd_ = device_.take_interrupts(false);
  for (const EchoedCell& c : covered_) buffer_.set_cell(c.where, c.before);
  covered_.clear();
  buffer_.move_to(cursor_before_wait_.column, cursor_before_wait_.row);
  device_.show(buffer_);
}

void Console::cls() {
  buffer_.clear();
}

void Console::gotoxy(int x, int y) {
  keep_coord(x, y);
  buffer_.move_to(x, y);
}

// Nothing else shows before the next wait, so the bells may ring once the text is in.
void Console::print(std::string_view text) {
  ring(buffer_.write(text));
}

void Console::printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    print(text);
  }
  va_end(args);
}

void Console::puts(std::string_view text) {
  print(text);
  print("\n");
}

void Console::putch(char c) {
  print(std::string_view(&c, 1));
}

int Console::getch() {
  device_.show(buffer_);
  if (!key_queue_.empty()) {
    const int code = key_queue_.front();
    key_queue_.pop_front();
    return code;
  }
  const KeyPress press = device_.next_key();
  for (int i = 1; i < press.count; ++i) key_queue_.push_back(press.codes[i]);
  return press.codes[0];
}

std::int32_t Console::scan_decimal() {
  return *parse_decimal(
      scan([](const std::string& word) { return parse_decimal(word).has_value(); }));
}

std::int32_t Console::scan_decimal(std::int32_t lowest, std::int32_t highest) {
  return *parse_decimal(scan([lowest, highest](const std::string& word) {
    const auto number = parse_decimal(word);
    return number && *number >= lowest && *number <= highest;
  }));
}

std::int32_t Console::scan_integer() {
  return *parse_based(scan([](const std::string& word) { return parse_based(word).has_value(); }));
}

std::string Console::scan_word(std::size_t capacity) {
  return scan([capacity](const std::string& word) { return word.size() <= capacity; });
}

void Console::discard_pending() {
  pending_.clear();
}

std::string Console::read_masked_line(std::size_t capacity) {
  echoed_.clear();
  return edit_line('*', capacity);
}

// Takes the next word from the typed lines, reading new lines while none is pending. A word
// the conversion cannot take is refused: the bell, the echo of this read erased, the pending
// input discarded, and the read starts again where it began.
std::string Console::scan(const std::function<bool(const std::string&)>& accepts) {
  for (;;) {
    echoed_.clear();
    const Position began = buffer_.cursor();
    std::size_t first = pending_.find_first_not_of(kBlanks);
    while (first == std::string::npos) {
      pending_ = edit_line(kNoMask, kMaxLine) + '\n';
      first = pending_.find_first_not_of(kBlanks);
    }
    pending_.erase(0, first);
    const std::size_t end = pending_.find_first_of(kBlanks);
    const std::string word = pending_.substr(0, end);
    if (accepts(word)) {
      pending_.erase(0, end);
      return word;
    }
    refuse(began);
  }
}

std::string Console::edit_line(char mask, std::size_t capacity) {
  struct TypedChar {
    std::size_t echoed_cells;  // size of echoed_ before this character's echo
    Position cursor;           // where the cursor stood before it
  };
  std::string line;
  std::vector<TypedChar> typed;
  for (;;) {
    device_.show(buffer_);
    const KeyPress press = device_.next_key();
    if (press.count != 1) continue;  // cursor and function keys do not edit a typed line
    const int code = press.codes[0];
    if (code == key::kEnter) {
      buffer_.write_byte('\n');
      return line;
    }
    if (code == key::kBackspace || code == key::kEsc) {
      const std::size_t keep = code == key::kEsc ? 0 : (line.empty() ? 0 : line.size() - 1);
      if (keep < line.size()) {
        erase_echo_back_to(typed[keep].echoed_cells, typed[keep].cursor);
        line.resize(keep);
        typed.resize(keep);
      }
      continue;
    }
    // Neither a control byte (the console would act on it, not show it) nor byte 0 is typed.
    if (code != key::kTab && (code == 0 || is_control_byte(static_cast<std::uint8_t>(code)))) {
      continue;
    }
    if (line.size() >= capacity) {
      ring();
      continue;
    }
    typed.push_back({echoed_.size(), buffer_.cursor()});
    line += static_cast<char>(code);
    echo(static_cast<char>(code), mask);
  }
}

void Console::echo(char c, char mask) {
  const char shown = mask != kNoMask ? mask : c;
  if (shown != '\t') {
    const Position where = buffer_.cursor();
    echoed_.push_back({where, buffer_.at(where.column, where.row)});
  }
  buffer_.write_byte(static_cast<std::uint8_t>(shown));
}

void Console::erase_echo_back_to(std::size_t echoed_cells, Position cursor) {
  while (echoed_.size() > echoed_cells) {
    buffer_.set_cell(echoed_.back().where, echoed_.back().before);
    echoed_.pop_back();
  }
  buffer_.move_to(cursor.column, cursor.row);
}

void Console::refuse(Position read_began) {
  ring();
  erase_echo_back_to(0, read_began);
  pending_.clear();
}

void Console::ring() {
  device_.bell();
}

void Console::ring(int bells) {
  for (; bells > 0; --bells) ring();
}

}  // namespace gemmora::console
