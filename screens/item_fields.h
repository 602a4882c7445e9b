// An item's fields as the screens type and show them: the five that the add and the edit screens
// read in turn (name, material, quantity, weight range, karat), and the text of each field that
// the list and the search show.
#pragma once

#include <array>
#include <string>

#include "console/console.h"
#include "stock/field_rules.h"
#include "stock/staff.h"

namespace gemmora {

// A number typed on a line, read with the conversion the field rules give its field.
inline std::int32_t scan_number(console::Console& con, stock::Conversion conversion) {
  return conversion == stock::Conversion::based ? con.scan_integer() : con.scan_decimal();
}

// Reads one typed field into the record: a word for a text field, a figure's conversion for a
// number.
using FieldReader = void (*)(console::Console&, stock::staff&);

template <char (stock::staff::*field)[stock::kTextField]>
void read_word(console::Console& con, stock::staff& r) {
  stock::set_field_text(r.*field, con.scan_word(stock::kMaxText));
}

template <std::int32_t stock::staff::*field>
void read_number(console::Console& con, stock::staff& r) {
  r.*field = scan_number(con, stock::kFigureConversion);
}

// The five fields typed on the add and the edit screens, in the order they are asked for.
inline constexpr std::array<FieldReader, 5> kItemFields{
    read_word<&stock::staff::name>,       read_word<&stock::staff::Material>,
    read_number<&stock::staff::Quantity>, read_number<&stock::staff::weight>,
    read_number<&stock::staff::karat>,
};

// A field of a record as the screens show it.
using FieldText = std::string (*)(const stock::staff&);

namespace item_text {
std::string item_code(const stock::staff& r);
std::string category(const stock::staff& r);
std::string name(const stock::staff& r);
std::string material(const stock::staff& r);
std::string quantity(const stock::staff& r);
std::string weight(const stock::staff& r);
std::string karat(const stock::staff& r);
}  // namespace item_text

}  // namespace gemmora
