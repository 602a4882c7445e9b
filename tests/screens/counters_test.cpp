// Two counters at one stock in a database, each a program on a scripted console with a
// connection of its own. The other counter's work happens at a fixed point of this counter's
// script, while this counter's screen waits for a key: between what a screen showed and the
// change it makes of it. This counter's screen then tells, in its own words, and nothing of its
// change is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/password_dialogue.h"
#include "stock/password_store.h"
#include "support/screen_test.h"
#include "support/stock_fixture.h"

namespace gemmora::testing {
namespace {

const std::vector<Item> kStock = {
    {6, "Chain", "Silver", 1, 9, 18, 5},
    {7, "Ring", "Gold", 2, 4, 22, 1},
    {8, "Stud", "Gold", 3, 1, 18, 2},
};

class TwoCounters : public ::testing::Test {
 public:
  // The other counter's edit of code 7, typed on its own edit screen.
  void other_edits_seven() {
    other.keys.line("7").line("Theirs").line("Gold").line("2").line("4").line("22");
    other.keys.press('n').press(13);
    ASSERT_EQ(other.run(edititem), Screen::main_menu);
    ASSERT_EQ(other.row(14), std::string(15, ' ') + "The record is modified") << other.dump();
  }
  void other_removes_seven() {
    other.keys.line("7").press('y').press('n');
    ASSERT_EQ(other.run(deleteitem), Screen::main_menu);
    ASSERT_EQ(other.row(10), std::string(10, ' ') + "The record is sucessfully deleted")
        << other.dump();
  }

 protected:
  ScreenTest here{Engine::database};
  ScreenTest other{SameStockAs{here}};

  TwoCounters() { here.put_items(kStock); }

