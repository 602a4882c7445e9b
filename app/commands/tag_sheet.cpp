#include "app/commands/tag_sheet.h"

#include <cairo-pdf.h>
#include <zint.h>

#include <algorithm>
#include <cerrno>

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
constexpr double kBarcodeHeightInModules = 40.0;  // any: the bars are stretched to their box

struct ZintRelease {
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using ZintSymbol = std::unique_ptr<zint_symbol, ZintRelease>;

std::string utf8_of(std::string_view cp437) {
  std::string utf8;
  console::append_cp437_as_utf8(utf8, cp437);
  return utf8;
}

stock::IoStatus cairo_failure(cairo_status_t status) {
  return stock::IoStatus::failure(EIO, std::string("cairo: ") + cairo_status_to_string(status));
}

// The code as Code 128, with its quiet zones; nothing when libzint refuses it.
ZintSymbol code128_of(const std::string& code) {
  ZintSymbol symbol(ZBarcode_Create());
  if (!symbol) return nullptr;
  symbol->symbology = BARCODE_CODE128;
  symbol->show_hrt = 0;
  symbol->output_options |= BARCODE_QUIET_ZONES;
  symbol->height = static_cast<float>(kBarcodeHeightInModules);
  const int encoded = ZBarcode_Encode_and_Buffer_Vector(
      symbol.get(), reinterpret_cast<const unsigned char*>(code.data()),
      static_cast<int>(code.size()), 0);
  if (encoded >= ZINT_ERROR || symbol->vector == nullptr) return nullptr;
  return symbol;
}

}  // namespace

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
  cairo_scale(context_.get(), kPointsPerMillimetre, kPointsPerMillimetre);
}

TagSheet::~TagSheet() {
  abandoned_ = true;  // cairo ends what it holds on its way out: none of it is written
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
  draw_line(text.first_line, true, left, first, width, line);
  draw_line(text.material, false, left, first + line, width, line);
  draw_line(text.figures, false, left, first + 2 * line, width, line);
  return status();
}

// libzint's bars, stretched to the box's height and, up to the widest module, to its width.
stock::IoStatus TagSheet::draw_barcode(const std::string& code, double left, double top,
                                       double width, double height) {
  const ZintSymbol symbol = code128_of(code);
  if (!symbol) return stock::IoStatus::failure(EINVAL, "libzint cannot encode " + code);
  const zint_vector& bars = *symbol->vector;
  float module = bars.width;
  for (const zint_vector_rect* bar = bars.rectangles; bar != nullptr; bar = bar->next) {
    module = std::min(module, bar->width);
  }
  const double across = std::min(width / bars.width, kWidestModule / module);
  const double inset = (width - across * bars.width) / 2;
  const double down = height / bars.height;
  cairo_t* cr = context_.get();
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const zint_vector_rect* bar = bars.rectangles; bar != nullptr; bar = bar->next) {
    cairo_rectangle(cr, left + inset + bar->x * across, top + bar->y * down, bar->width * across,
                    bar->height * down);
  }
  cairo_fill(cr);
  return {};
}

// A line of text, as large as its height allows and no wider than the tag.
void TagSheet::draw_line(const std::string& text, bool bold, double left, double top, double width,
                         double height) {
  cairo_t* cr = context_.get();
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  double size = height * kLetterShare;
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  if (extents.x_advance > width) {
    size *= width / extents.x_advance;
    cairo_set_font_size(cr, size);
  }
  cairo_move_to(cr, left, top + height * kBaselineShare);
  cairo_show_text(cr, text.c_str());
}

stock::IoStatus TagSheet::finish() {
  cairo_show_page(context_.get());
  context_.reset();
  cairo_surface_finish(surface_.get());
  return status();
}

}  // namespace gemmora::commands
