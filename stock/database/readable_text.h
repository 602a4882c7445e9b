// The readable columns beside a record's bytes: its texts as UTF-8, for psql users and for the
// search by name. Code page 437 gives every byte but NUL a glyph of its own, so the text of a
// field (its bytes before the first NUL) and its UTF-8 form stand for each other one to one.
#pragma once

#include <string>
#include <string_view>

namespace gemmora::stock::database {

// Code page 437 bytes as UTF-8; a NUL byte has no glyph and gives nothing.
std::string cp437_as_utf8(std::string_view bytes);

}  // namespace gemmora::stock::database