  std::vector<std::string> names_in_stock() const {
    std::vector<std::string> names;
    for (const stock::staff& r : decode_records(here.stock_bytes())) {
      names.emplace_back(stock::field_text(r.name));
    }
    return names;
  }
};

TEST_F(TwoCounters, ACodeTheOtherCounterSavedSinceItWasLookedUpIsRefusedAtTheSave) {
  here.keys.line("1").line("9").line("Anklet").line("Gold").line("1").line("2");
  here.keys.then([&] {
    other.keys.line("2").line("9").line("Hoop").line("Silver").line("5").line("6").line("18");
    other.keys.press('n');
    ASSERT_EQ(other.run(additem), Screen::main_menu);
    ASSERT_EQ(other.at(21, 14, 31), "The record is sucessfully saved") << other.dump();
  });
  here.keys.line("22").press('x');
  EXPECT_EQ(here.run(additem), Screen::main_menu) << "any key under the message leads back";
  EXPECT_EQ(here.at(21, 13, 28), "The Item Code already exists") << here.dump();
  EXPECT_EQ(here.keys.bells(), 2);
  EXPECT_EQ(here.row(14), "") << "no success, and no failure text beside the refusal";
  EXPECT_EQ(here.row(15), "");
  EXPECT_EQ(names_in_stock(), (std::vector<std::string>{"Chain", "Ring", "Stud", "Hoop"}));
}

// What the other counter does to code 7 while this one's screen shows it.
struct Meanwhile {
  const char* name;
  void (TwoCounters::*work)();
  std::vector<std::string> left;  // the names in the stock afterwards
};

const Meanwhile kMeanwhile[] = {
    {"Edited", &TwoCounters::other_edits_seven, {"Chain", "Theirs", "Stud"}},
    {"Removed", &TwoCounters::other_removes_seven, {"Chain", "Stud"}},
};

void PrintTo(const Meanwhile& meanwhile, std::ostream* out) {
  *out << meanwhile.name;
}

class ChangedByTheOtherCounter : public TwoCounters,
                                 public ::testing::WithParamInterface<Meanwhile> {
 protected:
  void other_counter_works() { (this->*GetParam().work)(); }
};

INSTANTIATE_TEST_SUITE_P(Other, ChangedByTheOtherCounter, ::testing::ValuesIn(kMeanwhile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChangedByTheOtherCounter, AnEditOfTheRecordShownIsRefusedAndNothingIsWritten) {
  here.keys.line("7").line("Bangle").line("Platinum").line("9").line("9");
  here.keys.then([&] { other_counter_works(); });
  here.keys.line("9").press('n').press(13);
  EXPECT_EQ(here.run(edititem), Screen::main_menu);
  const std::string indent(15, ' ');
  EXPECT_EQ(here.row(7), indent + "The Item is availble") << here.dump();
  EXPECT_EQ(here.row(14),
            indent + "The record could not be modified: another counter changed it meanwhile")
      << here.dump();
  EXPECT_EQ(here.keys.bells(), 1);
  EXPECT_EQ(here.row(16), indent + "Modify another Record?(Y/N)");
  EXPECT_EQ(names_in_stock(), GetParam().left);
}

TEST_P(ChangedByTheOtherCounter, ARemovalOfTheRecordShownIsRefusedAndNothingIsRemoved) {
  here.keys.line("7");
  here.keys.then([&] { other_counter_works(); });
  here.keys.press('y').press('n');
  EXPECT_EQ(here.run(deleteitem), Screen::main_menu);
  const std::string indent(10, ' ');
  EXPECT_EQ(here.row(8), indent + "Item's name is Ring") << here.dump();
  EXPECT_EQ(here.row(10),
            indent + "The record could not be deleted: another counter changed it meanwhile")
      << here.dump();
  EXPECT_EQ(here.keys.bells(), 1);
  EXPECT_EQ(here.row(12), std::string(8, ' ') + "Delete another record?(Y/N)");
  EXPECT_EQ(names_in_stock(), GetParam().left);
}

// A search by name shows its hits one by one, a key between them: every hit is as the stock
// stood when the search began, whatever the other counter changes while the first one is shown.
TEST_F(TwoCounters, ASearchByNameShowsOneStateThroughAllItsHits) {
  here.put_items({{9, "Ring", "Silver", 5, 5, 14, 1}, {10, "Ring", "Pt", 6, 6, 24, 1}});
  here.keys.press('2').line("Ring");
  here.keys.then([&] {
    other.keys.line("10").press('y').press('n');
    ASSERT_EQ(other.run(deleteitem), Screen::main_menu);
    other.keys.line("9").line("Hoop").line("Tin").line("1").line("1").line("1").press('n');
    other.keys.press(13);
    ASSERT_EQ(other.run(edititem), Screen::main_menu);
  });
  here.keys.press(' ').press(' ').press(' ');
  EXPECT_EQ(here.run(searchitem), std::nullopt) << "waits at the question";
  const std::string indent(20, ' ');
  EXPECT_EQ(here.row(8), indent + "Item Code:7") << here.dump();
  EXPECT_EQ(here.row(14), indent + "Item Code:9") << "the second hit, before its edit";
  EXPECT_EQ(here.row(16), indent + "Name:Ring");
  EXPECT_EQ(here.row(17), indent + "Material:Silver");
  EXPECT_EQ(here.row(20), indent + "Item Code:10") << "the third hit, before its removal";
  EXPECT_EQ(here.row(23), indent + "Material:Pt");
  EXPECT_EQ(here.row(29), indent + "Try another search?(Y/N)");
  EXPECT_EQ(names_in_stock(), (std::vector<std::string>{"Chain", "Ring", "Stud", "Hoop"}));
}

// The login password is the shop's, changed at one counter while another waits.
class PasswordAtTwoCounters : public TwoCounters {
 protected:
  PasswordAtTwoCounters() {
    EXPECT_TRUE(store_login_password(here.login(), "Old1", std::nullopt).ok());
  }
  void other_sets(const char* password) {
    const stock::IoStatus set =
        store_login_password(other.login(), password, other.login().read().current_hash());
    ASSERT_TRUE(set.ok()) << set.describe();
  }
};

TEST_F(PasswordAtTwoCounters, ALoginTakesThePasswordAsItIsSetAtThatLogin) {
  here.keys.type("Wrong\r").press(' ');
  EXPECT_EQ(here.run(Password), Screen::login) << here.dump();
  here.keys.then([&] { other_sets("New2"); });
  here.keys.type("Old1\r").press(' ');
  EXPECT_EQ(here.run(Password), Screen::login) << here.dump();
  EXPECT_EQ(here.at(11, 10, 18), "Incorrect Password") << here.dump();
  here.keys.type("New2\r").press(' ');
  EXPECT_EQ(here.run(Password), Screen::main_menu) << here.dump();
  EXPECT_EQ(here.at(16, 9, 18), "Password matched!!");
}

// Two changes over the same password, or two first settings: the second is refused and says so,
// and the first one stands.
struct Concurrent {
  const char* name;
  bool over_the_old_one;  // a change of the set password, or a first setting
  const char* told;
};

const Concurrent kConcurrent[] = {
    {"Changes", true,
     "The login password could not be saved: the login password was changed meanwhile, at "
     "another counter; nothing was changed"},
    {"FirstSettings", false,
     "The login password could not be saved: a login password was set meanwhile, at another "
     "counter; nothing was changed"},
};

void PrintTo(const Concurrent& c, std::ostream* out) {
  *out << c.name;
}

class TwoPasswordSettings : public PasswordAtTwoCounters,
                            public ::testing::WithParamInterface<Concurrent> {};

INSTANTIATE_TEST_SUITE_P(AtOnce, TwoPasswordSettings, ::testing::ValuesIn(kConcurrent),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TwoPasswordSettings, TheSecondIsRefusedAndTheFirstStands) {
  std::optional<std::string> verified = here.login().read().current_hash();
  if (GetParam().over_the_old_one) {
    here.keys.type("Old1\r");
  } else {
    here.database().sql->query("DELETE FROM gemmora.login");
    verified.reset();
  }
  here.keys.type("Mine3\r").then([&] { other_sets("Theirs4"); }).type("Mine3\r");
  const SettingResult result = password_dialogue(here.con, here.login(), verified);
  EXPECT_EQ(result.outcome, SettingOutcome::write_failed);
  EXPECT_EQ(result.message, GetParam().told);
  const auto hash = here.login().read().current_hash();
  ASSERT_TRUE(hash);
  EXPECT_TRUE(password_matches("Theirs4", *hash));
}

}  // namespace
}  // namespace gemmora::testing
