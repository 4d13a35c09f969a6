// Backups through the engine's services on the embedded engine and through the Firebird server:
// consistent while sessions commit, proven by a restore, rotated without losing a good one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "model/backup/Backup.h"
#include "platform/firebird/Connection.h"
#include "platform/firebird/Query.h"
#include "platform/firebird/Services.h"
#include "platform/process/ExecutableDir.h"
#include "tests/support/TestDatabase.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The server's files (configuration, log) in a folder of the test's own.
class BackupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A log that starts with a UTF-8 mark keeps its accents whatever this process's locale is.
    std::ofstream(home.path + "/ServerLog.log") << "\xEF\xBB\xBF";
    process::OverrideExecutableDir(home.path);
  }
  void TearDown() override { process::OverrideExecutableDir(""); }
  std::string LogText() const {
    std::ifstream in(home.path + "/ServerLog.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static backup::DatabaseTarget Target(const TestDatabase& db) {
    return {db.AttachString(), db.User(), db.Password()};
  }
  TempDir home;
};

std::map<int64_t, int64_t> RowsPerSet(const std::string& backup_file) {
  TempDir scratch;
  std::string restored = scratch.path + "/restored.fdb";
  fb::RestoreDatabase({{}, "SYSDBA", {}}, backup_file, restored);
  fb::Connection conn;
  conn.Params() = {"Database=" + restored, "user_name=SYSDBA"};
  conn.Open();
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText("select SETNO, count(*) from BK_PAIRS group by SETNO");
  q.Open();
  std::map<int64_t, int64_t> rows;
  while (q.Next()) rows[std::get<int64_t>(q.Get(0))] = std::get<int64_t>(q.Get(1));
  return rows;
}

class WhileWriting : public BackupFixture,
                     public ::testing::WithParamInterface<TestDatabase::Mode> {};

