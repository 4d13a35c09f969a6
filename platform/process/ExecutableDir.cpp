/*
 * Gives the folder of the running executable, read from /proc/self/exe, unless a folder set by
 * OverrideExecutableDir and kept under a mutex takes its place.
 */
#include "platform/process/ExecutableDir.h"

#include <mutex>
#include <unistd.h>

#include <climits>

namespace process {
namespace {
std::mutex g_mutex;
std::string g_override;
}  // namespace

std::string ExecutableDir() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

void OverrideExecutableDir(const std::string& dir) {
  std::lock_guard lock(g_mutex);
  // An empty dir clears the override, and "/tmp/t" is stored as "/tmp/t/".
  g_override = dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace process
