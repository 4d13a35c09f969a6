#pragma once

#include <stdexcept>
#include <string>

namespace datasnap {

// A request whose arguments are wrong (JSON-RPC -32602); the database is not touched.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace datasnap
