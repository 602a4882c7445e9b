#include "console/cp437.h"

#include <array>

namespace gemmora::console {

namespace {

// The glyphs of bytes 0x00..0xFF, sixteen to a line. Byte 0 shows as a blank; 0xFF is the
// no-break space.
constexpr std::u32string_view kGlyphs =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    U"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    U" !\"#$%&'()*+,-./"
    U"0123456789:;<=>?"
    U"@ABCDEFGHIJKLMNO"
    U"PQRSTUVWXYZ[\\]^_"
    U"`abcdefghijklmno"
    U"pqrstuvwxyz{|}~⌂"
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(kGlyphs.size() == 256);

// How many continuation bytes a UTF-8 lead byte announces, and the smallest character that
// needs them (anything smaller is an overlong form, which is no valid character).
struct Utf8Lead {
  int continuation_bytes;
  char32_t smallest;
};

std::optional<Utf8Lead> utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return Utf8Lead{1, 0x80};
  if (lead >= 0xE0 && lead <= 0xEF) return Utf8Lead{2, 0x800};
  if (lead >= 0xF0 && lead <= 0xF4) return Utf8Lead{3, 0x10000};
  return std::nullopt;
}

bool is_unicode_scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// The characters that show nothing themselves but change how the text around them shows: the
// bidirectional controls (U+202E turns the rest of a line around), the zero-width ones, the line
// and paragraph separators, the byte order mark, the invisible operators and the tags (Unicode's
// format characters and separators).
bool is_invisible_format(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// The UTF-8 bytes of every byte's glyph, worked out once; every glyph lies in the Basic
// Multilingual Plane, so three bytes at most.
struct Utf8Glyphs {
  std::array<std::array<char, 3>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};

  Utf8Glyphs() {
    for (std::size_t byte = 0; byte < kGlyphs.size(); ++byte) {
      const char32_t c = kGlyphs[byte];
      auto& out = bytes[byte];
      std::uint8_t n = 0;
      if (c < 0x80) {
        out[n++] = static_cast<char>(c);
      } else if (c < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (c >> 6));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out[n++] = static_cast<char>(0xE0 | (c >> 12));
        out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (c & 0x3F));
      }
      length[byte] = n;
    }
  }
};

// UTF-8 text as code page 437 bytes, each character as `byte_of` gives it or dropped.
std::string to_cp437(std::string_view utf8, std::optional<std::uint8_t> (*byte_of)(char32_t)) {
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto c = decode_utf8(utf8, at);
    if (!c) continue;
    if (const auto byte = byte_of(*c)) out += static_cast<char>(*byte);
  }
  return out;
}

void append_escaped(std::string& out, std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
}

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const auto form = utf8_lead(lead);
  if (!form) return std::nullopt;
  char32_t c = lead & (0x3F >> form->continuation_bytes);
  for (int i = 0; i < form->continuation_bytes; ++i) {
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  if (c < form->smallest || !is_unicode_scalar(c)) return std::nullopt;
  return c;
}

char32_t cp437_glyph(std::uint8_t byte) {
  return kGlyphs[byte];
}

std::optional<std::uint8_t> cp437_byte(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
  for (std::size_t byte = 1; byte < kGlyphs.size(); ++byte) {
    if (kGlyphs[byte] == c) return static_cast<std::uint8_t>(byte);
  }
  return std::nullopt;
}

std::string utf8_to_cp437(std::string_view utf8) {
  return to_cp437(utf8, cp437_byte);
}

void append_cp437_as_utf8(std::string& out, std::string_view cp437) {
  static const Utf8Glyphs glyphs;
  for (const char byte : cp437) {
    const auto b = static_cast<unsigned char>(byte);
    out.append(glyphs.bytes[b].data(), glyphs.length[b]);
  }
}

std::optional<std::uint8_t> shown_cp437_byte(char32_t c) {
  const std::optional<std::uint8_t> byte = cp437_byte(c);
  if (!byte || is_control_byte(*byte)) return std::nullopt;
  return byte;
}

std::string typed_utf8_to_cp437(std::string_view utf8) {
  return to_cp437(utf8, shown_cp437_byte);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const auto c = decode_utf8(text, at);
    const std::string_view bytes = text.substr(from, at - from);
    if (c && !is_control(*c) && !is_invisible_format(*c)) {
      out += bytes;
    } else {
      append_escaped(out, bytes);
    }
  }
  return out;
}

}  // namespace gemmora::console
