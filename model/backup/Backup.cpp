/*
 * RunBackup drives one generation from start to end. It clears leftover ".part" files, picks a
 * name with NewName, and streams the engine's backup into that name plus ".part" through
 * WriteBackup. VerifyBackup then restores the file with gbak in a child process into a ScratchDir
 * and counts rows with CountRows. Only after that is the file renamed, its folder synced and
 * Rotate called. Generations and OlderThan give the oldest-first order that rotation relies on,
 * and every failure ends in RunBackup's catch, which removes the partial file and writes one log
 * line.
 */
#include "model/backup/Backup.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "model/log/Log.h"
#include "platform/firebird/Connection.h"
#include "platform/firebird/Query.h"
#include "platform/firebird/Services.h"
#include "platform/process/Run.h"
#include "utils/configuracoes/Configuracoes.h"
#include "utils/configuracoes/Configuracoes.Params.h"

namespace fs = std::filesystem;

namespace backup {

namespace {

constexpr const char* kPrefix = "orvalis-";
constexpr const char* kSuffix = ".fbk";
// Appended after ".fbk", so a partial file ends in ".fbk.part" and IsGeneration rejects it because
// it no longer ends in ".fbk".
constexpr const char* kPartial = ".part";

// Swallows logging failures so that RunBackup, which must not throw, cannot throw through its own
// log line.
void Log(const std::string& message) {
  try {
    TModelLog::New()->Params()->MessageLog(message)->End()->SaveLog();
  } catch (const std::exception&) {
    // SaveLog has put the line on standard error.
  }
}

// The name must be strictly longer than prefix plus suffix, so "orvalis-.fbk" with nothing between
// them is not a generation.
bool IsGeneration(const std::string& name) {
  return name.size() > std::string(kPrefix).size() + std::string(kSuffix).size() &&
         name.rfind(kPrefix, 0) == 0 &&
         name.compare(name.size() - std::string(kSuffix).size(), std::string::npos, kSuffix) == 0;
}

// "orvalis-YYYYMMDD-HHMMSS.fbk" in local time; a later one within the same second gets "-N", N
// above every number of that second still in the folder (finished or partial), so that it sorts
// after them: a freed lower name taken again would sort as the oldest and be rotated away at once.
std::string NewName(const std::string& folder) {
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = std::string(kPrefix) + stamp;
  // Zero means no file of this second was seen. A bare "base.fbk" counts as 1, so the next name is
  // "base-2.fbk". With "base.fbk" and "base-3.fbk.part" present, highest becomes 3 and the new
  // name is "base-4.fbk".
  long highest = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(base, 0) != 0) continue;
    // Strips ".part" so that partial files reserve their numbers just as finished ones do.
    if (name.size() >= std::string(kPartial).size() &&
        name.compare(name.size() - std::string(kPartial).size(), std::string::npos, kPartial) == 0)
      name.resize(name.size() - std::string(kPartial).size());
    if (!IsGeneration(name)) continue;
    const std::string rest =
        name.substr(base.size(), name.size() - base.size() - std::string(kSuffix).size());
    if (rest.empty())
      highest = std::max(highest, 1L);
    else if (rest[0] == '-')
      highest = std::max(highest, std::strtol(rest.c_str() + 1, nullptr, 10));
  }
  if (highest == 0) return base + kSuffix;
  return base + "-" + std::to_string(highest + 1) + kSuffix;
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with a unique name, so
    // pattern then holds the real path.
    std::string pattern = (fs::temp_directory_path() / "orvalis-verify-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("Unable to create " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    // Uses the error_code overload so the destructor never throws, even while another exception is
    // unwinding.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::pair<std::string, int64_t>> CountRows(const std::string& database) {
  fb::Connection conn;
  // Attaches to the restored file by its path with a user name only; no password is passed.
  conn.Params() = {"Database=" + database, "user_name=SYSDBA"};
  conn.Open();
  std::vector<std::string> names;
  {
    fb::Query q;
    q.SetConnection(&conn);
    // Lists user tables only: system flag 0, not views, relation types 0 and 1, sorted by name.
    // trim drops the padding of the fixed-width name column.
    q.SetText(
        "select trim(rdb$relation_name) from rdb$relations where coalesce(rdb$system_flag, 0) = 0"
        " and rdb$view_blr is null and rdb$relation_type in (0, 1) order by 1");
    q.Open();
    while (q.Next()) names.push_back(std::get<std::string>(q.Get(0)));
  }
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const std::string& name : names) {
    fb::Query q;
    q.SetConnection(&conn);
    std::string quoted = name;
    // Doubles each double quote so that the name works as a delimited identifier, so a"b becomes
    // a""b. Stepping by 2 skips both the inserted and the original quote.
    for (size_t i = 0; (i = quoted.find('"', i)) != std::string::npos; i += 2)
      quoted.insert(i, 1, '"');
    q.SetText("select count(*) from \"" + quoted + "\"");
    q.Open();
    // count(*) always returns exactly one row, so one Next is enough.
    q.Next();
    counts.emplace_back(name, std::get<int64_t>(q.Get(0)));
  }
  return counts;
}

