/*
 * Reads section "BACKUP" of the configuration into a BackupConfig, never failing: each value that
 * cannot be read keeps its default and is described in `problem`. Number accepts a string only
 * when the whole of it is one decimal int, and ParseDailyTime builds on it to check "H:MM" or
 * "HH:MM".
 */
#include "model/backup/Backup.Config.h"

#include <charconv>
#include <filesystem>

#include "platform/ini/IniFile.h"
#include "platform/process/ExecutableDir.h"

namespace backup {

namespace {
// Rejects empty text, trailing characters, leading spaces or '+', and values out of int range
// (from_chars then reports an error code); a leading '-' parses, so callers must check the range
// themselves.
std::optional<int> Number(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<int> ParseDailyTime(const std::string& text) {
  auto colon = text.find(':');
  // The colon must be at index 1 or 2 with exactly two characters after it: "7:05" (colon 1, size
  // 4) gives 425, while "123:00" and "7:5" are rejected.
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() - colon != 3)
    return std::nullopt;
  auto hours = Number(text.substr(0, colon));
  auto minutes = Number(text.substr(colon + 1));
  if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59)
    return std::nullopt;
  return *hours * 60 + *minutes;
}

BackupConfig ReadBackupConfig() {
  const std::string dir = process::ExecutableDir();
  ini::IniFile file(dir + "ServerConfig.ini");
  BackupConfig config;

  // A relative Folder is taken from the executable's directory; after normalising, trailing
  // slashes are cut, but a lone "/" is kept because of the size check.
  std::filesystem::path folder = file.ReadString("BACKUP", "Folder", "backup/");
  if (folder.empty()) folder = "backup/";
  if (folder.is_relative()) folder = std::filesystem::path(dir) / folder;
  config.folder = folder.lexically_normal().string();
  while (config.folder.size() > 1 && config.folder.back() == '/') config.folder.pop_back();

  std::string time = file.ReadString("BACKUP", "Time", "02:00");
  // An empty Time leaves daily_minutes unset, which turns the schedule off; an unreadable one
  // falls back to 120 minutes.
  if (!time.empty()) {
    config.daily_minutes = ParseDailyTime(time);
    if (!config.daily_minutes) {
      config.daily_minutes = 2 * 60;
      config.problem = "Time=" + time + " is not HH:MM; using 02:00";
    }
  }

  std::string keep = file.ReadString("BACKUP", "Keep", "7");
  auto n = Number(keep);
  if (n && *n >= 1) {
    config.keep = *n;
  } else {
    // Problems are joined with "; ", so one message can name both Time and Keep.
    if (!config.problem.empty()) config.problem += "; ";
    config.problem += "Keep=" + keep + " is not a positive number; using 7";
  }
  return config;
}

}  // namespace backup
