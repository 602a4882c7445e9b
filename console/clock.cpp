// The date-and-time line, from the console's clock in ctime's form.
#include <ctime>

#include "console/console.h"

namespace gemmora::console {

int print_date_and_time(Console& con) {
  const std::time_t now = con.now();
  char text[64];  // ctime's form: 24 characters and a line end
  if (::ctime_r(&now, text) == nullptr) {
    con.printf("Date and time:%s\n", "unknown\n");
    return 0;
  }
  con.printf("Date and time:%s\n", text);
  return 0;
}

}  // namespace gemmora::console
