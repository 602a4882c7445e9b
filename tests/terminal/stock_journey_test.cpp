// Journeys through the stock screens and the bill in a real terminal, on both engines, checking
// what the screen shows and what lands in the stock: "stf.dat", or the database.
#include <cstring>

#include "stock/categories.h"
#include "stock/staff.h"
#include "support/stock_fixture.h"
#include "terminal/journey.h"

namespace gemmora::testing {
namespace {

// Walks the add, list, search, edit, delete and bill screens as a user would, and compares both
// the screen and the stored records with what was typed. SetUp() logs in, so each test begins at
// the main menu, picks a screen by its number and has to see the menu again before it types the
// next choice. The item's numbers are kept as text because their spelling matters: the program
// reads "010" as octal and "0x1A" as hexadecimal.
struct NewItem {
  int category;
  std::string code, name, material, quantity, weight, karat;
};

class StockJourney : public JourneyOnEachEngine {
 protected:
  // The password has to exist before the login, or the program would ask for a new one instead.
  void SetUp() override {
    set_login_password("pw");
    log_in("pw");
  }

  // Waits for the label before typing, so that the text cannot land in the field before it.
  // Callers must go through the fields in screen order.
  void answer(const std::string& label, int column, int row, const std::string& text) {
    ASSERT_TRUE(term.wait_for(label, column, row)) << term.dump();
    term.type(text);
    term.press("Enter");
  }

  // Expects the add form to be open already: the caller types "1" at the menu for the first item,
  // and passing 'y' as `another` opens the form for the next. With 'n' the program goes back to
  // the menu.
  void add(const NewItem& item, char another) {
    const std::vector<Answer> form =
        add_form(std::to_string(item.category), item.code, item.name, item.material, item.quantity,
                 item.weight, item.karat);
    ASSERT_NO_FATAL_FAILURE(fill_in(term, form));
    ASSERT_TRUE(term.wait_for("The record is sucessfully saved", 21, 14)) << term.dump();
    ASSERT_TRUE(term.wait_for("Save any more?(Y / N):", 21, 15)) << term.dump();
    term.type(std::string(1, another));
  }

