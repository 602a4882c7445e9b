/*
 * Drives a detached tmux pane by running one command line per action through popen and reading
 * back what it prints. The methods reach the pane through tmux(), which names this session's own
 * socket; that name is the object's only state, while screen, cursor and shell live in the tmux
 * server. Reads take a fresh capture on each call, so two in a row may see different screens. The
 * waits repeat such reads until a match or a deadline, so a test waits for its text before it
 * checks single cells.
 */
#include "terminal/tmux_session.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gemmora::testing {

namespace {

// Splits UTF-8 text into characters, one per terminal cell.
std::vector<std::string> cells_of(const std::string& text) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xE2, which starts the three bytes of "▓", is below 0xF0 and
    // gives 3. The text must be valid UTF-8, as the bytes that follow are not checked.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    cells.push_back(text.substr(i, length));
    i += length;
  }
  return cells;
}

// Tells apart the sessions of one process; the process id in the socket name tells apart test
// processes running at once.
std::atomic<int> sessions_started{0};

}  // namespace

// Blocks until the command closes its output. The exit status is dropped, so a command that fails
// silently looks like one that printed nothing.
std::string shell(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string output;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    output.append(chunk.data(), got);
  ::pclose(pipe);
  return output;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, \' added and
  // the quoting reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TmuxSession::TmuxSession(const std::filesystem::path& folder, int width, int height)
    : socket_("gemmora-test-" + std::to_string(::getpid()) + "-" +
              std::to_string(sessions_started++)) {
  // A plain shell with a short prompt, in a UTF-8 locale, with no user configuration.
  tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " -c " + quoted(folder.string()) +
       " 'env -i PATH=/usr/bin:/bin HOME=/tmp LANG=C.UTF-8 TERM=screen PS1=\"$ \" sh'");
  // The status line takes up a row, so it goes first and the size is then set again for the pane
  // to have its full height.
  tmux("set-option -g status off");
  tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
  // Errors of tmux itself are discarded, so a start that failed shows up here, as a prompt that
  // never came.
  if (!wait_for_text("$")) throw std::runtime_error("the shell did not start in tmux");
}

TmuxSession::~TmuxSession() {
  tmux("kill-server");
}

// The arguments pass through a shell, so callers quote their own values. A failed command gives an
// empty string.
std::string TmuxSession::tmux(const std::string& arguments) const {
  return shell("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

// With -l the word Enter is typed as five letters; press() sends it as a key.
void TmuxSession::type(const std::string& text) {
  tmux("send-keys -l " + quoted(text));
}

// Left unquoted so that names separated by spaces arrive as separate keys.
void TmuxSession::press(const std::string& key_names) {
  tmux("send-keys " + key_names);
}

std::vector<std::string> TmuxSession::screen() const {
  std::vector<std::string> rows;
  std::istringstream lines(tmux("capture-pane -p"));
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

// A row outside the capture reads as blanks, and so do cells past a row's end, so waiting for
// blanks also succeeds on an empty row. The column must not be negative.
std::string TmuxSession::at(int column, int row, int length) const {
  const auto rows = screen();
  std::vector<std::string> cells = row >= 0 && row < static_cast<int>(rows.size())
                                       ? cells_of(rows[row])
                                       : std::vector<std::string>{};
  std::string out;
  for (int c = column; c < column + length; ++c) {
    out += c < static_cast<int>(cells.size()) ? cells[c] : " ";
  }
  return out;
}

std::string TmuxSession::row(int row) const {
  const auto rows = screen();
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  std::string text = rows[row];
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::pair<int, int> TmuxSession::cursor() const {
  std::istringstream in(tmux("display-message -p '#{cursor_x} #{cursor_y}'"));
  // Stays -1 when tmux prints nothing, a place no cell has.
  int x = -1;
  int y = -1;
  in >> x >> y;
  return {x, y};
}

bool TmuxSession::wait_for(const std::string& text, int column, int row,
                           std::chrono::milliseconds timeout) const {
  // Counted in cells, not bytes: "▓▓" is six bytes but two cells.
  const auto length = static_cast<int>(cells_of(text).size());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (at(column, row, length) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool TmuxSession::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pane is looked at before the clock, so a timeout of 0 still checks once. Text that runs
  // over a row's end is not found, as the capture has a newline there.
  do {
    if (tmux("capture-pane -p").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The pane's own process is the shell, so the program is the shell's first direct child. stoi
// ignores the newline after the number, but throws if tmux printed no number at all.
int TmuxSession::program_pid() const {
  const std::string shell_pid = tmux("display-message -p '#{pane_pid}'");
  const std::string child =
      shell("pgrep -P " + std::to_string(std::stoi(shell_pid)) + " | head -n 1");
  return child.empty() ? 0 : std::stoi(child);
}

// A program that has not started yet also counts as gone, so wait for something it shows before
// calling this.
bool TmuxSession::wait_for_program_exit(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (program_pid() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Rows are numbered from 0, as at() and cursor() count them.
std::string TmuxSession::dump() const {
  std::string out;
  int r = 0;
  for (const auto& line : screen()) out += std::to_string(r++) + "|" + line + "\n";
  const auto [x, y] = cursor();
  return out + "cursor (" + std::to_string(x) + "," + std::to_string(y) + ")\n";
}

}  // namespace gemmora::testing
