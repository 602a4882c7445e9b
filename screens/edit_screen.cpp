// The edit screen: one item code per cycle; the first record of that code gets its name,
// material, quantity, weight range and karat typed anew and is written back in place.
#include <array>
#include <string>

#include "screens/program.h"

namespace gemmora {

namespace {

// A field typed anew, read straight into the current record.
struct EditField {
  int row;
  const char* prompt;
  void (*read)(console::Console&, stock::staff&);
};

constexpr std::array<EditField, 5> kEditFields{{
    {9, "Enter new name:",
     [](console::Console& con, stock::staff& a) {
       stock::set_field_text(a.name, con.scan_word(stock::kMaxText));
     }},
    {10, "Enter new Material:",
     [](console::Console& con, stock::staff& a) {
       stock::set_field_text(a.Material, con.scan_word(stock::kMaxText));
     }},
    {11, "Enter new Quantity:",
     [](console::Console& con, stock::staff& a) { a.Quantity = con.scan_integer(); }},
    {12, "Enter new Weight Range:",
     [](console::Console& con, stock::staff& a) { a.weight = con.scan_integer(); }},
    {13, "Enter new Karat:",
     [](console::Console& con, stock::staff& a) { a.karat = con.scan_integer(); }},
}};

void draw_title(console::Console& con) {
  con.cls();
  con.gotoxy(20, 4);
  con.print(std::string(6, '\xB2') + " Edit Items Section " + std::string(6, '\xB2'));
}

// In place of "The record is modified": the reason the record could not be written, or could not
// be looked for.
void report_failure(console::Console& con, const stock::IoStatus& why) {
  con.gotoxy(15, 14);
  con.print("\aThe record could not be modified: " + why.describe());
}

// The record that checkid left in `a` gets its fields typed anew and is written back; the
// message follows the write, so it tells what is on the disk.
void modify_found_record(console::Console& con, stock::StockState& st) {
  con.gotoxy(15, 7);
  con.printf("The Item is availble");
  con.gotoxy(15, 8);
  con.printf("The Item's Code:%d", st.a.id);
  for (const EditField& field : kEditFields) {
    con.gotoxy(15, field.row);
    con.printf("%s", field.prompt);
    field.read(con, st.a);
  }
  const stock::IoStatus written = stock::rewriteitem(st);
  if (!written.ok()) return report_failure(con, written);
  con.gotoxy(15, 14);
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
  con.gotoxy(15, 9);
  con.printf("No record found");
}

// One cycle, from the code prompt to the closing question; true when the user asks for another.
bool edit_cycle(Program& p) {
  console::Console& con = p.con;
  con.cls();
  con.gotoxy(15, 6);
  con.printf("Enter Item's code to be edited:");
  const std::int32_t code = con.scan_decimal();
  edit_one_code(con, p.stock, code);
  con.gotoxy(15, 16);
  con.printf("Modify another Record?(Y/N)");
  con.discard_pending();
  return con.getch() == 'y';
}

}  // namespace

Screen edititem(Program& p) {
  draw_title(p.con);
  while (edit_cycle(p)) {
  }
  return returnfunc(p);
}

}  // namespace gemmora
