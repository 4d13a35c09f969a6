#pragma once

#include <string>
#include <vector>

namespace process {

struct RunResult {
  int exit_code = -1;  // -1 when it did not end normally (a signal)
  std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with standard input empty, waits for it and collects its output.
// A program that crashes takes only itself down. Throws std::runtime_error when it cannot start.
RunResult Run(const std::vector<std::string>& argv);

}  // namespace process
