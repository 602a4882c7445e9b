// The remove screen: one item code per cycle; after a "y" the stock file is rebuilt without
// every record of that code.
#include <string>

#include "screens/item_fields.h"
#include "screens/layout.h"
#include "screens/program.h"

namespace gemmora {

namespace {

enum class CycleEnd { another_cycle, main_menu };

constexpr int kColumn = 10;
// The rows of a cycle, top to bottom.
constexpr int kCodePromptRow = 5, kFoundRow = 7, kNameRow = 8, kConfirmRow = 9;
constexpr int kOutcomeRow = 10, kQuestionRow = 11;
// The closing question's own line end puts it on the row below its place: a failure in place of
// the success may take the rows down to that one. Nothing follows the failure of a scan.
constexpr int kRemovalFailureRows = kQuestionRow + 1 - kOutcomeRow;
constexpr int kScanFailureRows = kScreenRows - kOutcomeRow;

// Every record of the code writes its lines into the same rows; true when this scan met the code.
bool scan_for_code(console::Console& con, stock::StockState& st, const stock::OpenStock& file,
                   std::int32_t code) {
  return stock::scan_code(st, file, code, [&con](const stock::staff& a) {
    con.gotoxy(kColumn, kFoundRow);
    con.printf("The Item is available");
    con.gotoxy(kColumn, kNameRow);
    con.print("Item's name is " + std::string(stock::field_text(a.name)));
  });
}

// Pending line input stays: a further number typed on the code's line is the next code. The
// first code of an extended key (0) asks for another code at once. A scan that could not read
// the whole file cannot tell that the code is absent: its failure is shown instead.
CycleEnd report_not_found(console::Console& con, const stock::IoStatus& scanned) {
  con.gotoxy(kColumn, kOutcomeRow);
  if (scanned.ok()) {
    con.printf("No record is found modify the search");
  } else {
    show_failure(con, "The record could not be deleted", scanned, kScanFailureRows);
  }
  return con.getch() == 0 ? CycleEnd::another_cycle : CycleEnd::main_menu;
}

CycleEnd remove_after_confirmation(console::Console& con, stock::StockState& st,
                                   std::int32_t code) {
  if (ask(con, {kColumn, kConfirmRow, "Do you want to delete it?(Y/N):"}) != 'y') {
    return CycleEnd::main_menu;
  }
  const stock::IoStatus removed = stock::removecode(st, code);
  con.gotoxy(kColumn, kOutcomeRow);
  if (removed.ok()) {
    con.printf("The record is sucessfully deleted");
  } else {
    show_failure(con, "The record could not be deleted", removed, kRemovalFailureRows);
  }
  con.discard_pending();
  const bool again = ask(con, {kColumn, kQuestionRow, "\n\tDelete another record?(Y/N)"}) == 'y';
  return again ? CycleEnd::another_cycle : CycleEnd::main_menu;
}

CycleEnd remove_cycle(Program& p) {
  console::Console& con = p.con;
  stock::StockState& st = p.stock;
  con.cls();
  con.gotoxy(kColumn, kCodePromptRow);
  con.printf("Enter the Item Code to  delete:");
  const std::int32_t code = scan_number(con, stock::kItemCodeConversion);
  const stock::OpenStock file(st, stock::OpenMode::update);
  const bool findstaff = scan_for_code(con, st, file, code);
  if (findstaff) return remove_after_confirmation(con, st, code);
  return report_not_found(con, file.scanned());
}

}  // namespace

Screen deleteitem(Program& p) {
  p.con.cls();
  while (remove_cycle(p) == CycleEnd::another_cycle) {
  }
  return Screen::main_menu;
}

}  // namespace gemmora
