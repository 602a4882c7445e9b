#include "app/commands/tag_sheet.h"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <zint.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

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
      code, code + " " + std::string(stock::field_text(record.name)),
      std::string(stock::field_text(record.Material)),
      "Weight range " + std::to_string(record.weight) + ", Karat " + std::to_string(record.karat)};
}

TagSheet::TagSheet(const TagLayout& layout, Writer writer)
    : layout_(layout), writer_(std::move(writer)), barcodes_(layout) {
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
  regular_glyphs_ = std::make_unique<FaceGlyphs>(context_.get(), regular_.get());
  bold_glyphs_ = std::make_unique<FaceGlyphs>(context_.get(), bold_.get());
}

TagSheet::~TagSheet() {
  abandoned_ = true;  // cairo ends what it holds on its way out: none of it is written
  texts_.clear();
  bold_glyphs_.reset();
  regular_glyphs_.reset();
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
  if (drawn_ > 0 && place == 0) {
    draw_page();
    cairo_show_page(context_.get());
  }
  ++drawn_;
  const int column = static_cast<int>(place % layout_.columns);
  const int row = static_cast<int>(place / layout_.columns);
  const double left = layout_.first_left + column * layout_.across + layout_.margin;
  const double top = layout_.first_top + row * layout_.down + layout_.margin;
  const double width = layout_.printed_width - 2 * layout_.margin;
  const double height = layout_.tag_height - 2 * layout_.margin;
  const double barcode_height = height * layout_.barcode_share;
  const TagText text = tag_text(record);
  if (!encode(text.code)) {
    return stock::IoStatus::failure(EINVAL, "libzint cannot encode " + text.code);
  }
  // libzint's bars as it rasters them, one pixel a module, stretched to the box's height and, up
  // to the widest module, to its width.
  const auto modules = static_cast<std::size_t>(barcode_->bitmap_width);
  const double module = std::min(width / static_cast<double>(modules), kWidestModule);
  const double inset = (width - module * static_cast<double>(modules)) / 2;
  modules_.resize(modules);
  for (std::size_t x = 0; x < modules; ++x) {
    modules_[x] = barcode_->bitmap[3 * x] < 128 ? 1 : 0;  // the first row, three bytes a pixel
  }
  barcodes_.add({column, row, left + inset, top, module, barcode_height}, modules_);
  const double line = (height - barcode_height) / 3;
  const double first = top + barcode_height;
  place_lines({text.first_line}, *bold_glyphs_, left, first, width, line);
  place_lines({text.material, text.figures}, *regular_glyphs_, left, first + line, width, line);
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

// Lines of text in one face and one size, as large as their height allows and none wider than
// the tag, set one below the other from `left`. Lines too wide shrink by whole steps: each size
// is a font cairo makes once, and a size of every line's own would have it made again for nearly
// every tag.
void TagSheet::place_lines(const std::vector<std::string_view>& lines, FaceGlyphs& face,
                           double left, double top, double width, double line_height) {
  const double baseline = top + line_height * kBaselineShare;
  const auto set = [&](SizedGlyphs& sized) {
    line_glyphs_.clear();
    double widest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double y = baseline + static_cast<double>(i) * line_height;
      widest = std::max(widest, sized.append(lines[i], left, y, line_glyphs_) - left);
    }
    return widest;
  };
  const double size = line_height * kLetterShare;
  SizedGlyphs* sized = &face.at(size);
  if (const double widest = set(*sized); widest > width) {
    const double steps = std::floor(width / widest * kSizeSteps);
    sized = &face.at(size * std::max(steps, 1.0) / kSizeSteps);
    set(*sized);
  }
  auto run = std::find_if(texts_.begin(), texts_.end(),
                          [&](const TextRun& r) { return r.glyphs == sized; });
  if (run == texts_.end()) run = texts_.insert(texts_.end(), TextRun{sized, {}});
  run->placed.insert(run->placed.end(), line_glyphs_.begin(), line_glyphs_.end());
}

// The page's barcodes, then its texts, each run of one face and size in one call.
void TagSheet::draw_page() {
  cairo_t* cr = context_.get();
  barcodes_.draw(cr);
  for (TextRun& run : texts_) {
    if (run.placed.empty()) continue;
    cairo_set_scaled_font(cr, run.glyphs->font());
    cairo_show_glyphs(cr, run.placed.data(), static_cast<int>(run.placed.size()));
    run.placed.clear();
  }
}

stock::IoStatus TagSheet::finish() {
  draw_page();
  cairo_show_page(context_.get());
  context_.reset();
  cairo_surface_finish(surface_.get());
  return status();
}

}  // namespace gemmora::commands
