// The glyphs of a tag's lines. cairo_scaled_font_text_to_glyphs decodes its UTF-8 and looks each
// character up anew; a tag's texts are code page 437 bytes, whose 256 glyphs are asked of cairo
// once for each face and size and then read from a table. The glyphs stand where cairo's own
// call puts them: each at the pen, which moves on by the glyph's advance.
#pragma once

#include <cairo.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace gemmora::commands {

struct ScaledFontRelease {
  void operator()(cairo_scaled_font_t* font) const { cairo_scaled_font_destroy(font); }
};

// One face at one size, as the context draws it (its CTM and font options).
class SizedGlyphs {
 public:
  SizedGlyphs(cairo_t* context, cairo_font_face_t* face, double size);

  cairo_scaled_font_t* font() const { return font_.get(); }
  double size() const { return size_; }
  // Appends the glyphs of `cp437` from the pen at (x, y); returns where the pen ends.
  double append(std::string_view cp437, double x, double y, std::vector<cairo_glyph_t>& out);

 private:
  struct Glyph {
    unsigned long index = 0;
    double advance = 0;
    bool known = false;
  };
  const Glyph& glyph_of(unsigned char byte);

  std::unique_ptr<cairo_scaled_font_t, ScaledFontRelease> font_;
  double size_;
  std::array<Glyph, 256> glyphs_{};
};

// A face at every size a sheet asks of it: a few, since a line too wide shrinks by whole steps.
class FaceGlyphs {
 public:
  FaceGlyphs(cairo_t* context, cairo_font_face_t* face) : context_(context), face_(face) {}

  SizedGlyphs& at(double size);

 private:
  cairo_t* context_;
  cairo_font_face_t* face_;
  std::vector<std::unique_ptr<SizedGlyphs>> sizes_;
};

}  // namespace gemmora::commands
