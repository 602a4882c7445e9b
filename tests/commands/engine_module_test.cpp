// The database engine is a module of its own, and so is the tags' drawing: the program links none
// of their libraries, serves the stock file without the database's module, and, asked for a
// database where no module is installed, names the package that brings it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/commands_test_support.h"

namespace gemmora::testing {
namespace {

class EngineModule : public ShopFolder {
 protected:
  // The program alone, in a folder of its own: no module beside it, none where it would be
  // installed beside such a folder.
  std::string program_alone() {
    const std::filesystem::path copy = alone / "bin" / "gemmora";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(kProgram, copy);
    return copy.string();
  }

  TempDir alone;
};

// What only a module needs is loaded with the module: no start of the screens pays for it.
TEST_F(EngineModule, TheProgramLinksNoLibraryOnlyAModuleNeeds) {
  const std::string linked = shell_output("ldd '" + kProgram + "'");
  EXPECT_NE(linked.find("libc.so"), std::string::npos) << linked;
  for (const char* library : {"libpq", "libssl", "libcairo", "libzint", "libfontconfig"}) {
    EXPECT_EQ(linked.find(library), std::string::npos) << library << " in\n" << linked;
  }
}

TEST_F(EngineModule, WithoutTheModuleTheStockFileIsServedAndADatabaseNamesThePackage) {
  const std::string program = program_alone();
  put("stf.dat", records_bytes({{7, "Ring", "Gold", 2, 4, 22, 1}}));
  const CommandRun exported = run_command(program, shop.path(), {"export"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, kHeader + "Rings,7,Ring,Gold,2,4,22\r\n");

  CommandOptions from_the_environment;
  from_the_environment.environment = {"GEMMORA_DATABASE=dbname=shop"};
  for (const auto& [how, options] :
       {std::pair{"--database", CommandOptions{}}, {"GEMMORA_DATABASE", from_the_environment}}) {
    SCOPED_TRACE(how);
    const std::vector<std::string> arguments =
        std::string(how) == "--database"
            ? std::vector<std::string>{"--database", "dbname=shop", "check"}
            : std::vector<std::string>{"check"};
    const CommandRun asked = run_command(program, shop.path(), arguments, options);
    EXPECT_EQ(asked.status, 2);
    EXPECT_NE(asked.err.find("the database engine is not installed"), std::string::npos)
        << asked.err;
    EXPECT_NE(asked.err.find("install the package gemmora-pgsql"), std::string::npos) << asked.err;
    EXPECT_EQ(asked.out, "");
  }
  EXPECT_EQ(stock(), records_bytes({{7, "Ring", "Gold", 2, 4, 22, 1}})) << "nothing changed";
}

// A module that is not the program's own (here: any shared library under the module's name) is
// refused as not installed, never called.
TEST_F(EngineModule, AModuleOfAnotherKindIsRefused) {
  const std::string program = program_alone();
  std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", alone / "bin" / kModuleFile);
  const CommandRun asked =
      run_command(program, shop.path(), {"--database", "dbname=shop", "check"});
  EXPECT_EQ(asked.status, 2);
  EXPECT_NE(asked.err.find("not a module of gemmora's"), std::string::npos) << asked.err;
}

}  // namespace
}  // namespace gemmora::testing
