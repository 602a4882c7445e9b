// The shell's job control and a terminal that goes away: Ctrl-Z hands the shell its terminal
// as the end of the program does, fg takes it back and redraws the whole window; a program whose
// terminal is gone ends and frees the folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "stock/staff.h"
#include "support/stock_fixture.h"
#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

template <typename Condition>
bool within(std::chrono::milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class JobControl : public Journey {
 protected:
  void SetUp() override { set_password(folder, "pw"); }

  // Ctrl-Z: the shell reports the stopped job on the row below what the program showed, and its
  // terminal is as a shell needs it.
  void suspend(int free_row) {
    term.press("C-z");
    ASSERT_TRUE(term.wait_for_text("Stopped")) << term.dump();
    EXPECT_NE(term.row(free_row).find("Stopped"), std::string::npos)
        << "the job message goes below the screen\n"
        << term.dump();
    expect_shell_terminal();
  }

  // fg: the program takes the terminal back and draws every row of its window again, so what
  // the shell wrote is gone.
  void resume(int free_row) {
    term.line("fg");
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return term.row(free_row).empty(); }))
        << term.dump();
    for (int r = free_row; r < 40; ++r) EXPECT_EQ(term.row(r), "") << "row " << r << term.dump();
    EXPECT_EQ(term.tmux("display-message -p '#{mouse_any_flag} #{alternate_on}'"), "1 0\n")
        << "mouse reporting on again, never the alternate screen";
  }
};

TEST_F(JobControl, CtrlZAtAKeyReadGivesTheTerminalBackAndFgRedrawsTheWholeWindow) {
  start_program();
  ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
  term.type("p");
  ASSERT_TRUE(term.wait_for("*", 16, 6)) << term.dump();
  suspend(7);
  resume(7);
  EXPECT_EQ(term.row(6), " Enter Password:*");
  EXPECT_EQ(term.at(19, 2, 21), repeat(kShade, 6) + " Gemmora " + repeat(kShade, 6));
  EXPECT_EQ(term.cursor(), (std::pair{17, 6}));
  term.line("w");
  ASSERT_TRUE(term.wait_for("Password matched!!", 16, 9)) << "the key typed before counts\n"
                                                          << term.dump();
  term.type(" ");
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
  close_program();
  EXPECT_EQ(term.tmux("display-message -p '#{alternate_on}'"), "0\n");
  EXPECT_EQ(term.row(3), std::string(24, ' ') + "Gemmora") << term.dump();
}

TEST_F(JobControl, CtrlZAtALineReadKeepsTheLineBeingTyped) {
  log_in("pw");
  term.type("6");
  ASSERT_TRUE(term.wait_for("Enter Customer ID :", 8, 1)) << term.dump();
  term.type("12");
  ASSERT_TRUE(term.wait_for("12", 27, 1)) << term.dump();
  suspend(2);
  resume(2);
  EXPECT_EQ(term.row(0), std::string(64, '='));
  EXPECT_EQ(term.row(1), "        Enter Customer ID :12");
  EXPECT_EQ(term.cursor(), (std::pair{29, 1}));
  term.type("3");
  ASSERT_TRUE(term.wait_for("123", 27, 1)) << term.dump();
  term.press("Enter");
  ASSERT_TRUE(term.wait_for("Enter the Name of the Customer :", 8, 3)) << term.dump();
  for (const char* answer : {"Asha", "10", "5", "100", "0"}) term.line(answer);
  ASSERT_TRUE(term.wait_for_text("Press Enter To Display Total Bill")) << term.dump();
  term.type(" ");
  ASSERT_TRUE(term.wait_for_text("Jewelry Bill")) << term.dump();
  term.type(" ");
  ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump();
  close_program();
}

bool folder_lock_is_free(const TempDir& folder) {
  const int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// Whether `text` stands at (column, row) of the named window, within 20 seconds.
bool window_shows(const TmuxSession& term, const std::string& window, const std::string& text,
                  int column, int row) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    std::istringstream lines(term.tmux("capture-pane -p -t " + window));
    std::string line;
    for (int r = 0; r <= row && std::getline(lines, line); ++r) {
    }
    if (line.size() >= static_cast<std::size_t>(column) + text.size() &&
        line.compare(static_cast<std::size_t>(column), text.size(), text) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The program in a session of its own, so no hang-up reaches it when its window is killed: it
// must notice by itself that no one can type any more.
struct GoneCase {
  const char* what;
  bool during_removal;
};

TEST_F(JobControl, AProgramWhoseWindowIsKilledEndsAndFreesTheFolder) {
  // A stock file large enough that a removal is still running when the window goes.
  constexpr int kRecords = 400000;
  const std::string old_file = numbered_records_bytes(kRecords);
  const std::string new_file = old_file.substr(stock::kRecordSize);  // code 1 is the first record
  const GoneCase cases[] = {{"waiting at the login", false}, {"during a removal", true}};
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(folder / "stf.dat", old_file);
    std::filesystem::remove(folder / "status");
    // The waiting shell ignores the hang-up, so that it outlives the window and keeps the status.
    write_file(folder / "alone.sh", "trap '' HUP\nsetsid -w sh -c \"echo \\$\\$ > pid; exec " +
                                        quoted(kProgram) + "\"\necho $? > status\n");
    term.tmux("new-window -d -n alone -c " + quoted(folder.path().string()) + " 'sh alone.sh'");
    ASSERT_TRUE(window_shows(term, "alone", "Enter Password:", 1, 6));
    if (c.during_removal) {
      term.tmux("send-keys -t alone pw Enter");
      ASSERT_TRUE(window_shows(term, "alone", "Password matched!!", 16, 9));
      term.tmux("send-keys -t alone ' ' 2 1 Enter");
      ASSERT_TRUE(window_shows(term, "alone", "Do you want to delete it?(Y/N):", 10, 9));
      term.tmux("send-keys -t alone y");
      ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
        return std::filesystem::exists(folder / "test.dat") ||
               std::filesystem::file_size(folder / "stf.dat") == new_file.size();
      })) << "the removal began";
    }
    const int pid = std::stoi(read_file(folder / "pid"));
    term.tmux("kill-window -t alone");
    const bool ended = within(std::chrono::seconds(5), [pid] { return ::kill(pid, 0) != 0; });
    EXPECT_TRUE(ended) << "it ended";
    if (!ended) ::kill(pid, SIGKILL);  // a program spinning without its terminal
    EXPECT_TRUE(folder_lock_is_free(folder));
    ASSERT_TRUE(
        within(std::chrono::seconds(2), [&] { return !read_file(folder / "status").empty(); }));
    EXPECT_NE(read_file(folder / "status"), "0\n");
    if (c.during_removal) {
      EXPECT_EQ(read_file(folder / "stf.dat"), new_file) << "the removal under way completed";
      EXPECT_FALSE(std::filesystem::exists(folder / "test.dat"));
    }
  }
}

}  // namespace
}  // namespace gemmora::testing
