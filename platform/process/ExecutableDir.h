#pragma once

#include <string>

namespace process {

// The folder of the running executable, with its trailing separator ("/opt/orvalis/").
std::string ExecutableDir();
// In-process tests point the server's files (configuration, log) at a folder of their own.
void OverrideExecutableDir(const std::string& dir);

}  // namespace process
