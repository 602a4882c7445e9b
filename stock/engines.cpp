#include "stock/engines.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stock/database/module.h"
#include "stock/file/file_engine.h"

namespace gemmora::stock {

namespace {

IoStatus not_installed(const Path& module, const std::string& why) {
  return IoStatus::refused(Reason::not_this_engine, ENOENT,
                           "the database engine is not installed (" + module.string() + ": " + why +
                               "): install the package " + kDatabasePackage);
}

// The folder the running program lies in.
Path program_folder() {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  return Path(target).parent_path();
}

}  // namespace

Path installed_database_module() {
  const Path folder = program_folder();
  const Path beside = folder / GEMMORA_MODULE_FILE;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  return (folder / GEMMORA_MODULE_FROM_PROGRAM / GEMMORA_MODULE_FILE).lexically_normal();
}

IoStatus load_database_module(const Path& module, const database::ModuleTable*& out) {
  // Loaded for the rest of the run: the engine's code must outlive every object it made.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return not_installed(module, why != nullptr && std::strstr(why, "No such file") != nullptr
                                     ? "missing"
                                     : (why != nullptr ? why : "cannot be loaded"));
  }
  void* entry = ::dlsym(handle, kDatabaseModuleEntry);
  if (entry == nullptr) return not_installed(module, "not a Gemmora database module");
  using Entry = const database::ModuleTable* (*)();
  Entry table_of;
  static_assert(sizeof table_of == sizeof entry);
  std::memcpy(&table_of, &entry, sizeof entry);
  const database::ModuleTable* table = table_of();
  if (table == nullptr || table->interface != database::kModuleInterface ||
      std::strcmp(table->version, GEMMORA_VERSION) != 0) {
    return not_installed(module, std::string("of another version than gemmora ") + GEMMORA_VERSION);
  }
  out = table;
  return {};
}

namespace {

IoStatus module_of(const StockPlace& place, const database::ModuleTable*& table) {
  return load_database_module(place.module.empty() ? installed_database_module() : place.module,
                              table);
}

}  // namespace

IoStatus holds_a_password(const StockPlace& place, bool& holds) {
  holds = false;
  if (!place.database) return {};
  const database::ModuleTable* table = nullptr;
  if (IoStatus loaded = module_of(place, table); !loaded.ok()) return loaded;
  holds = table->holds_a_password(*place.database);
  return {};
}

IoStatus open_engine(ShopFiles& files, const StockPlace& place, std::unique_ptr<StockEngine>& out) {
  if (place.database) {
    const database::ModuleTable* table = nullptr;
    if (IoStatus loaded = module_of(place, table); !loaded.ok()) return loaded;
    return table->connect(*place.database, place.waiting, out);
  }
  out = std::make_unique<FileEngine>(files, place.folder);
  return {};
}

}  // namespace gemmora::stock
