// A real terminal for journeys through the built program: a shell in a detached tmux pane on a
// private server, typed into with send-keys and read back with capture-pane.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace gemmora::testing {

class TmuxSession {
 public:
  // Starts a shell in `folder` on a pane of width x height cells.
  explicit TmuxSession(const std::filesystem::path& folder, int width = 120, int height = 40);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types text literally (no Enter).
  void type(const std::string& text);
  // Presses named keys: "Enter", "Escape", "Up", "F1", "C-c", "BSpace".
  void press(const std::string& key_names);
  // Types a line of text and presses Enter.
  void line(const std::string& text) {
    type(text);
    press("Enter");
  }

  // The pane's rows as UTF-8 text; a cell is one character.
  std::vector<std::string> screen() const;
  // The characters of row `row` from `column`, `length` cells long (blank-padded).
  std::string at(int column, int row, int length) const;
  std::string row(int row) const;
  std::pair<int, int> cursor() const;
  // Waits until `text` stands at (column, row); false after the timeout.
  bool wait_for(const std::string& text, int column, int row,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until `text` shows anywhere in the pane.
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The process id of the program running in the pane's shell, or 0 when there is none.
  int program_pid() const;
  // Waits until the pane's shell runs no program any more; false after the timeout.
  bool wait_for_program_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The whole pane, for a failure message.
  std::string dump() const;

  // Runs a tmux command on this session's server and returns what it printed.
  std::string tmux(const std::string& arguments) const;

 private:
  std::string socket_;
};

// Runs a shell command and returns its standard output.
std::string shell(const std::string& command);
// Quotes text for a shell command line.
std::string quoted(const std::string& text);

}  // namespace gemmora::testing
