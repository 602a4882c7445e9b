// The names of the shop's files, and the one rule that names the files the program makes beside
// them. Which file is created, trusted and removed by whom is drawn in doc/internals.md.
#pragma once

#include <string>

#include "stock/file/shop_files.h"

namespace gemmora::stock {

inline constexpr char kStockFile[] = "stf.dat";  // the stock
// The stock file as move-in left it, set aside once its records were in the shop's database.
inline constexpr char kMovedInStock[] = "stf.dat.moved-in";
inline constexpr char kScratchFile[] = "test.dat";      // the removal's scratch copy
inline constexpr char kLoginHashFile[] = "login.hash";  // the login password's salted hash
inline constexpr char kJournalSuffix[] = "-journal";    // a journalled change's undo, beside it
inline constexpr char kLockSuffix[] = "-lock";          // what the one-program lock is taken on
// A journal that was found and not applied is kept under its name and this.
inline constexpr char kNotAppliedSuffix[] = ".not-applied";

// The folder a file lies in ("." for a bare name).
Path folder_of(const Path& file);
// The file's name without its folder, for messages.
std::string name_of(const Path& file);

Path journal_of(const Path& file);
Path lock_of(const Path& file);

// The scratch copy of a file replaced whole lies beside it: "test.dat" for the stock file, its
// removal's copy (the name it has always had, whatever the stock file is called where a link
// leads); ".<name>.new" for any other file, then ".<name>.new-2", -3, ... while a name is taken.
Path stock_scratch_of(const Path& stock_file);
// `attempt` counts from 1.
Path scratch_of(const Path& file, int attempt = 1);
// Whether `name`, a name in the file's folder, is one of scratch_of()'s names for it.
bool is_scratch_name_of(const Path& file, const std::string& name);

// Whether `name`, in the folder of a stock file named `stock`, is one the program keeps there:
// the stock file itself, the removal's scratch copy, the login hash, anything named after the
// stock file and a dash (its journal, its lock, what was set aside), the login hash's scratch
// copies. A file written on the user's behalf (an export) never takes such a name.
bool is_kept_beside(const std::string& stock, const std::string& name);

}  // namespace gemmora::stock
