/*
 * Finds a layout in kTagLayouts by its exact, case-sensitive name and joins the names in table
 * order, so a new row shows in both.
 */
#include "app/commands/tag_layouts.h"

namespace gemmora::commands {

std::optional<TagLayout> tag_layout_named(std::string_view name) {
  for (const TagLayout& layout : kTagLayouts) {
    if (layout.name == name) return layout;
  }
  return std::nullopt;
}

std::string tag_layout_names() {
  std::string names;
  for (const TagLayout& layout : kTagLayouts) {
    if (!names.empty()) names += ", ";
    names += layout.name;
  }
  return names;
}

}  // namespace gemmora::commands
