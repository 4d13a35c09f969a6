#pragma once

#include <stdexcept>
#include <string>

namespace fb {

// A failure of the database or of this access layer; what() is the database client's own text
// where the database raised it.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int sqlcode = 0)
      : std::runtime_error(message), sqlcode_(sqlcode) {}
  int sqlcode() const { return sqlcode_; }
  // True when the failure means the attachment is gone (server down, connection lost).
  bool connection_lost = false;

 private:
  int sqlcode_;
};

}  // namespace fb
