// The one file that talks to the terminal library. Everything the program shows goes through
// show(); every key comes through next_key(), decoded by the key table.
#include "console/terminal.h"

#include <langinfo.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include <curses.h>
#include <term.h>
#undef bell  // a terminfo capability's name; here it is the Device's bell()

#include "console/cp437.h"
#include "console/keys.h"
#include "console/viewport.h"

namespace gemmora::console {

namespace {

// What a signal handler needs to give the terminal back: it may run at any moment, so it gets
// plain memory prepared in advance and uses only async-signal-safe calls. These are the only
// file-scope variables of the program, and they exist for the handler alone.
struct EmergencyRestore {
  volatile std::sig_atomic_t active = 0;
  termios modes{};       // the terminal's modes before the program took it
  char sequence[256]{};  // resets the terminal and puts the cursor on a fresh line
  std::size_t length = 0;
};
EmergencyRestore g_restore;  // NOLINT: shared with the signal handler by necessity

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                   SIGBUS, SIGFPE,  SIGILL, SIGABRT};

// Mouse reporting, X10 and SGR forms: the wheel scrolls the window.
constexpr char kMouseOn[] = "\033[?1000h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1006l\033[?1000l";
constexpr char kCursorVisible[] = "\033[?25h";

void restore_and_die(int signal_number) {
  if (g_restore.active) {
    g_restore.active = 0;
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, g_restore.sequence, g_restore.length);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.modes);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = restore_and_die;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal_number : kHandledSignals) sigaction(signal_number, &action, nullptr);
}

// The wide-character library draws the glyphs only under a UTF-8 locale; without one in the
// environment, the C.UTF-8 locale that every system has will do.
void use_utf8_locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_ALL, "C.UTF-8");
}

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes a terminfo string straight to the terminal.
void emit(const char* capability) {
  if (capability != nullptr && capability != reinterpret_cast<const char*>(-1)) putp(capability);
}

}  // namespace

struct Terminal::State {
  SCREEN* screen = nullptr;
  KeyParser parser;
  std::deque<InputEvent> events;
  Viewport viewport;
  const ScreenBuffer* shown = nullptr;  // the buffer last shown, for redraws
  Position cursor_on_screen{};

  // Renders the window; `follow` brings the cursor's row into view first.
  void draw(bool follow);
  void prepare_emergency_sequence(int last_used_row);
};

void Terminal::State::draw(bool follow) {
  if (shown == nullptr) return;
  const ScreenBuffer& buffer = *shown;
  const int height = LINES > 0 ? LINES : 1;
  const int width = COLS < kColumns ? COLS : kColumns;
  const HeldRows held{buffer.first_row(), buffer.end_row()};
  if (follow) viewport.follow(buffer.cursor().row, height, buffer.clear_count(), held);
  int last_used_row = 0;
  for (int r = 0; r < height; ++r) {
    const int row = viewport.top() + r;
    for (int column = 0; column < width; ++column) {
      const std::uint8_t byte = buffer.at(column, row);
      if (byte != kBlank) last_used_row = r;
      wchar_t glyph[2] = {static_cast<wchar_t>(cp437_glyph(byte)), L'\0'};
      cchar_t cell;
      setcchar(&cell, glyph, A_NORMAL, 0, nullptr);
      mvadd_wch(r, column, &cell);
    }
  }
  const int cursor_row = buffer.cursor().row - viewport.top();
  const int cursor_column = buffer.cursor().column < width ? buffer.cursor().column : width - 1;
  cursor_on_screen = {cursor_column, cursor_row};
  const bool cursor_in_view = cursor_row >= 0 && cursor_row < height;
  if (cursor_in_view && cursor_row > last_used_row) last_used_row = cursor_row;
  curs_set(cursor_in_view ? 1 : 0);
  if (cursor_in_view) move(cursor_row, cursor_column);
  refresh();
  prepare_emergency_sequence(last_used_row);
}

// The shell's fresh line after a signal: column 0 of the row below everything shown.
void Terminal::State::prepare_emergency_sequence(int last_used_row) {
  const int target_row = last_used_row + 1 < LINES ? last_used_row + 1 : LINES - 1;
  std::string sequence = std::string(kMouseOff) + kCursorVisible;
  if (keypad_local != nullptr && keypad_local != reinterpret_cast<char*>(-1)) {
    sequence += keypad_local;
  }
  sequence += "\033[" + std::to_string(target_row + 1) + ";1H";
  if (target_row == last_used_row) sequence += "\r\n";
  g_restore.active = 0;
  const std::size_t length = std::min(sequence.size(), sizeof g_restore.sequence);
  std::memcpy(g_restore.sequence, sequence.data(), length);
  g_restore.length = length;
  g_restore.active = 1;
}

Terminal::Terminal(Token) : state_(std::make_unique<State>()) {}

std::unique_ptr<Terminal> Terminal::open() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return nullptr;
  if (::tcgetattr(STDIN_FILENO, &g_restore.modes) != 0) return nullptr;
  install_signal_handlers();
  use_utf8_locale();

  auto terminal = std::make_unique<Terminal>(Token{});
  State& state = *terminal->state_;
  state.screen = newterm(nullptr, stdout, stdin);
  if (state.screen == nullptr) return nullptr;
  // A console program draws on the terminal's own screen: leave the alternate screen that
  // the terminal description switched to, and never switch again.
  emit(exit_ca_mode);
  enter_ca_mode = nullptr;
  exit_ca_mode = nullptr;
  cbreak();  // Ctrl-C still interrupts
  noecho();
  nonl();                 // Enter arrives as 13
  keypad(stdscr, FALSE);  // the key table decodes every sequence itself
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  curs_set(1);
  clearok(stdscr, TRUE);
  putp(kMouseOn);
  std::fflush(stdout);
  state.prepare_emergency_sequence(0);
  return terminal;
}

Terminal::~Terminal() {
  g_restore.active = 0;
  putp(kMouseOff);
  endwin();
  // The last screen stays, with the cursor where the program left it.
  const Position at = state_->cursor_on_screen;
  emit(tparm(cursor_address, at.row, at.column));
  std::fflush(stdout);
  delscreen(state_->screen);
}

void Terminal::show(const ScreenBuffer& buffer) {
  state_->shown = &buffer;
  state_->draw(true);
}

void Terminal::bell() {
  beep();
}

KeyPress Terminal::next_key() {
  State& state = *state_;
  for (;;) {
    while (!state.events.empty()) {
      const InputEvent event = state.events.front();
      state.events.pop_front();
      if (event.kind == InputEvent::Kind::key) return event.key;
      if (state.shown != nullptr) {
        const HeldRows held{state.shown->first_row(), state.shown->end_row()};
        state.viewport.scroll_by(event.kind == InputEvent::Kind::wheel_up ? -3 : 3, LINES, held);
        state.draw(false);
      }
    }
    const auto hint = state.parser.wait_hint(monotonic_ms());
    timeout(hint ? *hint : -1);
    const int byte = getch();
    const std::int64_t now = monotonic_ms();
    std::vector<InputEvent> decoded;
    if (byte == ERR) {
      decoded = state.parser.poll(now);
    } else if (byte == KEY_RESIZE) {
      state.draw(true);
    } else if (byte >= 0 && byte <= 0xFF) {
      decoded = state.parser.feed(static_cast<std::uint8_t>(byte), now);
    }
    state.events.insert(state.events.end(), decoded.begin(), decoded.end());
  }
}

}  // namespace gemmora::console
