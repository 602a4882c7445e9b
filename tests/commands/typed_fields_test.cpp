// import takes a field's text exactly when the add screen takes the same text typed at that
// field's prompt, and then stores the record the screen stores: the same texts typed into the
// screen and put in a CSV file, side by side.
#include <array>

#include "commands/commands_test_support.h"
#include "support/screen_test.h"

namespace gemmora::testing {
namespace {

// The add screen's answers in the order it asks for them, which is also kHeader's order.
enum Field { category, item_code, item_name, material, quantity, weight_range, karat };
constexpr std::size_t kFields = 7;
constexpr std::array<const char*, kFields> kFieldNames{
    "Category", "Item Code", "Item Name", "Material", "Quantity", "Weight Range", "Karat"};
const std::array<std::string, kFields> kGood{"1", "101", "Ring", "Gold", "1", "4", "22"};

// What the screen shows once it has taken a field's answer: the next field's label, or after
// the karat the save.
struct Shown {
  int column;
  int row;
  const char* text;
};
constexpr std::array<Shown, kFields> kShownAfter{{
    {20, 3, "Enter the Information Below"},
    {21, 7, "Item's Name:"},
    {21, 8, "Material:"},
    {21, 9, "Quantity:"},
    {21, 10, "Weight Range:"},
    {21, 11, "Karat:"},
    {21, 14, "The record is sucessfully saved"},
}};

std::array<std::string, kFields> answers_with(Field field, const std::string& text) {
  std::array<std::string, kFields> answers = kGood;
  answers[field] = text;
  return answers;
}

// Types the answers up to the field's at the add screen of a fresh folder: whether it moved on.
bool screen_takes(Field field, const std::string& text) {
  ScreenTest screen;
  const auto answers = answers_with(field, text);
  for (std::size_t i = 0; i <= static_cast<std::size_t>(field); ++i) {
    screen.keys.type(answers[i] + "\r");
  }
  (void)screen.run(additem);
  const Shown& next = kShownAfter[field];
  return screen.at(next.column, next.row, static_cast<int>(std::string_view(next.text).size())) ==
         next.text;
}

// The stock file the add screen of a fresh folder leaves after the whole form.
std::string screen_saves(Field field, const std::string& text) {
  ScreenTest screen;
  for (const std::string& answer : answers_with(field, text)) screen.keys.type(answer + "\r");
  screen.keys.press('n');
  EXPECT_EQ(screen.run(additem), Screen::main_menu) << screen.dump();
  return read_file(screen.stock_path());
}

// The row's fields, the one under test quoted, so that it reaches import as it stands.
std::string csv_row(Field field, const std::string& text) {
  const auto answers = answers_with(field, text);
  std::string row;
  for (std::size_t i = 0; i < kFields; ++i) {
    if (i > 0) row += ',';
    row += i == static_cast<std::size_t>(field) ? "\"" + answers[i] + "\"" : answers[i];
  }
  return row + "\r\n";
}

struct TypedCase {
  Field field;
  std::string text;
};

class TypedFields : public ShopFolder {};

TEST_F(TypedFields, ImportTakesATextExactlyWhenTheAddScreenTakesItAndStoresTheSame) {
  const TypedCase cases[] = {
      // The item code, "%d".
      {item_code, "00000000007"},
      {item_code, "+7"},
      {item_code, "-0"},
      {item_code, "-2147483648"},
      {item_code, "2147483647"},
      {item_code, "2147483648"},
      {item_code, "-2147483649"},
      {item_code, "99999999999999999999"},
      {item_code, "010"},
      {item_code, "0x1F"},
      {item_code, "1e3"},
      {item_code, "+-7"},
      {item_code, "+"},
      {item_code, " 7 "},
      {item_code, "\t8"},
      // Quantity, weight range and karat, "%i".
      {quantity, "007"},
      {quantity, "010"},
      {quantity, "08"},
      {quantity, "0x1F"},
      {quantity, "0X1f"},
      {quantity, "-0x10"},
      {quantity, "0x"},
      {quantity, "00000000007"},
      {weight_range, "-0"},
      {weight_range, "+7"},
      {weight_range, "0x7fffffff"},
      {weight_range, "0x80000000"},
      {weight_range, "-0x80000000"},
      {weight_range, "017777777777"},
      {weight_range, "020000000000"},
      {karat, "2147483648"},
      {karat, "-2147483648"},
      {karat, "9z"},
      {karat, " 22 "},
      // The category menu's number, "%d", 1 to 6.
      {category, "01"},
      {category, "+6"},
      {category, "006"},
      {category, "0"},
      {category, "8"},
      {category, "-1"},
      {category, "0x1"},
      // The name and the material, one word of at most 19 bytes of code page 437.
      {item_name, " Ring "},
      {item_name, "\tRing"},
      {item_name, "ABCDEFGHIJKLMNOPQRS"},
      {item_name, "ABCDEFGHIJKLMNOPQRST"},
      {item_name, "Caf\u00E9"},
      {item_name,
       "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"
       "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9"},
      {material, "\u2593\u00A3"},
      {material, "Gold22K"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE("'" + c.text + "' as the " + kFieldNames[c.field]);
    std::filesystem::remove(stock_path());
    const bool taken = screen_takes(c.field, c.text);
    put("in.csv", kHeader + csv_row(c.field, c.text));
    const CommandRun imported = gemmora({"import", "in.csv"});
    EXPECT_EQ(imported.status == 0, taken) << imported.err;
    if (!taken) {
      EXPECT_FALSE(std::filesystem::exists(stock_path()));
    } else if (imported.status == 0) {
      EXPECT_EQ(stock(), screen_saves(c.field, c.text));
    }
  }
}

}  // namespace
}  // namespace gemmora::testing
