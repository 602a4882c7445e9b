/*
 * Reads PDFs back by running command-line tools through the shell: pdfinfo for pages and size,
 * pdftotext for the text, pdftoppm and zbarimg for bar codes. For the codes, each page is rendered
 * to a grey image, cut into one piece for each tag place of the layout, and each piece is decoded
 * alone, so a code is tied to its place on the sheet.
 */
#include "support/pdf_reading.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>

#include "support/temp_dir.h"

namespace gemmora::testing {

namespace {

constexpr double kMillimetresPerPoint = 25.4 / 72.0;

// Keeps blanks and other shell characters in a path from being interpreted; the path must hold no
// single quote itself.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Throws only when popen itself fails. The exit status is dropped, so a missing or failing tool
// shows up just as empty output or, where the command adds 2>&1, as its error text.
std::string output_of(const std::string& command) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    out.append(chunk, got);
  }
  return out;
}

// A page as pdftoppm renders it in grey: one byte a pixel, row after row.
struct Raster {
  int width = 0;
  int height = 0;
  std::string pixels;
};

Raster page_raster(const std::filesystem::path& pdf, int page, int dots_per_inch,
                   const std::filesystem::path& folder) {
  const std::string page_text = std::to_string(page);
  const std::filesystem::path out = folder / "page";
  output_of("pdftoppm -gray -singlefile -r " + std::to_string(dots_per_inch) + " -f " + page_text +
            " -l " + page_text + " " + quoted(pdf) + " " + quoted(out));
  const std::string pgm = read_file(out.string() + ".pgm");
  Raster raster;
  int max = 0;
  int header = 0;
  // The %n is not among the 3 values sscanf counts. It stores how many characters were read up to
  // the last digit of the header.
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &raster.width, &raster.height, &max, &header) !=
      3) {
    throw std::runtime_error("pdftoppm gave no grey page");
  }
  // Exactly one whitespace byte parts the header from the pixels. For "P5", "827 1169" and "255"
  // on three lines, `header` is 15 and the pixels start at 16. Skipping all whitespace instead
  // would eat dark pixels whose value is that of a blank or line break.
  raster.pixels = pgm.substr(static_cast<std::size_t>(header) + 1);
  return raster;
}

// The part of the page at (left, top) of that size in millimetres, as a grey image file.
void write_piece(const Raster& page, double left, double top, double width, double height,
                 int dots_per_inch, const std::filesystem::path& file) {
  // Dots per millimetre: at 300 dots per inch about 11.81, so 10 mm become 118 pixels after the
  // cast cuts the fraction.
  const double dots = dots_per_inch / 25.4;
  const int x = static_cast<int>(left * dots);
  const int y = static_cast<int>(top * dots);
  // A piece that would run over the right or bottom edge is cut there; its left top corner must
  // lie on the page.
  const int w = std::min(static_cast<int>(width * dots), page.width - x);
  const int h = std::min(static_cast<int>(height * dots), page.height - y);
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int row = y; row < y + h; ++row) {
    pgm.append(page.pixels, static_cast<std::size_t>(row) * page.width + x,
               static_cast<std::size_t>(w));
  }
  write_file(file, pgm);
}

// What zbarimg reads in the file, Code 128 alone, one code a line.
std::vector<std::string> decoded(const std::filesystem::path& image) {
  const std::string out =
      output_of("zbarimg -q --raw -Sdisable -Scode128.enable " + quoted(image) + " 2>/dev/null");
  std::vector<std::string> codes;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    // Without a final line break `end` is npos, and substr takes all that is left.
    codes.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return codes;
}

}  // namespace

// A field whose line pdfinfo does not print keeps its default, so an unreadable file raises no
// error here.
PdfPages pdf_pages(const std::filesystem::path& pdf) {
  const std::string info = output_of("pdfinfo " + quoted(pdf) + " 2>&1");
  PdfPages pages;
  std::smatch found;
  if (std::regex_search(info, found, std::regex("Pages: +([0-9]+)"))) {
    pages.pages = std::stoi(found[1]);
  }
  if (std::regex_search(info, found, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts"))) {
    // A page of 595 x 842 points gives about 209.9 x 297.0 mm.
    pages.width_mm = std::stod(found[1]) * kMillimetresPerPoint;
    pages.height_mm = std::stod(found[2]) * kMillimetresPerPoint;
  }
  return pages;
}

std::string pdf_text(const std::filesystem::path& pdf) {
  return output_of("pdftotext -enc UTF-8 " + quoted(pdf) + " - 2>&1");
}

// Gives the codes page by page and, on each page, row by row from the left. Places without a code
// at the very end are dropped, even whole pages of them, while a gap before a later code stays in
// the list.
std::vector<std::string> codes_on_tags(const std::filesystem::path& pdf,
                                       const commands::TagLayout& layout, int dots_per_inch) {
  const TempDir scratch;
  std::vector<std::string> codes;
  const int pages = pdf_pages(pdf).pages;
  for (int page = 1; page <= pages; ++page) {
    const Raster raster = page_raster(pdf, page, dots_per_inch, scratch.path());
    for (int place = 0; place < layout.columns * layout.rows; ++place) {
      // With 3 columns, place 5 is column 2 of row 1, both counted from 0.
      const double left = layout.first_left + (place % layout.columns) * layout.across;
      const double top = layout.first_top + (place / layout.columns) * layout.down;
      const std::filesystem::path piece = scratch / "tag.pgm";
      write_piece(raster, left, top, layout.printed_width, layout.tag_height, dots_per_inch, piece);
      const std::vector<std::string> read = decoded(piece);
      // A place with no code or several still gets an entry, such as "<0 codes>", so that the
      // entries after it keep their positions.
      codes.push_back(read.size() == 1 ? read[0] : "<" + std::to_string(read.size()) + " codes>");
    }
  }
  while (!codes.empty() && codes.back() == "<0 codes>") codes.pop_back();
  return codes;
}

}  // namespace gemmora::testing
