// Section "BACKUP" of "ServerConfig.ini" beside the executable, read with the same profile rules
// as the other sections: Folder (default "backup/" beside the executable), Time (a daily "HH:MM",
// default "02:00"; empty turns scheduled backups off) and Keep (generations kept, default 7).
#pragma once

#include <optional>
#include <string>

namespace backup {

struct BackupConfig {
  std::string folder;                // absolute
  std::optional<int> daily_minutes;  // minutes after midnight; none: no scheduled backups
  int keep = 7;
  std::string problem;  // a value that could not be read and what was used instead
};

// Reads the file afresh; never fails: a value it cannot read takes its default and is named in
// `problem`.
BackupConfig ReadBackupConfig();

// "HH:MM" (or "H:MM") as minutes after midnight; none for anything else.
std::optional<int> ParseDailyTime(const std::string& text);

}  // namespace backup
