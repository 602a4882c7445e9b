// A PDF of tags read back as a shop's own tools read it: poppler's pdfinfo for its pages and
// their size, pdftotext for its text, and each tag's place on each page rasterised by pdftoppm
// and decoded by zbar's zbarimg, as a scanner reads the printed tag.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/tag_layouts.h"

namespace gemmora::testing {

struct PdfPages {
  int pages = 0;
  double width_mm = 0;  // of the first page
  double height_mm = 0;
};
PdfPages pdf_pages(const std::filesystem::path& pdf);

// The text pdftotext finds, in UTF-8.
std::string pdf_text(const std::filesystem::path& pdf);

// What zbarimg decodes at each tag's place, page by page and place by place, up to the last
// place that holds a barcode: "<0 codes>" where a place before it holds none, "<2 codes>" where
// one holds more than one. Rendered at `dots_per_inch`, as a printer of that resolution prints.
std::vector<std::string> codes_on_tags(const std::filesystem::path& pdf,
                                       const commands::TagLayout& layout, int dots_per_inch);

}  // namespace gemmora::testing