void RemoveStalePartials(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // The 5 is the length of ".part". Any prefixed file with that ending counts as stale, which
    // holds only because two backups never run on the same folder at once.
    if (name.rfind(kPrefix, 0) == 0 && name.size() > 5 &&
        name.compare(name.size() - 5, 5, kPartial) == 0)
      fs::remove(entry.path(), ec);
  }
}

void Rotate(const std::string& folder, int keep) {
  std::vector<std::string> all = Generations(folder);
  // Removes the first size minus keep entries of the oldest-first list. With 9 generations and
  // keep 7, indices 0 and 1 go; when keep is at least the count, nothing is removed.
  for (size_t i = 0; i + static_cast<size_t>(keep) < all.size(); ++i) {
    std::error_code ec;
    fs::remove(all[i], ec);
    // Only logged, so a failed removal does not turn a backup that is already in place into a
    // failure.
    if (ec) Log(fmt::format("Erro: Backup: não foi possível remover {}: {}", all[i], ec.message()));
  }
}

// gbak's error lines in one line, or its last line when none says ERROR.
std::string ErrorLines(const std::string& output) {
  std::vector<std::string> lines, errors;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // Trailing carriage returns and blanks are stripped, so lines ending in CRLF compare and print
    // cleanly.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (!line.empty()) lines.push_back(line);
    if (line.find("ERROR") != std::string::npos) errors.push_back(line);
    start = end + 1;
  }
  if (errors.empty() && !lines.empty()) errors.push_back(lines.back());
  std::string text;
  for (const std::string& e : errors) text += (text.empty() ? "" : " ") + e;
  return text.empty() ? "no message" : text;
}

// Generations sort by their time, then by the number that tells apart two of the same second.
bool OlderThan(const std::string& a, const std::string& b) {
  // The key is the timestamp plus the number. A bare name counts as 1, and the number compares as
  // a number, so "-10" sorts after "-9" where plain string order would not.
  auto key = [](const std::string& name) {
    std::string stem = name.substr(0, name.size() - std::string(kSuffix).size());
    // "orvalis-" + "YYYYMMDD-HHMMSS": anything after it is "-N".
    const size_t stamp = std::string(kPrefix).size() + 15;
    long n = 1;
    // Reads a number only when the stem holds at least one character after the dash.
    if (stem.size() > stamp + 1) n = std::strtol(stem.c_str() + stamp + 1, nullptr, 10);
    return std::pair(stem.substr(0, stamp), n);
  };
  return key(a) < key(b);
}

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The backup streamed into `path`, on disk (fsync) before it returns.
void WriteBackup(const fb::ServiceTarget& target, const std::string& database,
                 const std::string& path) {
  // O_EXCL makes the open fail rather than overwrite an existing file, and mode 0600 leaves the
  // file to its owner.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(SystemError("Unable to create " + path, errno));
  try {
    fb::BackupDatabase(target, database, [&](const unsigned char* data, size_t size) {
      // write may take fewer bytes than asked, so the loop advances by what was written and
      // retries after EINTR.
      while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(SystemError("Unable to write " + path, errno));
        data += n;
        size -= static_cast<size_t>(n);
      }
    });
    // The data must be on disk before RunBackup renames the file, or a crash could leave a final
    // name over incomplete contents.
    if (fsync(fd) != 0) throw std::runtime_error(SystemError("Unable to write " + path, errno));
  } catch (...) {
    // Closes the descriptor on any failure and rethrows; RunBackup's catch removes the partial
    // file.
    close(fd);
    throw;
  }
  // close can report a write error that was deferred, so its failure also fails the backup.
  if (close(fd) != 0) throw std::runtime_error(SystemError("Unable to write " + path, errno));
}