  void back_at_the_menu() { ASSERT_TRUE(term.wait_for("MAIN MENU", 32, 3)) << term.dump(); }
};

INSTANTIATE_TEST_SUITE_P(Engines, StockJourney, ::testing::ValuesIn(kEngines), engine_name);

// The record the program composes: the fields typed into what `a` held before.
stock::staff composed(stock::staff before, std::int32_t id, std::string_view name,
                      std::string_view material, std::int32_t quantity, std::int32_t weight,
                      std::int32_t karat, int category) {
  // `before` is a copy, so the caller's record stays unchanged and can still be compared. Bytes
  // that a shorter text does not reach are kept: "Ring" and its NUL cover five bytes of "Necklace"
  // and leave "ace" behind them.
  before.id = id;
  stock::set_field_text(before.name, name);
  stock::set_field_text(before.Material, material);
  before.Quantity = quantity;
  before.weight = weight;
  before.karat = karat;
  before.cat = stock::category_reference(category);
  return before;
}

TEST_P(StockJourney, TwoItemsAddedAreListedAndLandInTheStockByteForByte) {
  term.type("1");
  // Quantity "010" is octal and becomes 8; weight "0x1A" is hexadecimal and becomes 26.
  add({6, "101", "Necklace", "Gold", "010", "0x1A", "22"}, 'y');
  add({1, "7", "Ring", "Silver", "2", "5", "18"}, 'n');
  back_at_the_menu();

  const stock::staff first = composed({}, 101, "Necklace", "Gold", 8, 26, 22, 6);
  // Built on the first record, not on an empty one, because the bytes left over from it are part
  // of what the program stores.
  const stock::staff second = composed(first, 7, "Ring", "Silver", 2, 5, 18, 1);
  // The records stand in the order they were added, so code 101 comes before code 7.
  EXPECT_EQ(stock_bytes(), record_bytes(first) + record_bytes(second));

  term.type("4");
  ASSERT_TRUE(term.wait_for(repeat(kShade, 37) + "Item's List" + repeat(kShade, 37), 1, 1))
      << term.dump();
  EXPECT_EQ(term.at(2, 2, 83),
            " CATEGORY  ITEM CODE  ITEM NAME      MATERIAL    QUANTITY   WEIGHT RANGE  KARAT (K)");
  const std::pair<int, const char*> columns_row4[] = {
      {3, "Jewelry Set"}, {16, "101"}, {24, "Necklace"}, {39, "Gold"},
      {51, "8"},          {62, "26"},  {76, "22"}};
  for (const auto& [column, text] : columns_row4)
    EXPECT_EQ(term.at(column, 4, std::strlen(text)), text);
  EXPECT_EQ(term.at(3, 5, 5), "Rings");
  // The fifth cell must be blank; output that ran on past the NUL could put the "a" of "Necklace"
  // there.
  EXPECT_EQ(term.at(24, 5, 5), "Ring ") << "the stale bytes behind the NUL never show";
  ASSERT_TRUE(term.wait_for("Press ENTER to return to main menu", 15, 20)) << term.dump();
  // The stray "x" must not keep Enter from leading back to the menu.
  term.type("x");
  term.press("Enter");
  back_at_the_menu();
  close_program();
}

TEST_P(StockJourney, SearchEditAndRemoveLeaveTheRightRecords) {
  term.type("1");
  add({1, "1", "Ring", "Gold", "1", "3", "22"}, 'y');
  add({2, "2", "Stud", "Silver", "4", "2", "18"}, 'y');
  add({5, "3", "Chain", "Gold", "1", "9", "24"}, 'n');
  back_at_the_menu();

  term.type("3");
  ASSERT_TRUE(term.wait_for("2. Search By Name", 20, 14)) << term.dump();
  term.type("2");
  answer("Enter Item's Name:", 20, 5, "Stud");
  ASSERT_TRUE(term.wait_for("Item Code:2", 20, 8)) << term.dump();
  EXPECT_EQ(term.at(20, 11, 15), "Material:Silver");
  term.type(" ");
  ASSERT_TRUE(term.wait_for("Try another search?(Y/N)", 20, 17)) << term.dump();
  term.type("n");
  back_at_the_menu();

  term.type("5");
  answer("Enter Item's code to be edited:", 15, 6, "2");
  ASSERT_TRUE(term.wait_for("The Item is availble", 15, 7)) << term.dump();
  answer("Enter new name:", 15, 9, "Hoop");
  answer("Enter new Material:", 15, 10, "Platinum");
  answer("Enter new Quantity:", 15, 11, "6");
  // Read as octal: "012" is stored as 10, which the list below shows.
  answer("Enter new Weight Range:", 15, 12, "012");
  answer("Enter new Karat:", 15, 13, "20");
  ASSERT_TRUE(term.wait_for("The record is modified", 15, 14)) << term.dump();
  ASSERT_TRUE(term.wait_for("Modify another Record?(Y/N)", 15, 16)) << term.dump();
  term.type("n");
  ASSERT_TRUE(term.wait_for("Press ENTER to return to main menu", 15, 20)) << term.dump();
  term.press("Enter");
  back_at_the_menu();

  term.type("2");
  answer("Enter the Item Code to  delete:", 10, 5, "1");
  ASSERT_TRUE(term.wait_for("Item's name is Ring", 10, 8)) << term.dump();
  ASSERT_TRUE(term.wait_for("Do you want to delete it?(Y/N):", 10, 9)) << term.dump();
  term.type("y");
  ASSERT_TRUE(term.wait_for("The record is sucessfully deleted", 10, 10)) << term.dump();
  ASSERT_TRUE(term.wait_for("Delete another record?(Y/N)", 8, 12)) << term.dump();
  term.type("n");
  back_at_the_menu();
  EXPECT_FALSE(std::filesystem::exists(folder / "test.dat"));

  term.type("4");
  ASSERT_TRUE(term.wait_for("Press ENTER to return to main menu", 15, 20)) << term.dump();
  // With code 1 gone the later records move up and keep their order: code 2 is now in row 4 and
  // code 3 in row 5.
  EXPECT_EQ(term.at(16, 4, 1), "2");
  EXPECT_EQ(term.at(24, 4, 4), "Hoop");
  EXPECT_EQ(term.at(39, 4, 8), "Platinum");
  EXPECT_EQ(term.at(62, 4, 2), "10");
  EXPECT_EQ(term.at(16, 5, 1), "3");
  EXPECT_EQ(term.row(6), "") << "only two records are left";
  term.press("Enter");
  back_at_the_menu();

  const std::string bytes = stock_bytes();
  // Has to stop the test on a mismatch, because the memcpy below copies this many bytes into an
  // array of two records.
  ASSERT_EQ(bytes.size(), 2 * stock::kRecordSize);
  stock::staff left[2];
  std::memcpy(left, bytes.data(), bytes.size());
  EXPECT_EQ(left[0].id, 2);
  EXPECT_EQ(stock::field_text(left[0].name), "Hoop");
  EXPECT_EQ(left[0].cat, stock::category_reference(2)) << "the edit keeps the category";
  EXPECT_EQ(left[1].id, 3);
  close_program();
}

// The total is weight times rate plus making charges minus discount: 10 * 50 + 100 - 20 = 580.
TEST_P(StockJourney, TheBillIsWorkedOutAndLeadsBackToTheMenu) {
  term.type("6");
  answer("Enter Customer ID :", 8, 1, "007");
  answer("Enter the Name of the Customer :", 8, 3, "Asha");
  answer("Enter the Weight (In Gram) : ", 8, 5, "10");
  answer("Enter Making Charges : ", 8, 7, "100");
  answer("Enter Current Gold/Silver  rate : ", 8, 9, "50");
  answer("Discount Amount $: ", 8, 11, "20");
  ASSERT_TRUE(term.wait_for(" Press Enter To Display Total Bill of Mr/Mrs :Asha", 8, 13))
      << term.dump();
  term.press("Enter");
  ASSERT_TRUE(term.wait_for("===============Jewelry Bill================", 16, 1)) << term.dump();
  // Each pair is a row and the text expected from column 52 on. The customer ID typed as "007"
  // comes back as 7.
  const std::pair<int, const char*> values[] = {{2, ":7"},  {4, ":Asha"},      {6, ":10"},
                                                {8, ":20"}, {10, ":  580.00"}, {12, ":  580.00"}};
  for (const auto& [row, text] : values) EXPECT_EQ(term.at(52, row, std::strlen(text)), text);
  // No item was added in this test, so a stock file found here could only come from the bill.
  EXPECT_FALSE(std::filesystem::exists(folder / "stf.dat")) << "the bill touches no file";
  EXPECT_EQ(stock_bytes(), "") << "nor the stock";
  term.type("q");
  back_at_the_menu();
  close_program();
}

}  // namespace
}  // namespace gemmora::testing
