/*
 * Turns single fields of a stock record into owned strings, through functions that all fit the
 * FieldText pointer type.
 */
#include "screens/item_fields.h"

#include "stock/categories.h"

namespace gemmora {

namespace item_text {

std::string item_code(const stock::staff& r) {
  return std::to_string(r.id);
}
// `cat` holds the reference that category_reference makes, not the menu number, which goes through
// category_name_of_number instead.
std::string category(const stock::staff& r) {
  return std::string(stock::category_name(r.cat));
}
std::string name(const stock::staff& r) {
  return std::string(stock::field_text(r.name));
}
std::string material(const stock::staff& r) {
  return std::string(stock::field_text(r.Material));
}
std::string quantity(const stock::staff& r) {
  return std::to_string(r.Quantity);
}
std::string weight(const stock::staff& r) {
  return std::to_string(r.weight);
}
// Shown in decimal however it was typed: 010 is stored as 8 and reads "8".
std::string karat(const stock::staff& r) {
  return std::to_string(r.karat);
}

}  // namespace item_text

}  // namespace gemmora
