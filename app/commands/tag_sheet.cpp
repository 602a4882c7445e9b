#include "app/commands/tag_sheet.h"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <zint.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "console/cp437.h"

namespace gemmora::commands {

namespace {

constexpr double kPointsPerMillimetre = 72.0 / 25.4;
// Wider bars than these gain a scanner nothing and only spread the code across a large label.
constexpr double kWidestModule = 0.5;
// Of a line's height, what the letters take, and where their baseline stands.
constexpr double kLetterShare = 0.78;
constexpr double kBaselineShare = 0.8;
constexpr char kFont[] = "DejaVu Sans";
constexpr double kSizeSteps = 32;  // a line too wide shrinks by 1/32 of its size at a time

std::string utf8_of(std::string_view cp437) {
  std::string utf8;
  console::append_cp437_as_utf8(utf8, cp437);
  return utf8;
}

stock::IoStatus cairo_failure(cairo_status_t status) {
  return stock::IoStatus::failure(EIO, std::string("cairo: ") + cairo_status_to_string(status));
}

}  // namespace

void ZintRelease::operator()(zint_symbol* symbol) const {
  ZBarcode_Delete(symbol);
}

TagText tag_text(const stock::staff& record) {
  const std::string code = std::to_string(record.id);
  return {
      code, code + " " + utf8_of(stock::field_text(record.name)),
      utf8_of(stock::field_text(record.Material)),
      "Weight range " + std::to_string(record.weight) + ", Karat " + std::to_string(record.karat)};
}

TagSheet::TagSheet(const TagLayout& layout, Writer writer)
    : layout_(layout), writer_(std::move(writer)) {
  surface_.reset(cairo_pdf_surface_create_for_stream(&TagSheet::write_out, this,
                                                     layout.page_width * kPointsPerMillimetre,
                                                     layout.page_height * kPointsPerMillimetre));
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, "Tags");
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Gemmora");
  context_.reset(cairo_create(surface_.get()));
  // One symbol for every tag: a symbol is made of tens of kilobytes, which each tag would
  // otherwise have cleared anew.
  barcode_.reset(ZBarcode_Create());
  if (barcode_) {
    barcode_->symbology = BARCODE_CODE128;
    barcode_->show_hrt = 0;
    barcode_->output_options |= BARCODE_QUIET_ZONES;
    barcode_->height = 1;    // one row: the image is stretched to the bars' height
    barcode_->scale = 0.5f;  // one pixel a module
  }
  regular_.reset(
      cairo_toy_font_face_create(kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL));
  bold_.reset(cairo_toy_font_face_create(kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD));
  // Letters where their font puts them: advances rounded to a device's pixels have no meaning in
  // a PDF, and would make cairo place each glyph on its own.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(context_.get(), options);
  cairo_font_options_destroy(options);
  cairo_scale(context_.get(), kPointsPerMillimetre, kPointsPerMillimetre);
}

TagSheet::~TagSheet() {
  abandoned_ = true;  // cairo ends what it holds on its way out: none of it is written
  bold_.reset();
  regular_.reset();
  context_.reset();
  surface_.reset();
  // cairo's font caches, then fontconfig's, given back: nothing of them outlives the sheet, so
  // that a leak checker sees the program's own memory alone.
  cairo_debug_reset_static_data();
  FcFini();
}

