#include "app/commands/tag_barcodes.h"

#include <algorithm>
#include <memory>

namespace gemmora::commands {

namespace {

constexpr std::uint32_t kLight = 0xFFFFFFu;
constexpr std::uint32_t kDark = 0x000000u;
constexpr std::size_t kPixelsPerModule = 2;

struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

}  // namespace

void PageBarcodes::add(const BarcodeBox& box, std::span<const std::uint8_t> modules) {
  placed_.push_back({box, modules_.size(), modules.size(), false});
  modules_.insert(modules_.end(), modules.begin(), modules.end());
}

void PageBarcodes::draw(cairo_t* context) {
  for (Placed& first : placed_) {
    if (first.drawn) continue;
    std::vector<const Placed*> group;
    for (Placed& other : placed_) {
      if (other.drawn || other.box.column != first.box.column ||
          other.box.module != first.box.module) {
        continue;
      }
      other.drawn = true;
      group.push_back(&other);
    }
    draw_image(context, group);
  }
  placed_.clear();
  modules_.clear();
}

void PageBarcodes::draw_image(cairo_t* context, const std::vector<const Placed*>& group) const {
  const Placed& widest =
      **std::max_element(group.begin(), group.end(),
                         [](const Placed* a, const Placed* b) { return a->count < b->count; });
  const std::unique_ptr<cairo_surface_t, SurfaceRelease> image(cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(kPixelsPerModule * widest.count), layout_.rows));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
    cairo_set_source_surface(context, image.get(), 0, 0);  // the context takes on its error
    return;
  }
  cairo_surface_flush(image.get());
  unsigned char* const pixels = cairo_image_surface_get_data(image.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image.get()));
  for (int row = 0; row < layout_.rows; ++row) {
    std::fill_n(reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(row) * stride),
                kPixelsPerModule * widest.count, kLight);
  }
  cairo_save(context);
  for (const Placed* placed : group) {
    auto* const row = reinterpret_cast<std::uint32_t*>(
                          pixels + static_cast<std::size_t>(placed->box.row) * stride) +
                      (widest.count - placed->count);
    for (std::size_t i = 0; i < placed->count; ++i) {
      if (modules_[placed->first + i])
        std::fill_n(row + kPixelsPerModule * i, kPixelsPerModule, kDark);
    }
    const BarcodeBox& box = placed->box;
    cairo_rectangle(context, box.left, box.top, box.module * static_cast<double>(placed->count),
                    box.height);
  }
  cairo_surface_mark_dirty(image.get());
  cairo_clip(context);
  // The image's first row stands over the page's first row of tags.
  const double first_row_top = widest.box.top - widest.box.row * layout_.down;
  cairo_translate(context, widest.box.left, first_row_top);
  cairo_scale(context, widest.box.module / kPixelsPerModule, layout_.down);
  cairo_set_source_surface(context, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_NEAREST);
  cairo_paint(context);
  cairo_restore(context);
}

}  // namespace gemmora::commands
