// The barcodes of one page of tags, kept as libzint rastered them until the page is drawn. cairo
// writes every image it is given as an object of its own, its pixels analysed and compressed
// apart, which costs many times what drawing it does, and a clip costs it as much again: the
// barcodes of a page whose modules are equally wide, and whose edges fall on one grid of half
// modules, are drawn from one mask of a bit a pixel, two pixels a module (a barcode narrower than
// the widest stands in by whole half modules when centred), black painted through it. Its rows
// are of one height, a whole number of them from one row of tags to the next, the bars taking as
// many as fit in their box and the rest left clear, so that no clip is needed: every bar stands
// where an image of its own would put it, as tall as whole rows allow.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/commands/tag_layouts.h"

namespace gemmora::commands {

// Where a barcode goes: its tag's place on the page, and its box, in millimetres.
struct BarcodeBox {
  int column = 0;
  int row = 0;
  double left = 0;
  double top = 0;
  double module = 0;  // the width of a module
  double height = 0;
};

class PageBarcodes {
 public:
  explicit PageBarcodes(const TagLayout& layout) : layout_(layout) {}

  // A barcode of the page, its modules from left to right, 1 where a bar is dark.
  void add(const BarcodeBox& box, std::span<const std::uint8_t> modules);
  // Draws the page's barcodes and forgets them.
  void draw(cairo_t* context);

 private:
  struct Placed {
    BarcodeBox box;
    std::size_t first = 0;  // its modules in modules_
    std::size_t count = 0;
    bool drawn = false;
  };
  // A barcode in an image: its first pixel and its row, counted from the first barcode's.
  struct InImage {
    const Placed* placed;
    long column;
    long row;
  };
  // An image's rows: so many for each row of tags, the first `bars` of them the bars', each
  // `height` high.
  struct Rows {
    long per_row_of_tags;
    long bars;
    double height;
  };
  Rows rows_for(double height, bool one_row_of_tags) const;
  void draw_image(cairo_t* context, std::vector<InImage>& group) const;

  TagLayout layout_;
  std::vector<Placed> placed_;
  std::vector<std::uint8_t> modules_;
};

}  // namespace gemmora::commands
