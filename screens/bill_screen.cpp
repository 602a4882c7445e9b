// The bill calculator: the customer's figures typed one after another, then the bill worked out
// from weight, rate, making charges and discount on a screen of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "screens/program.h"

namespace gemmora {

namespace {

constexpr std::size_t kInputRuleWidth = 64;
constexpr std::size_t kBillRuleWidth = 45;
constexpr std::size_t kNameCapacity = 24;

// The figures of one bill, as typed.
struct BillFigures {
  std::int32_t custid = 0;
  std::string connm;
  std::int32_t wgh = 0;
  std::int32_t chr = 0;
  std::int32_t rte = 0;
  std::int32_t dis = 0;
};

// Rate times weight, plus making charges, less the discount, exactly: in 32-bit arithmetic the
// product wraps past 2^31 to a wrong amount, and held in single precision an amount past 2^24
// becomes a neighbouring one, while a bill must show what the customer owes. Every figure is a
// 32-bit value, so the exact result always fits in 64 bits.
std::int64_t bill_amount(const BillFigures& f) {
  return std::int64_t{f.rte} * f.wgh + f.chr - f.dis;
}

// A whole amount with two decimals, right-aligned in at least 8 characters.
std::string amount_text(std::int64_t amount) {
  constexpr std::size_t kMinWidth = 8;
  std::string text = std::to_string(amount) + ".00";
  if (text.size() < kMinWidth) text.insert(0, kMinWidth - text.size(), ' ');
  return text;
}

std::int32_t ask_decimal(console::Console& con, const char* prompt) {
  con.print(prompt);
  return con.scan_decimal();
}

BillFigures read_figures(console::Console& con) {
  BillFigures f;
  con.puts(std::string(kInputRuleWidth, '='));
  f.custid = ask_decimal(con, "\tEnter Customer ID :");
  con.print("\n");
  con.print("\tEnter the Name of the Customer :");
  f.connm = con.scan_word(kNameCapacity);
  con.print("\n");
  f.wgh = ask_decimal(con, "\tEnter the Weight (In Gram) : ");
  con.print("\n");
  f.chr = ask_decimal(con, "\tEnter Making Charges : ");
  con.print("\n");
  f.rte = ask_decimal(con, "\tEnter Current Gold/Silver  rate : ");
  con.print("\n");
  f.dis = ask_decimal(con, "\tDiscount Amount $: ");
  con.puts(std::string(kInputRuleWidth, '='));
  return f;
}

void show_bill(console::Console& con, const BillFigures& f) {
  const std::string amount = amount_text(bill_amount(f));
  // Each label runs up to and including the colon, where the value follows.
  const std::array<std::pair<std::string_view, std::string>, 6> lines{{
      {"\t\tCustomer IDNO                       :", std::to_string(f.custid)},
      {"\t\tCustomer Name                       :", f.connm},
      {"\t\tTotal Weight                        :", std::to_string(f.wgh)},
      {"\t\tDiscount Amount                     :", std::to_string(f.dis)},
      {"\t\tSurchage Amount                     :", amount},
      {"\t\tNet Amount Paid By the Customer     :", amount},
  }};
  con.puts("\n\t\t===============Jewelry Bill================");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    con.print(lines[i].first);
    con.print(lines[i].second);
    con.print("\n");
    // A blank row between value lines; the closing rule follows the last one directly.
    if (i + 1 < lines.size()) con.print("\n");
  }
  con.puts("\t\t" + std::string(kBillRuleWidth, '='));
}

}  // namespace

Screen calculatebill(Program& program) {
  console::Console& con = program.con;
  con.cls();
  const BillFigures figures = read_figures(con);
  con.print("\t Press Enter To Display Total Bill of Mr/Mrs :");
  con.print(figures.connm);
  con.getch();
  con.cls();
  show_bill(con, figures);
  con.getch();
  return Screen::main_menu;
}

}  // namespace gemmora
