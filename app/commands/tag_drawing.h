// The tags' PDF as the tags command asks for it: a sheet that takes the tags one by one and hands
// the PDF's bytes to a writer. It is drawn in a module of its own, gemmora-tags.so
// (tags_module.cpp over tag_sheet.h), so that cairo, fontconfig and libzint are loaded only for
// tags and no start of the screens pays for them (stock/module_loader.h finds and loads it).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/commands/tag_layouts.h"
#include "stock/io_status.h"
#include "stock/module_loader.h"
#include "stock/staff.h"

namespace gemmora::commands {

class TagDrawing {
 public:
  // Takes the PDF's next bytes; a failure stops the sheet.
  using Writer = std::function<stock::IoStatus(std::string_view bytes)>;

  virtual ~TagDrawing() = default;  // a sheet never finished writes nothing more
  // Draws the next tag, beginning a page where the last one is full.
  virtual stock::IoStatus add(const stock::staff& record) = 0;
  // Ends the last page and the PDF; its last bytes have then gone to the writer.
  virtual stock::IoStatus finish() = 0;
};

// Changes whenever TagDrawing, TagLayout or this table changes.
inline constexpr int kTagsModuleInterface = 1;

struct TagsModuleTable {
  stock::ModuleHead head;
  // A sheet of `layout` whose bytes go to `writer`.
  std::unique_ptr<TagDrawing> (*begin)(const TagLayout& layout, TagDrawing::Writer writer);
};

inline constexpr char kTagsModuleFile[] = "gemmora-tags.so";
inline constexpr stock::ModuleKind kTagsModule{"the tags' PDF drawing", "gemmora_tags_module",
                                               kTagsModuleInterface, "gemmora"};

}  // namespace gemmora::commands

// The module's one entry point.
extern "C" const gemmora::commands::TagsModuleTable* gemmora_tags_module();
