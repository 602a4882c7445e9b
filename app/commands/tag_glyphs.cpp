/*
 * Turns code page 437 text into cairo glyphs placed along a line. FaceGlyphs finds or makes the
 * SizedGlyphs of a size, whose append takes each byte's glyph and advance from a table that
 * glyph_of fills on first use. Making a new size also changes the context's current font.
 */
#include "app/commands/tag_glyphs.h"

#include <string>

#include "console/cp437.h"

namespace gemmora::commands {

SizedGlyphs::SizedGlyphs(cairo_t* context, cairo_font_face_t* face, double size) : size_(size) {
  cairo_set_font_face(context, face);
  cairo_set_font_size(context, size);
  font_.reset(cairo_scaled_font_reference(cairo_get_scaled_font(context)));
}

double SizedGlyphs::append(std::string_view cp437, double x, double y,
                           std::vector<cairo_glyph_t>& out) {
  for (const char byte : cp437) {
    const Glyph& glyph = glyph_of(static_cast<unsigned char>(byte));
    out.push_back({glyph.index, x, y});
    x += glyph.advance;
  }
  return x;
}

const SizedGlyphs::Glyph& SizedGlyphs::glyph_of(unsigned char byte) {
  Glyph& glyph = glyphs_[byte];
  if (glyph.known) return glyph;
  // Set before cairo is asked, so a byte that fails keeps glyph 0 with no advance and is not asked
  // for again.
  glyph.known = true;
  std::string utf8;
  console::append_cp437_as_utf8(utf8, std::string_view(reinterpret_cast<const char*>(&byte), 1));
  cairo_glyph_t* made = nullptr;
  int count = 0;
  const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
      font_.get(), 0, 0, utf8.data(), static_cast<int>(utf8.size()), &made, &count, nullptr,
      nullptr, nullptr);
  // A font in error has made nothing: the glyph stays 0, and cairo_status tells of it.
  if (status == CAIRO_STATUS_SUCCESS && count == 1) {
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font_.get(), made, 1, &extents);
    glyph.index = made[0].index;
    glyph.advance = extents.x_advance;
  }
  cairo_glyph_free(made);
  return glyph;
}

SizedGlyphs& FaceGlyphs::at(double size) {
  for (const auto& sized : sizes_) {
    if (sized->size() == size) return *sized;
  }
  // Held by pointer, so that references handed out earlier stay valid when the vector grows.
  sizes_.push_back(std::make_unique<SizedGlyphs>(context_, face_, size));
  return *sizes_.back();
}

}  // namespace gemmora::commands
