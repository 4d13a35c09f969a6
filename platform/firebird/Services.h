// The engine's own backup and restore (what gbak makes), driven through the Firebird services
// API: on the embedded engine in this process, or on a Firebird server. A backup is a consistent
// snapshot of the database taken while others read and write it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace fb {

// Where the service manager runs and who speaks to it.
struct ServiceTarget {
  std::string host;  // empty: the embedded engine in this process; else "host" or "host/port"
  std::string user;
  std::string password;
};

// Splits a Firebird attach string ("path", "host:path", "host/port:path") into the service
// manager that serves it and the database path as that manager sees it. A single letter before
// the colon is a drive, not a host.
ServiceTarget TargetOf(const std::string& attach, std::string& path);

// Receives the backup's bytes in order, as the service manager sends them.
using BackupSink = std::function<void(const unsigned char* data, size_t size)>;

// Takes a backup of `database` (a path as the service manager sees it) and streams it to
// `sink` in this process, so that the file is written here whether the engine is embedded or a
// server elsewhere. Blocks until the service has finished; throws fb::Error with the engine's
// message, or what the sink threw.
void BackupDatabase(const ServiceTarget& target, const std::string& database,
                    const BackupSink& sink);

// Creates `database` from `backup_file`; refuses an existing database. Throws fb::Error.
void RestoreDatabase(const ServiceTarget& target, const std::string& backup_file,
                     const std::string& database);

}  // namespace fb