TEST_P(WhileWriting, TheBackupHoldsEveryChangeSetAnsweredBeforeItAndNoHalfOfAny) {
  TestDatabase db(GetParam(), /*demo=*/true);
  db.Run("create table BK_PAIRS (SETNO bigint not null, PART integer not null)");
  TempDir folder;
  // The backup is streamed to this process: a folder only root may write is fine for both.
  backup::BackupConfig config{folder.path, std::nullopt, 7, {}};

  constexpr int kSessions = 8;
  std::atomic<bool> stop{false};
  std::atomic<bool> backup_began{false};
  std::mutex mutex;
  std::vector<int64_t> answered_before;  // sets whose commit returned before the backup began
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int s = 0; s < kSessions; ++s) {
    writers.emplace_back([&, s] {
      try {
        fb::Connection conn;
        conn.Params() = db.ConnectionParams();
        conn.Open();
        for (int64_t n = 0; !stop && n < 1'000'000; ++n) {
          int64_t set = s * 1'000'000 + n;
          conn.StartTransaction();
          for (int part = 0; part < 2; ++part) {
            fb::Query q;
            q.SetConnection(&conn);
            q.SetText("insert into BK_PAIRS (SETNO, PART) values (:S, :P)");
            q.FindParam("S")->value = set;
            q.FindParam("P")->value = int64_t{part};
            q.ExecSQL();
          }
          conn.Commit();
          if (!backup_began) {
            std::lock_guard lock(mutex);
            answered_before.push_back(set);
          }
        }
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    });
  }
  // The sessions write for 20 s; the backup begins a few seconds in and they go on during and
  // after it.
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::vector<int64_t> before;
  {
    std::lock_guard lock(mutex);
    backup_began = true;
    before = answered_before;
  }
  backup::BackupResult result = backup::RunBackup(config, Target(db));
  std::this_thread::sleep_until(start + std::chrono::seconds(20));
  stop = true;
  for (auto& w : writers) w.join();

  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(failures, 0);
  ASSERT_FALSE(before.empty());
  std::map<int64_t, int64_t> rows = RowsPerSet(result.file);
  for (int64_t set : before) EXPECT_EQ(rows[set], 2) << "set " << set;
  for (const auto& [set, count] : rows) EXPECT_EQ(count, 2) << "set " << set << " half applied";

  // The counts the backup reported are the restored copy's.
  std::map<std::string, int64_t> tables(result.tables.begin(), result.tables.end());
  int64_t pairs = 0;
  for (const auto& [set, count] : rows) pairs += count;
  EXPECT_EQ(tables["BK_PAIRS"], pairs);
  EXPECT_EQ(tables["CAD_USUARIO"], std::stoll(db.Lines("select count(*) from CAD_USUARIO")[0]));
  EXPECT_GT(tables.size(), 20u);

  // One line names the file, its size, its duration and the rows per table.
  std::string log = LogText();
  std::string name = fs::path(result.file).filename().string();
  EXPECT_NE(log.find("Backup concluído: " + name + ", " + std::to_string(result.bytes) + " bytes"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("BK_PAIRS=" + std::to_string(pairs)), std::string::npos) << log;
  EXPECT_EQ(log.find("Erro: "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Engines, WhileWriting,
                         ::testing::Values(TestDatabase::Mode::Embedded,
                                           TestDatabase::Mode::Server),
                         [](const auto& info) {
                           return info.param == TestDatabase::Mode::Embedded ? "Embedded"
                                                                             : "Server";
                         });

TEST_F(BackupFixture, KeepsTheNewestGenerationsAndAFailureRemovesNone) {
  TestDatabase db(TestDatabase::Mode::Embedded, /*demo=*/true);
  TempDir folder;
  backup::BackupConfig config{folder.path, std::nullopt, 3, {}};
  std::vector<std::string> made;
  for (int i = 0; i < 5; ++i) {
    auto r = backup::RunBackup(config, Target(db));
    ASSERT_TRUE(r.ok) << r.error;
    made.push_back(r.file);
  }
  EXPECT_EQ(backup::Generations(folder.path),
            (std::vector<std::string>{made[2], made[3], made[4]}));

  // A backup that cannot be written, and one written but not proven (gbak not installed), each
  // leave the three good generations and no file of their own.
  TempDir no_programs;
  const std::string path = getenv("PATH");
  struct Case {
    const char* what;
    backup::DatabaseTarget target;
    std::string path_env;
  } cases[] = {
      {"missing database", {folder.path + "/nothing-here.fdb", "SYSDBA", ""}, path},
      {"no database configured", {"", "SYSDBA", ""}, path},
      {"unreachable server", {"127.0.0.1/1:" + db.File(), "SYSDBA", "x"}, path},
      {"restore check cannot run", Target(db), no_programs.path},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path_env.c_str(), 1);
    auto r = backup::RunBackup(config, c.target);
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_FALSE(r.error.empty()) << c.what;
    EXPECT_EQ(backup::Generations(folder.path),
              (std::vector<std::string>{made[2], made[3], made[4]}))
        << c.what;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path)) ++files;
    EXPECT_EQ(files, 3u) << c.what;
    EXPECT_NE(LogText().find("Erro: Backup falhou: " + r.error), std::string::npos) << c.what;
  }
}

