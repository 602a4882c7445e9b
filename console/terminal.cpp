// The one file that talks to the terminal library. Everything the program shows goes through
// show(); every key comes through next_key(), read from the terminal and decoded by the key
// table.
#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <curses.h>
#include <term.h>
#undef bell  // a terminfo capability's name; here it is the Device's bell()

#include "console/cp437.h"
#include "console/keys.h"

namespace gemmora::console {

namespace {

// What the signal handlers need: they may run at any moment, so they get plain memory prepared
// in advance and use only async-signal-safe calls. These and the scratch guard's prepared bytes
// (stock/file/shop_files_unix.cpp) are the program's only mutable file-scope variables, and
// they exist for the handlers alone.
struct SignalState {
  // Giving the terminal back on a fatal signal.
  volatile std::sig_atomic_t active = 0;
  termios modes{};       // the terminal's modes as the shell keeps them
  char sequence[256]{};  // resets the terminal and puts the cursor on a fresh line
  std::size_t length = 0;
  // The write end of the pipe on which the key read hears of suspend, continue and resize.
  volatile std::sig_atomic_t wake_fd = -1;
  // The write end of the pipe a Ctrl-C is noted on while it ends a wait instead of the program.
  volatile std::sig_atomic_t interrupt_fd = -1;
};
SignalState g_signals;  // NOLINT: shared with the signal handlers by necessity

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                   SIGBUS, SIGFPE,  SIGILL, SIGABRT};
// Signals whose work is done between key reads: the handler only passes them on.
constexpr int kNotedSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// Mouse reporting, X10 and SGR forms: the wheel scrolls the window.
constexpr char kMouseOn[] = "\033[?1000h\033[?1006h";
constexpr char kMouseOff[] = "\033[?1006l\033[?1000l";
constexpr char kCursorVisible[] = "\033[?25h";

void restore_and_die(int signal_number) {
  if (g_signals.active) {
    g_signals.active = 0;
    [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, g_signals.sequence, g_signals.length);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_signals.modes);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void note_signal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_signals.wake_fd;
  const auto byte = static_cast<unsigned char>(signal_number);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void note_interrupt(int) {
  const int saved_errno = errno;
  const int fd = g_signals.interrupt_fd;
  const unsigned char byte = 1;
  if (fd >= 0) {
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

void install_fatal_signal_handlers() {
  for (int signal_number : kHandledSignals) handle(signal_number, restore_and_die, SA_RESETHAND);
}

// The wide-character library draws the glyphs only under a UTF-8 character set; without one in
// the environment, the C.UTF-8 locale that every system has will do. Only the character set is
// taken from the environment: no other part of a locale has a say in what the screens show.
void use_utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool present(const char* capability) {
  return capability != nullptr && capability != reinterpret_cast<const char*>(-1);
}

// Writes a terminfo string straight to the terminal.
void emit(const char* capability) {
  if (present(capability)) putp(capability);
}

void write_all(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// What the terminal description lacks for the screens, or nothing. The description is loaded
// for the look and dropped again.
std::optional<std::string> missing_capability(const char* name) {
  int status = 0;
  if (setupterm(name, STDOUT_FILENO, &status) != OK) {
    if (status == 1) return "it is a hardcopy terminal";
    if (status == -1) return "no terminal database can be found";
    return "no usable description of it is installed";
  }
  const bool addresses_cells = present(cursor_address);
  const bool clears = present(clear_screen) || present(clr_eos);
  del_curterm(cur_term);
  if (!addresses_cells) return "it cannot move the cursor to a row and column";
  if (!clears) return "it cannot clear the screen";
  return std::nullopt;
}

// Signals that the key read must act on arrive as bytes on a pipe, so that their work is done
// between key reads with the terminal library, not inside a handler.
class SignalPipe {
 public:
  SignalPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    g_signals.wake_fd = write_fd_;
    for (int signal_number : kNotedSignals) handle(signal_number, note_signal, SA_RESTART);
  }
  ~SignalPipe() {
    for (int signal_number : kNotedSignals) std::signal(signal_number, SIG_DFL);
    g_signals.wake_fd = -1;
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
  }
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  bool valid() const { return read_fd_ >= 0; }
  int read_fd() const { return read_fd_; }
  // The next signal noted, or 0 when there is none.
  int next() const {
    unsigned char byte = 0;
    return ::read(read_fd_, &byte, 1) == 1 ? byte : 0;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// The pipe a Ctrl-C is noted on while it ends a wait: made when first needed.
class InterruptPipe {
 public:
  InterruptPipe() = default;
  ~InterruptPipe() {
    give_back();
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
  }
  InterruptPipe(const InterruptPipe&) = delete;
  InterruptPipe& operator=(const InterruptPipe&) = delete;

  // The read end, ready to take a Ctrl-C; -1 when no pipe can be made.
  int take() {
    if (read_fd_ < 0) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
    g_signals.interrupt_fd = write_fd_;
    handle(SIGINT, note_interrupt, SA_RESTART);
    return read_fd_;
  }
  // Ctrl-C ends the program again; one pressed meanwhile is forgotten.
  void give_back() {
    if (read_fd_ < 0) return;
    handle(SIGINT, restore_and_die, SA_RESETHAND);
    g_signals.interrupt_fd = -1;
    unsigned char bytes[64];
    while (::read(read_fd_, bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Stops the program as Ctrl-Z does by default; returns when the shell continues it.
void stop_here() {
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);
  handle(SIGTSTP, note_signal, SA_RESTART);
}

// The terminal has gone away: the program ends as it does on a hang-up.
[[noreturn]] void end_as_hang_up() {
  std::raise(SIGHUP);
  std::_Exit(128 + SIGHUP);  // only if a hang-up could not end it
}

}  // namespace

struct Terminal::State {
  SignalPipe signals;
  InterruptPipe interrupts;
  SCREEN* screen = nullptr;
  KeyParser parser;
  std::deque<InputEvent> events;
  ScreenBuffer* console_buffer = nullptr;  // the console's buffer: its window is this terminal's
  const ScreenBuffer* shown = nullptr;     // the buffer last shown, for redraws
  Position cursor_on_screen{};

  // Smaller than a whole screen: the screens wait, and keys typed meanwhile are dropped.
  bool too_small() const { return LINES < kWindowRows || COLS < kWindowColumns; }
  // Renders the buffer's window; `fit` first fits the window to the terminal's height, which
  // brings the cursor's row into view.
  void draw(bool fit);
  void draw_buffer(const ScreenBuffer& buffer);
  void draw_size_notice();
  void prepare_emergency_sequence(int last_used_row);
  // Waits for bytes from the terminal or a noted signal and turns them into events.
  void wait_for_input();
  void read_keys();
  void take(const std::vector<InputEvent>& arrived);
  void act_on_signals();
  void give_back();
  void take_back(bool after_suspend);
  void redraw_all(bool fit);
};

void Terminal::State::draw(bool fit) {
  if (shown == nullptr) return;
  // While the window is too small the buffer's window keeps its height and place, so the screen
  // comes back as it stood once the window is large enough.
  if (too_small()) {
    draw_size_notice();
    return;
  }
  if (fit && shown == console_buffer) console_buffer->fit_window(LINES);
  draw_buffer(*shown);
}

void Terminal::State::draw_buffer(const ScreenBuffer& buffer) {
  const int height = LINES;
  const int width = COLS < kColumns ? COLS : kColumns;
  const int top = buffer.window_top();
  int last_used_row = 0;
  for (int r = 0; r < height; ++r) {
    const int row = top + r;
    for (int column = 0; column < width; ++column) {
      const std::uint8_t byte = buffer.at(column, row);
      if (byte != kBlank) last_used_row = r;
      wchar_t glyph[2] = {static_cast<wchar_t>(cp437_glyph(byte)), L'\0'};
      cchar_t cell;
      setcchar(&cell, glyph, A_NORMAL, 0, nullptr);
      mvadd_wch(r, column, &cell);
    }
  }
  const int cursor_row = buffer.cursor().row - top;
  const int cursor_column = buffer.cursor().column < width ? buffer.cursor().column : width - 1;
  cursor_on_screen = {cursor_column, cursor_row};
  const bool cursor_in_view = cursor_row >= 0 && cursor_row < height;
  if (cursor_in_view && cursor_row > last_used_row) last_used_row = cursor_row;
  curs_set(cursor_in_view ? 1 : 0);
  if (cursor_in_view) move(cursor_row, cursor_column);
  refresh();
  prepare_emergency_sequence(last_used_row);
}

// One line, from the top left corner (wrapped where the window is narrower), and no cursor.
void Terminal::State::draw_size_notice() {
  const std::wstring notice = L"Gemmora needs a window of " + std::to_wstring(kWindowColumns) +
                              L" \u00D7 " + std::to_wstring(kWindowRows) + L"; this one is " +
                              std::to_wstring(COLS) + L" \u00D7 " + std::to_wstring(LINES);
  erase();
  mvaddwstr(0, 0, notice.c_str());
  curs_set(0);
  refresh();
  const int width = COLS > 0 ? COLS : 1;
  prepare_emergency_sequence((static_cast<int>(notice.size()) - 1) / width);
}

// The shell's fresh line after a signal or a suspend: column 0 of the row below everything
// shown.
void Terminal::State::prepare_emergency_sequence(int last_used_row) {
  const int target_row = last_used_row + 1 < LINES ? last_used_row + 1 : LINES - 1;
  std::string sequence = std::string(kMouseOff) + kCursorVisible;
  if (present(keypad_local)) sequence += keypad_local;
  sequence += "\033[" + std::to_string(target_row + 1) + ";1H";
  if (target_row == last_used_row) sequence += "\r\n";
  g_signals.active = 0;
  const std::size_t length = std::min(sequence.size(), sizeof g_signals.sequence);
  std::memcpy(g_signals.sequence, sequence.data(), length);
  g_signals.length = length;
  g_signals.active = 1;
}

void Terminal::State::wait_for_input() {
  const auto hint = parser.wait_hint(monotonic_ms());
  pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.read_fd(), POLLIN, 0}};
  if (::poll(ready, 2, hint ? *hint : -1) < 0) {
    if (errno != EINTR) end_as_hang_up();
    return;
  }
  // Bytes that arrived together with a resize were typed before it: they are taken or dropped by
  // the size the window had then.
  if (ready[0].revents != 0) {
    read_keys();
  } else {
    take(parser.poll(monotonic_ms()));
  }
  if (ready[1].revents & POLLIN) act_on_signals();
}

void Terminal::State::read_keys() {
  std::uint8_t bytes[256];
  const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) end_as_hang_up();  // end of input or a read error: no one can type any more
  const std::int64_t now = monotonic_ms();
  for (ssize_t i = 0; i < got; ++i) take(parser.feed(bytes[i], now));
}

// Keys and wheel turns that arrive while the window is too small are dropped, not kept for later:
// no screen was there to see them. Ctrl-C is no key here: it interrupts.
void Terminal::State::take(const std::vector<InputEvent>& arrived) {
  if (too_small()) return;
  events.insert(events.end(), arrived.begin(), arrived.end());
}

void Terminal::State::act_on_signals() {
  bool suspended = false;
  bool continued = false;
  bool resized = false;
  while (const int signal_number = signals.next()) {
    if (signal_number == SIGTSTP) {
      give_back();
      stop_here();
      suspended = true;
    }
    continued = continued || signal_number == SIGTSTP || signal_number == SIGCONT;
    resized = resized || signal_number == SIGWINCH;
  }
  if (continued) take_back(suspended);
  if (continued || resized) redraw_all(resized);
}

// Suspending leaves the terminal as the end of the program does: mouse reporting off, the
// cursor shown, the shell's modes; the cursor waits on a fresh line below the screen, where
// the shell's job message goes.
void Terminal::State::give_back() {
  write_all(g_signals.sequence, g_signals.length);
  reset_shell_mode();
}

// Takes the terminal again as the start does. The shell may have changed its modes while the
// program was suspended: those are the ones to give back from now on.
void Terminal::State::take_back(bool after_suspend) {
  if (after_suspend) {
    def_shell_mode();
    g_signals.active = 0;
    ::tcgetattr(STDIN_FILENO, &g_signals.modes);
    g_signals.active = 1;
  }
  reset_prog_mode();
  write_all(kMouseOn, sizeof kMouseOn - 1);
  // The cursor was shown while the shell had the terminal: make the library's idea of it match.
  curs_set(1);
  curs_set(0);
}

// Draws every cell of the window again, whatever the terminal shows now. A window whose size
// changed (also while the program was suspended, which no resize signal tells) is fitted anew.
void Terminal::State::redraw_all(bool fit) {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    fit = fit || size.ws_row != LINES || size.ws_col != COLS;
    resizeterm(size.ws_row, size.ws_col);
  }
  clearok(curscr, TRUE);
  if (shown == nullptr) {
    refresh();
    return;
  }
  draw(fit);
}

Terminal::Terminal(Token) : state_(std::make_unique<State>()) {}

std::optional<std::string> Terminal::refusal() {
  const char* name = std::getenv("TERM");
  const std::string prefix =
      std::string("cannot use this terminal (TERM=") + (name != nullptr ? name : "") + "): ";
  if (name == nullptr) return prefix + "TERM is not set";
  if (*name == '\0') return prefix + "TERM is empty";
  if (const auto missing = missing_capability(name)) return prefix + *missing;
  return std::nullopt;
}

std::unique_ptr<Terminal> Terminal::open() {
  // The description was looked at by refusal() before anything else started; newterm() loads
  // it for good.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return nullptr;
  if (::tcgetattr(STDIN_FILENO, &g_signals.modes) != 0) return nullptr;
  install_fatal_signal_handlers();
  use_utf8_locale();

  auto terminal = std::make_unique<Terminal>(Token{});
  State& state = *terminal->state_;
  if (!state.signals.valid()) return nullptr;
  // The library leaves Ctrl-Z, continuing and resizing alone: their handlers are set already.
  state.screen = newterm(nullptr, stdout, stdin);
  if (state.screen == nullptr) return nullptr;
  if (!present(cursor_address) || !(present(clear_screen) || present(clr_eos))) return nullptr;
  // A console program draws on the terminal's own screen: leave the alternate screen that
  // the terminal description switched to. The library is never asked to switch again: it is
  // not suspended through endwin() before the program ends.
  emit(exit_ca_mode);
  enter_ca_mode = nullptr;
  exit_ca_mode = nullptr;
  cbreak();  // Ctrl-C still interrupts, Ctrl-Z still suspends
  noecho();
  nonl();                 // Enter arrives as 13
  keypad(stdscr, FALSE);  // the key table decodes every sequence itself
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  typeahead(-1);  // keys are read here, not by the library: it must not wait for them
  curs_set(1);
  clearok(stdscr, TRUE);
  putp(kMouseOn);
  std::fflush(stdout);
  state.prepare_emergency_sequence(0);
  return terminal;
}

Terminal::~Terminal() {
  g_signals.active = 0;
  if (state_->screen == nullptr) return;  // never taken over
  putp(kMouseOff);
  endwin();
  // The last screen stays, with the cursor where the program left it.
  const Position at = state_->cursor_on_screen;
  emit(tparm(cursor_address, at.row, at.column));
  std::fflush(stdout);
  delscreen(state_->screen);
}

void Terminal::attach(ScreenBuffer* buffer) {
  state_->console_buffer = buffer;
  if (buffer == nullptr) {
    state_->shown = nullptr;
  } else if (!state_->too_small()) {
    buffer->fit_window(LINES);
  }
}

void Terminal::show(const ScreenBuffer& buffer) {
  state_->shown = &buffer;
  state_->draw(true);
}

void Terminal::bell() {
  beep();
}

int Terminal::take_interrupts(bool on) {
  if (!on) {
    state_->interrupts.give_back();
    return -1;
  }
  return state_->interrupts.take();
}

KeyPress Terminal::next_key() {
  State& state = *state_;
  for (;;) {
    // Keys typed before the window became too small wait until it is large enough again.
    while (!state.too_small() && !state.events.empty()) {
      const InputEvent event = state.events.front();
      state.events.pop_front();
      if (event.kind == InputEvent::Kind::key) return event.key;
      if (state.console_buffer != nullptr) {
        state.console_buffer->scroll_window(event.kind == InputEvent::Kind::wheel_up ? -3 : 3);
        state.draw(false);
      }
    }
    state.wait_for_input();
  }
}

}  // namespace gemmora::console
