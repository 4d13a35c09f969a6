// The silent abort: abandons the current operation without a message of its own. The server's
// code raises it only after it has logged the failure; whoever catches it drops it silently.
#pragma once

#include <exception>

class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};
