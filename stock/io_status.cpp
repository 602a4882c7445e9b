/*
 * Puts a failure into words: its own reason when given, else the errno's.
 */
#include "stock/io_status.h"

#include <system_error>

namespace gemmora::stock {

std::string IoStatus::describe() const {
  return reason_.empty() ? std::generic_category().message(error_) : reason_;
}

}  // namespace gemmora::stock
