// The stationery that tags are printed on, one row each: a shop's own sheet or roll is one more
// row of kTagLayouts. Every length is in millimetres, measured from the page's top left corner.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace gemmora::commands {

struct TagLayout {
  std::string_view name;  // as --layout names it
  std::string_view what;  // for the help and the refusal of an unknown name
  double page_width;
  double page_height;
  int columns;  // tags on a page, across and down
  int rows;
  double first_left;  // the first tag's top left corner
  double first_top;
  double across;  // from one tag's left edge to the next one's, and from one row's top to the next
  double down;
  double tag_width;
  double tag_height;
  double printed_width;  // the part of the tag that is printed on, from its left edge
  double margin;         // kept blank inside the printed part
  double barcode_share;  // of the printed height, the rest going to the text
};

inline constexpr std::array<TagLayout, 2> kTagLayouts = {{
    // The common sheet of 21 adhesive labels (3 across, 7 down), as Avery L7160 and its peers.
    {"a4-3x7", "A4 sheet of 3 x 7 labels, 63.5 x 38.1 mm", 210.0, 297.0, 3, 7, 7.2, 15.15, 66.0,
     38.1, 63.5, 38.1, 63.5, 3.0, 0.4},
    // A roll of "dumbbell" jewellery tags, one tag a page as label printers take a roll: two
    // wings of 22 mm joined by the strip that goes round the piece; the left wing is printed on.
    {"dumbbell", "roll of dumbbell jewellery tags, 56 x 13 mm, printed on one 22 mm wing", 56.0,
     13.0, 1, 1, 0.0, 0.0, 56.0, 13.0, 56.0, 13.0, 22.0, 0.8, 0.42},
}};

inline constexpr std::string_view kDefaultTagLayout = "a4-3x7";

// The tags of a layout lie side by side, none over the next: a page's barcodes are drawn from one
// mask whose rows divide the distance from one row of tags to the next (tag_barcodes.h).
constexpr bool tags_fit_their_places(const TagLayout& layout) {
  return layout.printed_width <= layout.tag_width && layout.tag_width <= layout.across &&
         layout.tag_height <= layout.down;
}
static_assert(std::all_of(kTagLayouts.begin(), kTagLayouts.end(), tags_fit_their_places));

// The barcodes take at least a sixteenth of the distance between two rows of tags: their image's
// rows divide that distance in at most 16 (tag_barcodes.cpp).
constexpr bool barcodes_fill_a_row_in_16(const TagLayout& layout) {
  return (layout.tag_height - 2 * layout.margin) * layout.barcode_share * 16 >= layout.down;
}
static_assert(std::all_of(kTagLayouts.begin(), kTagLayouts.end(), barcodes_fill_a_row_in_16));

// The layout of that name, or nothing when there is none.
std::optional<TagLayout> tag_layout_named(std::string_view name);
// The layouts' names, for a message: "a4-3x7, dumbbell".
std::string tag_layout_names();

}  // namespace gemmora::commands
