// One backup generation: the engine's backup of the configured database written under a
// temporary name, proven by a restore into a scratch database whose tables are counted, then
// renamed to its dated name; only then are generations beyond Keep removed, oldest first. A
// backup that fails leaves every earlier generation in place and no file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/backup/Backup.Config.h"

namespace backup {

struct BackupResult {
  bool ok = false;
  std::string file;  // the generation's full path (empty when it failed)
  uintmax_t bytes = 0;
  double seconds = 0;                                   // writing and proving it
  std::vector<std::pair<std::string, int64_t>> tables;  // rows per user table, by name
  std::string error;                                    // why it failed
};

// The database as the server's connections reach it.
struct DatabaseTarget {
  std::string database;  // the attach string of "DataBase"
  std::string user;
  std::string password;
};

// Reads section CONFIGURACAO of the configuration file.
DatabaseTarget ConfiguredDatabase();

// Makes, proves and rotates one generation; never throws. Writes the outcome to the log: one
// line naming file, size, duration and rows per table, or an "Erro: " line with the cause.
// Not to be run twice at once on the same folder.
BackupResult RunBackup(const BackupConfig& config, const DatabaseTarget& db);

// Restores `backup_file` into a new database in a temporary folder on the embedded engine,
// counts the rows of every user table and removes the scratch copy. Throws on failure.
std::vector<std::pair<std::string, int64_t>> VerifyBackup(const std::string& backup_file);

// The generations in `folder`, oldest first.
std::vector<std::string> Generations(const std::string& folder);

}  // namespace backup
