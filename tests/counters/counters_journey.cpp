/*
 * Drives the program against a test database in two ways. A Counter types into a pane and waits
 * for each text at its place on the screen before it types on, so keys do not run ahead of the
 * program; run_on_database runs a single command and returns its result. Both put a name into the
 * connection's application_name, which tells sessions apart on the server. The remaining functions
 * build the form answers, CSV text and item lists that journeys type or compare.
 */
#include "counters/counters_journey.h"

#include "stock/categories.h"

namespace gemmora::testing {

std::vector<Answer> edit_form(const std::string& code, const std::string& name,
                              const std::string& material, const std::string& quantity,
                              const std::string& weight, const std::string& karat) {
  return {
      {"Enter Item's code to be edited:", 15, 6, code}, {"Enter new name:", 15, 9, name},
      {"Enter new Material:", 15, 10, material},        {"Enter new Quantity:", 15, 11, quantity},
      {"Enter new Weight Range:", 15, 12, weight},      {"Enter new Karat:", 15, 13, karat}};
}

// The pane starts in folder_, so folder_ must be declared before pane in the class.
Counter::Counter(const database::TestDatabase& db, std::string name, int width)
    : pane(folder_.path(), width), db_(db), name_(std::move(name)) {}

std::string Counter::program(const std::string& arguments) const {
  // Typed at a shell, so the connection string is quoted: its parts are separated by spaces.
  std::string line =
      quoted(kProgram) + " --database " + quoted(db_.conninfo("application_name=" + name_));
  return arguments.empty() ? line : line + " " + arguments;
}

void Counter::log_in(const std::string& password) {
  pane.line(program());
  expect("Enter Password:", 1, 6);
  pane.line(password);
  expect("Password matched!!", 16, 9);
  pane.type(" ");
  back_at_the_menu();
}

void Counter::answer(const std::vector<Answer>& answers, bool hold_last) {
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Answer& a = answers[i];
    expect(a.label, a.column, a.row);
    pane.type(a.typed);
    // With hold_last the last text is typed but not entered, which leaves the form open at that
    // field.
    if (!hold_last || i + 1 < answers.size()) pane.press("Enter");
  }
}

void Counter::expect(const std::string& text, int column, int row,
                     std::chrono::milliseconds timeout) {
  // A failed ASSERT leaves only this function; the caller goes on with its next line.
  ASSERT_TRUE(pane.wait_for(text, column, row, timeout))
      << name_ << " shows no \"" << text << "\" at (" << column << ", " << row << ")\n"
      << pane.dump();
}

CommandRun run_on_database(const database::TestDatabase& db, const std::filesystem::path& folder,
                           std::vector<std::string> arguments, const std::string& input,
                           const std::string& name) {
  // The option goes in front, before the command's own name.
  arguments.insert(arguments.begin(), {"--database", db.conninfo("application_name=" + name)});
  CommandOptions options;
  options.input = input;
  return run_command(kProgram, folder, arguments, options);
}

std::string csv_of(const std::vector<stock::staff>& records) {
  std::string csv = "Category,Item Code,Item Name,Material,Quantity,Weight Range,Karat\r\n";
  for (const stock::staff& r : records) {
    // Fields are joined without quoting, so the texts must hold no comma, quote or line break.
    csv += std::string(stock::category_name(r.cat)) + "," + std::to_string(r.id) + "," +
           std::string(stock::field_text(r.name)) + "," +
           std::string(stock::field_text(r.Material)) + "," + std::to_string(r.Quantity) + "," +
           std::to_string(r.weight) + "," + std::to_string(r.karat) + "\r\n";
  }
  return csv;
}

std::vector<std::string> items_in(database::SqlSession& sql) {
  std::vector<std::string> items;
  // Ordered by position, so the list shows the stock's order and not the codes'.
  for (const auto& row : sql.query("SELECT code, name FROM gemmora.stock ORDER BY position")) {
    items.push_back(row[0] + " " + row[1]);
  }
  return items;
}

}  // namespace gemmora::testing
