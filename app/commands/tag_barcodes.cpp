#include "app/commands/tag_barcodes.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace gemmora::commands {

namespace {

constexpr std::uint32_t kLight = 0xFFFFFFu;
constexpr std::uint32_t kDark = 0x000000u;
constexpr long kPixelsPerModule = 2;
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
  const long width = right - left;
  const std::unique_ptr<cairo_surface_t, SurfaceRelease> image(cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(bottom - top)));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    cairo_set_source_surface(context, image.get(), 0, 0);  // the context takes on its error
    return;
  }
  cairo_surface_flush(image.get());
  unsigned char* const pixels = cairo_image_surface_get_data(image.get());
  const auto stride = static_cast<long>(cairo_image_surface_get_stride(image.get()));
  const auto row_of = [&](long row) {
    return reinterpret_cast<std::uint32_t*>(pixels + (row - top) * stride);
  };
  const BarcodeBox& origin = group.front().placed->box;
  const double pixel = origin.module / kPixelsPerModule;
  cairo_save(context);
  for (long row = top; row < bottom; ++row) std::fill_n(row_of(row), width, kLight);
  for (const InImage& barcode : group) {
    std::uint32_t* const first = row_of(barcode.row) + (barcode.column - left);
    for (std::size_t i = 0; i < barcode.placed->count; ++i) {
      if (modules_[barcode.placed->first + i] != 0) {
        std::fill_n(first + kPixelsPerModule * static_cast<long>(i), kPixelsPerModule, kDark);
      }
    }
  }
  // A row of pixels stands over its whole row of tags: the bars are cut to their height.
  std::sort(group.begin(), group.end(),
            [](const InImage& a, const InImage& b) { return a.row < b.row; });
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (i > 0 && group[i].row == group[i - 1].row) continue;
    cairo_rectangle(context, origin.left + static_cast<double>(left) * pixel,
                    origin.top + static_cast<double>(group[i].row) * layout_.down,
                    static_cast<double>(width) * pixel, origin.height);
  }
  cairo_clip(context);
  cairo_surface_mark_dirty(image.get());
  cairo_translate(context, origin.left + static_cast<double>(left) * pixel,
                  origin.top + static_cast<double>(top) * layout_.down);
  cairo_scale(context, pixel, layout_.down);
  cairo_set_source_surface(context, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_NEAREST);
  cairo_paint(context);
  cairo_restore(context);
}

}  // namespace gemmora::commands
