// The edit screen: one item code per cycle; the first record of that code gets its name,
// material, quantity, weight range and karat typed anew and is written back in place.
#include <array>
#include <string>

#include "screens/item_fields.h"
#include "screens/layout.h"
#include "screens/program.h"

namespace gemmora {

namespace {

constexpr int kColumn = 15;
constexpr int kTitleColumn = 20, kTitleRow = 4;
// The rows of a cycle, top to bottom; the field prompts lie between the not-found row and the
// outcome's.
constexpr int kCodePromptRow = 6, kFoundRow = 7, kFoundCodeRow = 8, kNotFoundRow = 9;
constexpr int kOutcomeRow = 14, kQuestionRow = 16;

// The prompts of the item's five fields, in their order; each is typed right after its prompt.
constexpr std::array<Label, kItemFields.size()> kFieldPrompts{{
    {kColumn, 9, "Enter new name:"},
    {kColumn, 10, "Enter new Material:"},
    {kColumn, 11, "Enter new Quantity:"},
    {kColumn, 12, "Enter new Weight Range:"},
    {kColumn, 13, "Enter new Karat:"},
}};

void draw_title(console::Console& con) {
  con.cls();
  con.gotoxy(kTitleColumn, kTitleRow);
  con.print(titled_bar(" Edit Items Section ", 6));
}

// In place of "The record is modified": the reason the record could not be written, or could not
// be looked for, on the rows down to the question's.
void report_failure(console::Console& con, const stock::IoStatus& why) {
  con.gotoxy(kColumn, kOutcomeRow);
  show_failure(con, "The record could not be modified", why, kQuestionRow - kOutcomeRow);
}

// The record that checkid left in `a` gets its fields typed anew and is written back; the
// message follows the write, so it tells what is on the disk.
void modify_found_record(console::Console& con, stock::StockState& st) {
  con.gotoxy(kColumn, kFoundRow);
  con.printf("The Item is availble");
  con.gotoxy(kColumn, kFoundCodeRow);
  con.printf("The Item's Code:%d", st.a.id);
  for (std::size_t i = 0; i < kItemFields.size(); ++i) {
    draw_label(con, kFieldPrompts[i]);
    kItemFields[i](con, st.a);
  }
  const stock::IoStatus written = stock::rewriteitem(st);
  if (!written.ok()) return report_failure(con, written);
  con.gotoxy(kColumn, kOutcomeRow);
  con.printf("The record is modified");
}

// "No record found" only when the whole file was read: a file that cannot be opened or read
// may hold the code.
void edit_one_code(console::Console& con, stock::StockState& st, std::int32_t code) {
  const stock::OpenStock file(st, stock::OpenMode::update);
  if (!file.is_open()) return report_failure(con, file.opened());
  if (stock::checkid(st, code) == 0) return modify_found_record(con, st);
  if (const stock::IoStatus scanned = file.scanned(); !scanned.ok()) {
    return report_failure(con, scanned);
  }
  con.gotoxy(kColumn, kNotFoundRow);
  con.printf("No record found");
}

// One cycle, from the code prompt to the closing question; true when the user asks for another.
bool edit_cycle(Program& p) {
  console::Console& con = p.con;
  con.cls();
  con.gotoxy(kColumn, kCodePromptRow);
  con.printf("Enter Item's code to be edited:");
  const std::int32_t code = scan_number(con, stock::kItemCodeConversion);
  edit_one_code(con, p.stock, code);
  con.discard_pending();
  return ask(con, {kColumn, kQuestionRow, "Modify another Record?(Y/N)"}) == 'y';
}

}  // namespace

Screen edititem(Program& p) {
  draw_title(p.con);
  while (edit_cycle(p)) {
  }
  return returnfunc(p);
}

}  // namespace gemmora