// The restore check runs gbak as a child while the server goes on serving. The child must not
// inherit the database file: on the embedded engine it would hold the file's lock, and once the
// last session here let go, every new login would be refused until the check ended.
TEST_F(BackupFixture, ANewSessionIsServedWhileTheRestoreCheckRuns) {
  TestDatabase db(TestDatabase::Mode::Embedded, /*demo=*/true);
  TempDir folder;
  TempDir bin;
  const std::string path = getenv("PATH");
  const std::string started = bin.path + "/started";
  // A gbak that says when it has started and waits before doing the real one's work.
  {
    std::ofstream script(bin.path + "/gbak");
    script << "#!/bin/sh\ntouch '" << started << "'\nsleep 2\nPATH='" << path
           << "' exec gbak \"$@\"\n";
  }
  fs::permissions(bin.path + "/gbak", fs::perms::owner_all);

  auto session = std::make_unique<fb::Connection>();
  session->Params() = db.ConnectionParams();
  session->Open();
  setenv("PATH", (bin.path + ":" + path).c_str(), 1);
  backup::BackupResult result;
  std::thread backup_thread([&] {
    result = backup::RunBackup({folder.path, std::nullopt, 7, {}}, Target(db));
  });
  for (int i = 0; i < 600 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool check_started = fs::exists(started);

  // The only session leaves and a new one logs in, both while the check runs.
  session.reset();
  std::string error;
  int64_t users = -1;
  try {
    fb::Connection next;
    next.Params() = db.ConnectionParams();
    next.Open();
    fb::Query q;
    q.SetConnection(&next);
    q.SetText("select count(*) from CAD_USUARIO");
    q.Open();
    q.Next();
    users = std::get<int64_t>(q.Get(0));
  } catch (const std::exception& e) {
    error = e.what();
  }
  backup_thread.join();
  setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(check_started);
  EXPECT_EQ(error, "");
  EXPECT_EQ(users, std::stoll(db.Lines("select count(*) from CAD_USUARIO")[0]));
  EXPECT_TRUE(result.ok) << result.error;
}

TEST_F(BackupFixture, ACorruptOrTruncatedBackupFailsVerification) {
  TestDatabase db(TestDatabase::Mode::Embedded, /*demo=*/true);
  TempDir folder;
  auto good = backup::RunBackup({folder.path, std::nullopt, 7, {}}, Target(db));
  ASSERT_TRUE(good.ok) << good.error;
  EXPECT_NO_THROW(backup::VerifyBackup(good.file));

  std::string bytes;
  {
    std::ifstream in(good.file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
  }
  std::string flipped = bytes;
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4096 && i < bytes.size(); ++i)
    flipped[i] = static_cast<char>(~flipped[i]);
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"truncated to half", bytes.substr(0, bytes.size() / 2)},
      {"last 4 KiB gone", bytes.substr(0, bytes.size() - 4096)},
      {"empty", ""},
      {"not a backup", std::string(64 * 1024, 'x')},
      {"4 KiB inverted in the middle", flipped},
  };
  // Scratch copies go to a temporary folder of this test's own, to see that none is left.
  TempDir scratch;
  const char* tmpdir = getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  setenv("TMPDIR", scratch.path.c_str(), 1);
  for (const Case& c : cases) {
    std::string path = folder.path + "/damaged.fbk";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_THROW(backup::VerifyBackup(path), std::exception) << c.what;
  }
  if (tmpdir) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(fs::is_empty(scratch.path));
}

TEST_F(BackupFixture, TheConfigurationTakesDefaultsAndNamesWhatItCannotRead) {
  struct Case {
    std::string section;
    std::string folder;
    std::optional<int> minutes;
    int keep;
    bool problem;
  } cases[] = {
      {"", home.path + "/backup", 120, 7, false},
      {"[backup]\nfolder=\"/srv/orvalis backups/\"\ntime= 23:05 \nkeep=3\n", "/srv/orvalis backups",
       23 * 60 + 5, 3, false},
      {"[BACKUP]\nFolder=copies\nTime=\nKeep=1\n", home.path + "/copies", std::nullopt, 1, false},
      {"[BACKUP]\nTime=24:00\n", home.path + "/backup", 120, 7, true},
      {"[BACKUP]\nTime=2h\nKeep=0\n", home.path + "/backup", 120, 7, true},
      {"[BACKUP]\nKeep=-1\n", home.path + "/backup", 120, 7, true},
      {"[BACKUP]\nKeep=seven\n", home.path + "/backup", 120, 7, true},
  };
  for (const Case& c : cases) {
    std::ofstream(home.path + "/ServerConfig.ini", std::ios::trunc)
        << "[CONFIGURACAO]\nDataBase=x\n"
        << c.section;
    backup::BackupConfig config = backup::ReadBackupConfig();
    EXPECT_EQ(config.folder, c.folder) << c.section;
    EXPECT_EQ(config.daily_minutes, c.minutes) << c.section;
    EXPECT_EQ(config.keep, c.keep) << c.section;
    EXPECT_EQ(!config.problem.empty(), c.problem) << c.section << config.problem;
  }
}

}  // namespace
