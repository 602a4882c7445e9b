// A PDF of tags drawn by cairo, each with the item code as a Code 128 barcode that libzint
// encodes, and the code, name, material, weight range and karat as text, the texts' characters
// as the screens show them (code page 437). A page's tags are gathered and drawn when it is full:
// its barcodes from a few masks (tag_barcodes.h), its texts in one call for each face and size,
// as cairo's PDF surface spends most of its time on each call and each image. The pages are
// handed to a writer as cairo makes them.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/tag_barcodes.h"
#include "app/commands/tag_drawing.h"
#include "app/commands/tag_glyphs.h"
#include "app/commands/tag_layouts.h"
#include "stock/io_status.h"
#include "stock/staff.h"

struct zint_symbol;

namespace gemmora::commands {

// What a tag says, line by line, in code page 437 as the record holds it.
struct TagText {
  std::string code;
  std::string first_line;  // the code and the name
  std::string material;
  std::string figures;  // the weight range and the karat
};
TagText tag_text(const stock::staff& record);

struct CairoSurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFontRelease {
  void operator()(cairo_font_face_t* face) const { cairo_font_face_destroy(face); }
};
struct ZintRelease {
  void operator()(zint_symbol* symbol) const;
};
struct CairoRelease {
  void operator()(cairo_t* context) const { cairo_destroy(context); }
};

class TagSheet final : public TagDrawing {
 public:
  TagSheet(const TagLayout& layout, Writer writer);
  ~TagSheet() override;
  TagSheet(const TagSheet&) = delete;
  TagSheet& operator=(const TagSheet&) = delete;

  stock::IoStatus add(const stock::staff& record) override;
  stock::IoStatus finish() override;

 private:
  // The glyphs of one face and size on the page, drawn in one call.
  struct TextRun {
    SizedGlyphs* glyphs;
    std::vector<cairo_glyph_t> placed;
  };

  static cairo_status_t write_out(void* sheet, const unsigned char* data, unsigned int length);
  stock::IoStatus status() const;
  bool encode(const std::string& code);
  void place_lines(const std::vector<std::string_view>& lines, FaceGlyphs& face, double left,
                   double top, double width, double line_height);
  void draw_page();

  TagLayout layout_;
  Writer writer_;
  stock::IoStatus written_;  // the writer's first failure
  bool abandoned_ = false;
  std::unique_ptr<cairo_surface_t, CairoSurfaceRelease> surface_;
  std::unique_ptr<cairo_t, CairoRelease> context_;
  std::unique_ptr<cairo_font_face_t, CairoFontRelease> regular_;
  std::unique_ptr<cairo_font_face_t, CairoFontRelease> bold_;
  std::unique_ptr<FaceGlyphs> regular_glyphs_;
  std::unique_ptr<FaceGlyphs> bold_glyphs_;
  std::unique_ptr<zint_symbol, ZintRelease> barcode_;
  PageBarcodes barcodes_;
  std::vector<TextRun> texts_;
  std::vector<std::uint8_t> modules_;
  std::vector<cairo_glyph_t> line_glyphs_;
  long drawn_ = 0;
};

}  // namespace gemmora::commands
