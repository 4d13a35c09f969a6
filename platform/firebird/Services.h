// The engine's own backup and restore (what gbak makes), driven through the Firebird services
// API: on the embedded engine in this process, or on a Firebird server. A backup is a consistent
// snapshot of the database taken while others read and write it.
#pragma once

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

// Writes a backup of `database` into `backup_file` (a path as the service manager sees it).
// Blocks until the service has finished; throws fb::Error with the engine's message.
void BackupDatabase(const ServiceTarget& target, const std::string& database,
                    const std::string& backup_file);

// Creates `database` from `backup_file`; refuses an existing database. Throws fb::Error.
void RestoreDatabase(const ServiceTarget& target, const std::string& backup_file,
                     const std::string& database);

}  // namespace fb
