// What export and import take from their command line, and what export never writes over: the
// shop's own files, whatever name reaches them; options it does not know; names shown with their
// invisible characters escaped.
#include <unistd.h>

#include "commands/commands_test_support.h"

namespace gemmora::testing {
namespace {

class ExportTargets : public ShopFolder {
 protected:
  void SetUp() override {
    put("stf.dat", numbered_records_bytes(2));
    ASSERT_EQ(gemmora({"check"}).status, 0);  // the lock's file
    CommandOptions first;
    first.input = "first1\n";
    ASSERT_EQ(gemmora({"--set-password"}, first).status, 0);
    put("stf.dat-journal.not-applied", "set aside");
  }
};

// Every file of the shop that outlives a start, reached through a symbolic link or a hard link of
// another name, is refused by what it is; it keeps its bytes.
TEST_F(ExportTargets, NoShopFileIsWrittenOverWhateverNameReachesIt) {
  for (const char* own : {"stf.dat", "login.hash", "stf.dat-lock", "stf.dat-journal.not-applied"}) {
    const std::string bytes = text_of(own);
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(std::string(own) + (hard ? " by a hard link" : " by a symbolic link"));
      std::error_code ignored;
      std::filesystem::remove(shop / "out.csv", ignored);
      if (hard) {
        std::filesystem::create_hard_link(shop / own, shop / "out.csv");
      } else {
        std::filesystem::create_symlink(own, shop / "out.csv");
      }
      const CommandRun run = gemmora({"export", "out.csv"});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "gemmora: " + std::string(own) +
                             " is the shop's own file; the CSV goes elsewhere\n");
      EXPECT_EQ(text_of(own), bytes);
    }
  }
}

// An option export or import does not know is a usage error, never a file's name; a file whose
// name begins with "-" is given after "--" (or as "./-x").
TEST_F(ExportTargets, OptionsTheyDoNotKnowAreUsageErrors) {
  for (const std::vector<std::string>& line : {std::vector<std::string>{"export", "--dry-run"},
                                               {"export", "-o"},
                                               {"export", "-x", "y"},
                                               {"import", "-x.csv"},
                                               {"import", "--", "a.csv", "b.csv"}}) {
    SCOPED_TRACE(line[1]);
    const CommandRun run = gemmora(line);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("unknown argument"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(shop / "--dry-run"));
  EXPECT_FALSE(std::filesystem::exists(shop / "-o"));
  const CommandRun exported = gemmora({"export", "--", "-x.csv"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  const CommandRun imported = gemmora({"import", "--dry-run", "--", "-x.csv"});
  EXPECT_EQ(imported.status, 1) << "every code is in the stock already: " << imported.err;
  EXPECT_NE(imported.err.find("-x.csv:2:"), std::string::npos) << imported.err;
}

// A name holding a right-to-left override, or another invisible format character, is shown with
// it escaped: the rest of the line stays as it is written.
TEST_F(ExportTargets, InvisibleFormatCharactersInAMessageAreEscaped) {
  put("bad.csv", kHeader + "Rings,x,Ring\u202Egold,Gold,1,2,3\r\n");
  put("shown\u2066name\u200B.csv", "Nothing,at,all\r\n");
  for (const char* file : {"bad.csv", "shown\u2066name\u200B.csv"}) {
    const CommandRun run = gemmora({"import", file});
    EXPECT_EQ(run.status, 1);
    for (const char* invisible : {"\u202E", "\u2066", "\u200B"}) {
      EXPECT_EQ(run.err.find(invisible), std::string::npos) << run.err;
    }
  }
  const CommandRun named = gemmora({"import", "shown\u2066name\u200B.csv"});
  EXPECT_NE(named.err.find("shown\\xe2\\x81\\xa6name\\xe2\\x80\\x8b.csv"), std::string::npos)
      << named.err;
}

}  // namespace
}  // namespace gemmora::testing
