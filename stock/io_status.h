// The one error type of the stock wing: the outcome of a file (or database) operation, success or
// the errno of the call that failed, with the reason in words where the errno's own words would
// mislead or say too little.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace gemmora::stock {

// The refusals a change of a shared stock can meet, which a screen answers in its own words.
enum class Refusal {
  none,
  code_held,          // the item code is in the stock already (another counter saved it)
  changed_meanwhile,  // the record is no longer as it was shown (changed or removed since)
};

class [[nodiscard]] IoStatus {
 public:
  IoStatus() = default;
  static IoStatus failure(int error) { return IoStatus(error, {}); }
  // A failure whose reason is told in `reason` rather than in the errno's words.
  static IoStatus failure(int error, std::string reason) {
    return IoStatus(error, std::move(reason));
  }
  // The failure of the call that just set errno.
  static IoStatus last_error() { return IoStatus(errno, {}); }
  static IoStatus refused(Refusal refusal, int error, std::string reason) {
    IoStatus status(error, std::move(reason));
    status.refusal_ = refusal;
    return status;
  }
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  Refusal refusal() const { return refusal_; }
  // The reason in words, as the screens show it ("No space left on device").
  std::string describe() const;

 private:
  IoStatus(int error, std::string reason) : error_(error), reason_(std::move(reason)) {}
  int error_ = 0;
  std::string reason_;
  Refusal refusal_ = Refusal::none;
};

}  // namespace gemmora::stock
