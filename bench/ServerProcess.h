// The built OrvalisServidor as a process of its own, in a folder of its own (its configuration
// file sits beside the executable), so that its memory can be read apart from the client's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bench/Databases.h"
#include "tests/support/TestDatabase.h"

namespace bench {

// Resident memory of a process, in bytes: now and at its peak (VmRSS, VmHWM).
struct ProcessMemory {
  int64_t rss = 0;
  int64_t peak = 0;
};
ProcessMemory MemoryOf(pid_t pid);

class ServerProcess {
 public:
  // Copies the executable into a new folder with a ServerConfig.ini naming db, starts it on a
  // free port (its web face on `web_port`, none when 0) and waits until it accepts connections;
  // throws when it does not within 30 s.
  ServerProcess(const std::string& executable, const DatabaseFile& db, uint16_t web_port = 0);
  ~ServerProcess();  // SIGTERM, then waits for the process to end
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  ProcessMemory Memory() const { return MemoryOf(pid_); }

 private:
  testing_support::TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace bench
