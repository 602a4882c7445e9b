// The tags' PDF drawing as a module: what the tags command finds when it loads gemmora-tags.so.
#include "app/commands/tag_drawing.h"
#include "app/commands/tag_sheet.h"

namespace gemmora::commands {

namespace {

std::unique_ptr<TagDrawing> begin_sheet(const TagLayout& layout, TagDrawing::Writer writer) {
  return std::make_unique<TagSheet>(layout, std::move(writer));
}

constexpr TagsModuleTable kTable{{kTagsModuleInterface, GEMMORA_VERSION}, begin_sheet};

}  // namespace

}  // namespace gemmora::commands

extern "C" __attribute__((visibility("default"))) const gemmora::commands::TagsModuleTable*
gemmora_tags_module() {
  return &gemmora::commands::kTable;
}
