/*
 * Finds a module from the running program's own location and turns it into a checked table
 * pointer. Loading opens the shared object, looks up its entry point, calls it and compares the
 * head of the table it returns. A failure at any of these steps comes back as the same kind of
 * refusal, with the caller's table left null.
 */
#include "stock/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace gemmora::stock {

namespace {

IoStatus not_installed(const std::filesystem::path& module, const ModuleKind& kind,
                       const std::string& why) {
  return IoStatus::refused(Reason::not_installed, ENOENT,
                           std::string(kind.what) + " is not installed (" + module.string() + ": " +
                               why + "): install the package " + kind.package);
}

// The folder the running program lies in.
std::filesystem::path program_folder() {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  // readlink cuts a long path without an error and adds no terminator, so a result that fills all
  // 4096 bytes may be incomplete and counts as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(length));
  return std::filesystem::path(target).parent_path();
}

}  // namespace

std::filesystem::path module_path(const char* file) {
  const std::filesystem::path folder = program_folder();
  const std::filesystem::path beside = folder / file;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  return (folder / GEMMORA_MODULE_FROM_PROGRAM / file).lexically_normal();
}

IoStatus load_module(const std::filesystem::path& module, const ModuleKind& kind,
                     const void*& table) {
  table = nullptr;
  // Loaded for the rest of the run: the module's code must outlive every object it made.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    // Other loader errors, such as a symbol that RTLD_NOW could not resolve, are told in dlerror's
    // own words.
    const bool missing = why == nullptr || std::strstr(why, "No such file") != nullptr;
    return not_installed(module, kind, missing ? "missing" : why);
  }
  void* symbol = ::dlsym(handle, kind.entry);
  if (symbol == nullptr) return not_installed(module, kind, "not a module of gemmora's");
  using Entry = const void* (*)();
  Entry table_of;
  static_assert(sizeof table_of == sizeof symbol);
  // dlsym returns an object pointer; copying its bytes avoids a cast to a function pointer, which
  // C++ supports only conditionally.
  std::memcpy(&table_of, &symbol, sizeof symbol);
  const auto* head = static_cast<const ModuleHead*>(table_of());
  // Both must match: the right interface number from another version is still refused.
  if (head == nullptr || head->interface != kind.interface ||
      std::strcmp(head->version, GEMMORA_VERSION) != 0) {
    return not_installed(module, kind,
                         std::string("of another version than gemmora ") + GEMMORA_VERSION);
  }
  table = head;
  return {};
}

}  // namespace gemmora::stock