// A rename is durable once the folder itself is on disk.
void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is skipped, because the renamed backup is already complete.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string TablesText(const std::vector<std::pair<std::string, int64_t>>& tables) {
  std::string text;
  for (const auto& [name, rows] : tables) {
    if (!text.empty()) text += ", ";
    text += name + "=" + std::to_string(rows);
  }
  return text;
}

}  // namespace

DatabaseTarget ConfiguredDatabase() {
  // Loads the configuration anew on each call, so a changed file counts the next time.
  auto params = TModelConfiguracoes::New()->Carregar()->Params();
  return {params->DataBase(), params->UserName(), params->Password()};
}

std::vector<std::string> Generations(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    // Directories and other non-regular entries are ignored, and ".part" files fail IsGeneration.
    if (entry.is_regular_file(ec) && IsGeneration(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), OlderThan);
  // Sorting happens on bare names, because OlderThan reads fixed offsets from the start of the
  // name; full paths are built afterwards.
  for (std::string& name : names) name = (fs::path(folder) / name).string();
  return names;
}

std::vector<std::pair<std::string, int64_t>> VerifyBackup(const std::string& backup_file) {
  // The scratch folder and the restored database in it are removed on return and on throw alike.
  ScratchDir scratch;
  std::string database = scratch.path() + "/verify.fdb";
  // The restore runs in a process of its own: the engine's restore of a damaged file can bring
  // down the process that runs it, and in service mode it may even report success.
  process::RunResult run = process::Run({"gbak", "-c", "-user", "SYSDBA", backup_file, database});
  if (run.exit_code != 0)
    throw std::runtime_error(fmt::format("the copy does not restore (gbak exit code {}): {}",
                                         run.exit_code, ErrorLines(run.output)));
  return CountRows(database);
}

BackupResult RunBackup(const BackupConfig& config, const DatabaseTarget& db) {
  BackupResult result;
  const auto start = std::chrono::steady_clock::now();
  std::string partial;
  try {
    if (db.database.empty()) throw std::runtime_error("DataBase is not configured");
    std::error_code ec;
    fs::create_directories(config.folder, ec);
    if (ec) throw std::runtime_error("Unable to create " + config.folder + ": " + ec.message());
    RemoveStalePartials(config.folder);

    const std::string name = NewName(config.folder);
    const std::string final_path = (fs::path(config.folder) / name).string();
    partial = final_path + kPartial;

    std::string path;
    // TargetOf fills path with the database path that the service backup is given.
    fb::ServiceTarget target = fb::TargetOf(db.database, path);
    target.user = db.user;
    target.password = db.password;
    WriteBackup(target, path, partial);
    result.tables = VerifyBackup(partial);

    // The size is read from the partial file before it is renamed.
    result.bytes = fs::file_size(partial);
    fs::rename(partial, final_path);
    // After the rename the partial path no longer exists, so the catch must not try to remove it.
    partial.clear();
    SyncFolder(config.folder);
    result.file = final_path;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.ok = true;
    // Runs only after the new generation is renamed and synced, so a failure never costs an older
    // generation.
    Rotate(config.folder, config.keep);
  } catch (const std::exception& e) {
    if (!partial.empty()) {
      std::error_code ec;
      fs::remove(partial, ec);
    }
    // Resetting drops fields filled before the failure, such as the table counts of a restore that
    // passed before the rename failed.
    result = BackupResult{};
    result.error = e.what();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log("Erro: Backup falhou: " + result.error);
    return result;
  }
  Log(fmt::format("Backup concluído: {}, {} bytes, {:.1f} s, verificado; linhas: {}",
                  fs::path(result.file).filename().string(), result.bytes, result.seconds,
                  TablesText(result.tables)));
  return result;
}

}  // namespace backup