cairo_status_t TagSheet::write_out(void* sheet, const unsigned char* data, unsigned int length) {
  auto& self = *static_cast<TagSheet*>(sheet);
  if (self.abandoned_ || !self.written_.ok()) return CAIRO_STATUS_WRITE_ERROR;
  self.written_ = self.writer_({reinterpret_cast<const char*>(data), length});
  return self.written_.ok() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

stock::IoStatus TagSheet::status() const {
  if (!written_.ok()) return written_;
  if (context_) {
    if (const cairo_status_t drawn = cairo_status(context_.get()); drawn != CAIRO_STATUS_SUCCESS) {
      return cairo_failure(drawn);
    }
  }
  if (const cairo_status_t made = cairo_surface_status(surface_.get());
      made != CAIRO_STATUS_SUCCESS) {
    return cairo_failure(made);
  }
  return {};
}

stock::IoStatus TagSheet::add(const stock::staff& record) {
  const long per_page = static_cast<long>(layout_.columns) * layout_.rows;
  const long place = drawn_ % per_page;
  if (drawn_ > 0 && place == 0) cairo_show_page(context_.get());
  ++drawn_;
  const double left = layout_.first_left +
                      static_cast<double>(place % layout_.columns) * layout_.across +
                      layout_.margin;
  const double top = layout_.first_top +
                     static_cast<double>(place / layout_.columns) * layout_.down + layout_.margin;
  const double width = layout_.printed_width - 2 * layout_.margin;
  const double height = layout_.tag_height - 2 * layout_.margin;
  const double barcode_height = height * layout_.barcode_share;
  const TagText text = tag_text(record);
  if (stock::IoStatus drawn = draw_barcode(text.code, left, top, width, barcode_height);
      !drawn.ok()) {
    return drawn;
  }
  const double line = (height - barcode_height) / 3;
  const double first = top + barcode_height;
  draw_lines({text.first_line}, true, left, first, width, line);
  draw_lines({text.material, text.figures}, false, left, first + line, width, line);
  return status();
}

// The code as Code 128, with its quiet zones, rastered; false when libzint refuses it.
bool TagSheet::encode(const std::string& code) {
  if (!barcode_) return false;
  ZBarcode_Clear(barcode_.get());
  const int encoded = ZBarcode_Encode_and_Buffer(
      barcode_.get(), reinterpret_cast<const unsigned char*>(code.data()),
      static_cast<int>(code.size()), 0);
  return encoded < ZINT_ERROR && barcode_->bitmap != nullptr;
}

// libzint's bars as it rasters them, one pixel a module, stretched to the box's height and, up
// to the widest module, to its width; drawn as one image, not a path of bars, the PDF stays
// small and quick to write.
stock::IoStatus TagSheet::draw_barcode(const std::string& code, double left, double top,
                                       double width, double height) {
  if (!encode(code)) return stock::IoStatus::failure(EINVAL, "libzint cannot encode " + code);
  const zint_symbol* symbol = barcode_.get();
  const int modules = symbol->bitmap_width;
  std::unique_ptr<cairo_surface_t, CairoSurfaceRelease> bars(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, modules, 1));
  cairo_surface_flush(bars.get());
  auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(bars.get()));
  for (int x = 0; x < modules; ++x) {
    // The bitmap's first row, three bytes a pixel: a bar is dark.
    pixels[x] = symbol->bitmap[3 * x] < 128 ? 0x000000u : 0xFFFFFFu;
  }
  cairo_surface_mark_dirty(bars.get());
  const double across = std::min(width / modules, kWidestModule);
  const double inset = (width - across * modules) / 2;
  cairo_t* cr = context_.get();
  cairo_save(cr);
  cairo_translate(cr, left + inset, top);
  cairo_scale(cr, across, height);
  cairo_set_source_surface(cr, bars.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, 0, 0, modules, 1);
  cairo_fill(cr);
  cairo_restore(cr);
  return {};
}

namespace {

struct GlyphRelease {
  void operator()(cairo_glyph_t* glyphs) const { cairo_glyph_free(glyphs); }
};

// The glyphs of lines of text set one below the other, from `left`, at the font's size.
std::vector<cairo_glyph_t> glyphs_of(cairo_scaled_font_t* font,
                                     const std::vector<std::string_view>& lines, double left,
                                     double first_baseline, double line_height, double& widest) {
  std::vector<cairo_glyph_t> all;
  widest = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    cairo_glyph_t* made = nullptr;
    int count = 0;
    cairo_scaled_font_text_to_glyphs(
        font, left, first_baseline + static_cast<double>(i) * line_height, lines[i].data(),
        static_cast<int>(lines[i].size()), &made, &count, nullptr, nullptr, nullptr);
    const std::unique_ptr<cairo_glyph_t, GlyphRelease> held(made);
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font, made, count, &extents);
    widest = std::max(widest, extents.x_advance);
    all.insert(all.end(), made, made + count);
  }
  return all;
}

}  // namespace

// Lines of text in one face and one size, as large as their height allows and none wider than
// the tag, drawn at once. Lines too wide shrink by whole steps: each size is a font cairo makes
// once, and a size of every line's own would have it made again for nearly every tag.
void TagSheet::draw_lines(const std::vector<std::string_view>& lines, bool bold, double left,
                          double top, double width, double line_height) {
  cairo_t* cr = context_.get();
  cairo_set_font_face(cr, bold ? bold_.get() : regular_.get());
  const double size = line_height * kLetterShare;
  cairo_set_font_size(cr, size);
  const double baseline = top + line_height * kBaselineShare;
  double widest = 0;
  std::vector<cairo_glyph_t> glyphs =
      glyphs_of(cairo_get_scaled_font(cr), lines, left, baseline, line_height, widest);
  if (widest > width) {
    const double steps = std::floor(width / widest * kSizeSteps);
    cairo_set_font_size(cr, size * std::max(steps, 1.0) / kSizeSteps);
    glyphs = glyphs_of(cairo_get_scaled_font(cr), lines, left, baseline, line_height, widest);
  }
  cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
}

stock::IoStatus TagSheet::finish() {
  cairo_show_page(context_.get());
  context_.reset();
  cairo_surface_finish(surface_.get());
  return status();
}

}  // namespace gemmora::commands
