#include "app/commands/tag_barcodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace gemmora::commands {

namespace {

constexpr long kPixelsPerModule = 2;
constexpr long kMostRowsPerRowOfTags = 16;
// How far from a whole pixel or row a barcode may fall and still share an image: far below what
// rounding a page's millimetres leaves, far above what would show.
constexpr double kOnTheGrid = 1e-6;

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// `distance` in whole steps, or nothing when it falls between two.
std::optional<long> whole_steps(double distance, double step) {
  const double steps = distance / step;
  const double whole = std::round(steps);
  if (std::abs(steps - whole) > kOnTheGrid) return std::nullopt;
  return static_cast<long>(whole);
}

// The bit of a pixel in its 32-bit word of an A1 image: cairo packs the first pixel in the word's
// lowest bit on a little-endian machine, in its highest on a big-endian one.
constexpr std::uint32_t pixel_bit(long in_word) {
  return std::endian::native == std::endian::little ? std::uint32_t{1} << in_word
                                                    : std::uint32_t{0x80000000u} >> in_word;
}

}  // namespace

void PageBarcodes::add(const BarcodeBox& box, std::span<const std::uint8_t> modules) {
  placed_.push_back({box, modules_.size(), modules.size(), false});
  modules_.insert(modules_.end(), modules.begin(), modules.end());
}

void PageBarcodes::draw(cairo_t* context) {
  for (Placed& first : placed_) {
    if (first.drawn) continue;
    first.drawn = true;
    std::vector<InImage> group{{&first, 0, 0}};
    const double pixel = first.box.module / kPixelsPerModule;
    for (Placed& other : placed_) {
      if (other.drawn || other.box.module != first.box.module ||
          other.box.height != first.box.height) {
        continue;
      }
      const auto column = whole_steps(other.box.left - first.box.left, pixel);
      const auto row = whole_steps(other.box.top - first.box.top, layout_.down);
      if (!column || !row) continue;
      other.drawn = true;
      group.push_back({&other, *column, *row});
    }
    draw_image(context, group);
  }
  placed_.clear();
  modules_.clear();
}

// The image's rows for one row of tags, and how many of them the bars take: rows of one height,
// a whole number of them from one row of tags to the next, the bars as tall as whole rows allow
// within their box (within a few hundredths of it on every layout). A page of one row of tags
// needs no rows between: its one row is the bars' height.
PageBarcodes::Rows PageBarcodes::rows_for(double height, bool one_row_of_tags) const {
  if (one_row_of_tags) return {1, 1, height};
  Rows best{1, 0, layout_.down};
  for (long per_row = 1; per_row <= kMostRowsPerRowOfTags; ++per_row) {
    const double pixel = layout_.down / static_cast<double>(per_row);
    const auto bars = static_cast<long>(std::floor(height / pixel + kOnTheGrid));
    if (bars * best.per_row_of_tags > best.bars * per_row) best = {per_row, bars, pixel};
  }
  return best;
}

void PageBarcodes::draw_image(cairo_t* context, std::vector<InImage>& group) const {
  long left = 0;
  long right = 0;
  long top = 0;
  long bottom = 0;
  for (const InImage& barcode : group) {
    left = std::min(left, barcode.column);
    right = std::max(right,
                     barcode.column + kPixelsPerModule * static_cast<long>(barcode.placed->count));
    top = std::min(top, barcode.row);
    bottom = std::max(bottom, barcode.row + 1);
  }
  const BarcodeBox& origin = group.front().placed->box;
  const Rows rows = rows_for(origin.height, bottom - top == 1);
  const long width = right - left;
  // A mask of one bit a pixel, set where a bar is: black is painted through it, nothing else.
  const std::unique_ptr<cairo_surface_t, SurfaceRelease> image(
      cairo_image_surface_create(CAIRO_FORMAT_A1, static_cast<int>(width),
                                 static_cast<int>((bottom - top) * rows.per_row_of_tags)));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    cairo_set_source_surface(context, image.get(), 0, 0);  // the context takes on its error
    return;
  }
  cairo_surface_flush(image.get());
  unsigned char* const pixels = cairo_image_surface_get_data(image.get());
  const auto stride = static_cast<long>(cairo_image_surface_get_stride(image.get()));
  for (const InImage& barcode : group) {
    const long first_row = (barcode.row - top) * rows.per_row_of_tags;
    for (long row = first_row; row < first_row + rows.bars; ++row) {
      auto* const words = reinterpret_cast<std::uint32_t*>(pixels + row * stride);
      const long first = barcode.column - left;
      for (std::size_t i = 0; i < barcode.placed->count; ++i) {
        if (modules_[barcode.placed->first + i] == 0) continue;
        for (long x = first + kPixelsPerModule * static_cast<long>(i);
             x < first + kPixelsPerModule * static_cast<long>(i + 1); ++x) {
          words[x / 32] |= pixel_bit(x % 32);
        }
      }
    }
  }
  cairo_surface_mark_dirty(image.get());
  const double pixel = origin.module / kPixelsPerModule;
  cairo_save(context);
  cairo_translate(context, origin.left + static_cast<double>(left) * pixel,
                  origin.top + static_cast<double>(top) * layout_.down);
  cairo_scale(context, pixel, rows.height);
  cairo_set_source_rgb(context, 0, 0, 0);
  cairo_pattern_t* const mask = cairo_pattern_create_for_surface(image.get());
  cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
  cairo_mask(context, mask);
  cairo_pattern_destroy(mask);
  cairo_restore(context);
}

}  // namespace gemmora::commands
