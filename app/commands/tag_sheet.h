// A PDF of tags drawn by cairo, each with the item code as a Code 128 barcode that libzint
// encodes, and the code, name, material, weight range and karat as text, the texts' characters
// as the screens show them (code page 437). The pages are handed to a writer as cairo makes them.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/tag_drawing.h"
#include "app/commands/tag_layouts.h"
#include "stock/io_status.h"
#include "stock/staff.h"

struct zint_symbol;

namespace gemmora::commands {

// What a tag says, line by line, in UTF-8.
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
  static cairo_status_t write_out(void* sheet, const unsigned char* data, unsigned int length);
  stock::IoStatus status() const;
  bool encode(const std::string& code);
  stock::IoStatus draw_barcode(const std::string& code, double left, double top, double width,
                               double height);
  void draw_lines(const std::vector<std::string_view>& lines, bool bold, double left, double top,
                  double width, double line_height);

  TagLayout layout_;
  Writer writer_;
  stock::IoStatus written_;  // the writer's first failure
  bool abandoned_ = false;
  std::unique_ptr<cairo_surface_t, CairoSurfaceRelease> surface_;
  std::unique_ptr<cairo_t, CairoRelease> context_;
  std::unique_ptr<cairo_font_face_t, CairoFontRelease> regular_;
  std::unique_ptr<cairo_font_face_t, CairoFontRelease> bold_;
  std::unique_ptr<zint_symbol, ZintRelease> barcode_;
  long drawn_ = 0;
};

}  // namespace gemmora::commands
