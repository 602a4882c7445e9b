// Signals while the program waits at a key read, at a line read and during a removal: the
// terminal is given back usable and the stock file stays whole.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "stock/staff.h"
#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

class SignalJourney : public Journey {
 protected:
  void SetUp() override { set_password(folder, "pw"); }

  // Sends the signal to the program in the pane and checks that the shell takes typed text with
  // echo again, with the cursor visible.
  void interrupt_and_check_terminal(int signal_number) {
    const int pid = term.program_pid();
    ASSERT_GT(pid, 0) << term.dump();
    if (signal_number == SIGINT) {
      term.press("C-c");
    } else {
      ::kill(pid, signal_number);
    }
    // Once the program has ended, what is typed must be echoed by the terminal again.
    ASSERT_TRUE(term.wait_for_program_exit()) << term.dump();
    const std::string marker = "back" + std::to_string(signal_number);
    term.line("echo " + marker + "|tr b B");
    ASSERT_TRUE(term.wait_for_text("$ echo " + marker)) << term.dump();
    ASSERT_TRUE(term.wait_for_text("Back" + std::to_string(signal_number))) << term.dump();
    EXPECT_EQ(term.tmux("display-message -p '#{cursor_flag}'"), "1\n");
    term.line("clear");
  }
};

TEST_F(SignalJourney, AtAKeyRead) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    start_program();
    ASSERT_TRUE(term.wait_for("Enter Password:", 1, 6)) << term.dump();
    term.type("abc");
    ASSERT_TRUE(term.wait_for("***", 16, 6)) << term.dump();
    interrupt_and_check_terminal(signal_number);
  }
}

TEST_F(SignalJourney, AtALineRead) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    log_in("pw");
    term.type("6");
    ASSERT_TRUE(term.wait_for("Enter Customer ID :", 8, 1)) << term.dump();
    term.type("12");
    ASSERT_TRUE(term.wait_for("12", 27, 1)) << term.dump();
    interrupt_and_check_terminal(signal_number);
  }
}

// A stock file large enough that a removal is still running when the signal comes.
std::string large_stock(int records) {
  std::string bytes(static_cast<std::size_t>(records) * stock::kRecordSize, '\0');
  for (int i = 0; i < records; ++i) {
    stock::staff record{};
    record.id = i + 1;
    std::memcpy(record.name, "Bangle", 6);
    std::memcpy(bytes.data() + static_cast<std::size_t>(i) * stock::kRecordSize, &record,
                sizeof record);
  }
  return bytes;
}

bool wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

TEST_F(SignalJourney, DuringARemovalOfALargeFile) {
  constexpr int kRecords = 400000;
  const std::string old_file = large_stock(kRecords);
  const std::string new_file = old_file.substr(stock::kRecordSize);  // code 1 is the first record
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    write_file(folder / "stf.dat", old_file);
    log_in("pw");
    term.type("2");
    ASSERT_TRUE(term.wait_for("Enter the Item Code to  delete:", 10, 5)) << term.dump();
    term.line("1");
    ASSERT_TRUE(term.wait_for("Do you want to delete it?(Y/N):", 10, 9, std::chrono::seconds(20)))
        << term.dump();
    term.type("y");
    // The signal comes while the copy is being written, before it can take the file's place.
    ASSERT_TRUE(wait_for_file(folder / "test.dat")) << term.dump();
    interrupt_and_check_terminal(signal_number);
    const std::string after = read_file(folder / "stf.dat");
    EXPECT_TRUE(after == old_file || after == new_file)
        << "the stock file is the old one or the new one, whole; size " << after.size();
    EXPECT_FALSE(std::filesystem::exists(folder / "test.dat")) << "the scratch file outlived it";
  }
}

}  // namespace
}  // namespace gemmora::testing
