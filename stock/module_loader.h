// The program's modules: shared objects of this build that the program loads only when a piece
// of work needs what they link (the database engine and libpq; the tags' PDF and cairo), so that
// no start pays for them. A module lies beside the program (a build) or in `<libdir>/gemmora/`
// of the installation the program belongs to, found from the program's own path; it gives one
// C entry point that returns its table, which begins with the interface number and the version
// it was built for.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "stock/io_status.h"

namespace gemmora::stock {

// Where the program finds the module `file` ("gemmora-pgsql.so").
std::filesystem::path module_path(const char* file);

// The head of every module's table.
struct ModuleHead {
  int interface;        // the table's interface number as the module was built
  const char* version;  // the program's version the module belongs to
};

// What a module is, for what it is called in messages and the package that brings it.
struct ModuleKind {
  const char* what;     // "the database engine"
  const char* entry;    // its C entry point
  int interface;        // the interface number of its table
  const char* package;  // "gemmora-pgsql"
};

// Loads `module` for the rest of the run and calls its entry for its table; refused
// (Reason::not_installed, its words naming the package) when it is missing, is no module of
// ours, or was built for another interface or version.
IoStatus load_module(const std::filesystem::path& module, const ModuleKind& kind,
                     const void*& table);

// The same, for a table type that begins with a ModuleHead.
template <typename Table>
IoStatus load_module_table(const std::filesystem::path& module, const ModuleKind& kind,
                           const Table*& table) {
  const void* found = nullptr;
  const IoStatus loaded = load_module(module, kind, found);
  table = static_cast<const Table*>(found);
  return loaded;
}

}  // namespace gemmora::stock
