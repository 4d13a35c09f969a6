// The backup thread and the operator's command: one backup at a time, answered when proven,
// through the running server.
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "model/backup/Backup.Control.h"
#include "model/backup/Backup.Scheduler.h"
#include "platform/process/ExecutableDir.h"
#include "service/ServerContainerUnit.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestServer.h"

using namespace testing_support;
namespace fs = std::filesystem;
using Clock = backup::BackupScheduler::Clock;

namespace {

// Builds a time point from local wall-clock fields through mktime. The month is shifted to tm's
// 0-based count and the year is stored as an offset from 1900. Everything is resolved to whole
// seconds.
Clock::time_point Local(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies, so the fields given are read as the
  // local clock shows them on that date.
  t.tm_isdst = -1;
  return Clock::from_time_t(mktime(&t));
}

// Each case rests on the rule that the result is strictly later than now: at 01:00 with 120
// minutes the answer is 02:00 the same day, but at exactly 02:00 it moves to 02:00 the next day. A
// slot of 0 minutes at 23:59:59 gives the next midnight, and 22:00 asked at 23:30 on 31 December
// crosses into the next year.
TEST(BackupSchedule, TheNextDailyTimeIsTheFirstOneStrictlyAhead) {
  struct Case {
    Clock::time_point now;
    int minutes;
    Clock::time_point next;
  } cases[] = {
      {Local(2026, 3, 10, 1, 0, 0), 120, Local(2026, 3, 10, 2, 0, 0)},
      {Local(2026, 3, 10, 2, 0, 0), 120, Local(2026, 3, 11, 2, 0, 0)},  // just taken
      {Local(2026, 3, 10, 23, 59, 59), 0, Local(2026, 3, 11, 0, 0, 0)},
      {Local(2026, 12, 31, 23, 30, 0), 22 * 60, Local(2027, 1, 1, 22, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(backup::NextDailyTime(c.now, c.minutes), c.next)
        << Clock::to_time_t(c.now) << " " << c.minutes;
}

// A backup that lasts until the test lets it end.
struct HeldBackup {
  // Set once by the test. It frees every call that is waiting, because all of them wait on the one
  // shared future below.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  // Each call adds to runs before it blocks, so the test can poll runs to learn that a backup has
  // begun. The result it returns never sets bytes or seconds, which is why the printed summary
  // reads "0 bytes, 0.0 s".
  backup::BackupResult operator()() {
    ++runs;
    released.wait();
    backup::BackupResult r;
    r.ok = true;
    r.file = "/x/orvalis-1.fbk";
    r.tables = {{"CAD_CLIENTES", 3}};
    return r;
  }
};

TEST(BackupControl, OneBackupAtATimeAndASecondAskerLearnsWhenTheRunningOneBegan) {
  TempDir dir;
  HeldBackup held;
  backup::BackupScheduler scheduler([&] { return held(); });
  scheduler.Start();
  backup::ControlSocket control(scheduler);
  const std::string path = dir.path + "/ServidorOrvalis.sock";
  control.Start(path);
  // A second socket on a path that is already listening throws when it starts, rather than taking
  // the path over.
  EXPECT_THROW(backup::ControlSocket(scheduler).Start(path), std::runtime_error);

  std::ostringstream first_out, first_err;
  // std::launch::async gives RequestBackup a thread of its own. It blocks there until the held
  // backup is released.
  auto first = std::async(std::launch::async,
                          [&] { return backup::RequestBackup(path, first_out, first_err); });
  // Polls for at most 200 × 20 ms = 4 s for the requested backup to be running.
  for (int i = 0; i < 200 && held.runs == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(held.runs, 1);

  // While a run is in progress, RunNow answers with the time that run began rather than with a
  // future, and starts no second run. The check below only requires that start to be within 10 s
  // of now.
  auto direct = scheduler.RunNow();
  ASSERT_TRUE(std::holds_alternative<Clock::time_point>(direct));
  EXPECT_LE(Clock::now() - std::get<Clock::time_point>(direct), std::chrono::seconds(10));
  // The control socket answers one asker at a time: the second asks the scheduler itself.
  held.release.set_value();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get(), 0) << first_err.str();
  // The reply is the file path, then a line with bytes, seconds and "verified", then one "TABLE
  // rows" line per table.
  EXPECT_EQ(first_out.str(), "/x/orvalis-1.fbk\n0 bytes, 0.0 s, verified\nCAD_CLIENTES 3\n");

  // Stopping removes the socket file. A later request then fails with exit status 1 and a message
  // that the server does not answer.
  control.Stop();
  EXPECT_FALSE(fs::exists(path));
  std::ostringstream out, err;
  EXPECT_EQ(backup::RequestBackup(path, out, err), 1);
  EXPECT_NE(err.str().find("does not answer"), std::string::npos) << err.str();
}

// The asker's request is still waiting on the held backup when the socket stops. It must get exit
// 1 within 10 s instead of blocking until the backup ends.
TEST(BackupControl, AStopLeavesAWaitingAskerWithAnAnswerNotAHang) {
  TempDir dir;
  HeldBackup held;
  backup::BackupScheduler scheduler([&] { return held(); });
  scheduler.Start();
  backup::ControlSocket control(scheduler);
  const std::string path = dir.path + "/ServidorOrvalis.sock";
  control.Start(path);
  std::ostringstream out, err;
  auto asker =
      std::async(std::launch::async, [&] { return backup::RequestBackup(path, out, err); });
  for (int i = 0; i < 200 && held.runs == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  control.Stop();
  ASSERT_EQ(asker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(asker.get(), 1);
  EXPECT_NE(err.str().find("without an answer"), std::string::npos) << err.str();
  // Released before the scheduler stops, so the held run is no longer blocked on the promise when
  // Stop is called.
  held.release.set_value();
  scheduler.Stop();
  // Once stopped, a request is answered as failed at once.
  auto after = scheduler.RunNow();
  // After Stop, RunNow returns a future rather than a start time, and its result is a failure.
  ASSERT_TRUE(std::holds_alternative<std::shared_future<backup::BackupResult>>(after));
  EXPECT_FALSE(std::get<std::shared_future<backup::BackupResult>>(after).get().ok);
}

// The scheduler's figures are last_ok, last_bytes, last_seconds and failures. They are seeded from
// the newest file in the backup folder and then updated by each run.
TEST(BackupControl, TheFiguresKeepTheLastGoodBackupThroughFailuresAndRestarts) {
  TempDir home;
  process::OverrideExecutableDir(home.path);
  fs::create_directories(home.path + "/backup");
  const std::string older = home.path + "/backup/orvalis-20261201-020000.fbk";
  const std::string newest = home.path + "/backup/orvalis-20261202-020000.fbk";
  std::ofstream(older) << "old";
  std::ofstream(newest) << "newest";
  // The newest file is dated 30 h back and the older one a further 24 h back. The seeded last_ok
  // can then only come from the newest file's modification time, not from the current time.
  const auto when = fs::last_write_time(newest) - std::chrono::hours(30);
  fs::last_write_time(newest, when);
  fs::last_write_time(older, when - std::chrono::hours(24));

  bool succeed = false;
  // succeed is captured by reference, so flipping it between runs switches the outcome of the next
  // run.
  backup::BackupScheduler scheduler([&] {
    backup::BackupResult r;
    r.ok = succeed;
    if (succeed) {
      r.file = newest;
      r.bytes = 1234;
      r.seconds = 2.5;
    } else {
      r.error = "disk full";
    }
    return r;
  });
  // Before a start nothing is known; a start takes the newest file of the folder.
  EXPECT_FALSE(scheduler.Stats().last_ok);
  scheduler.Start();
  auto seeded = scheduler.Stats();
  ASSERT_TRUE(seeded.last_ok);
  // Compared as whole seconds through to_time_t, because file_clock and the scheduler's clock need
  // not share a precision.
  EXPECT_EQ(Clock::to_time_t(*seeded.last_ok),
            Clock::to_time_t(std::chrono::file_clock::to_sys(when)));
  // 6 is the length of the text "newest" written into that file.
  EXPECT_EQ(seeded.last_bytes, 6u);
  EXPECT_EQ(seeded.failures, 0u);

  auto run = [&] {
    auto answer = scheduler.RunNow();
    return std::get<std::shared_future<backup::BackupResult>>(answer).get();
  };
  // A failed run adds one to failures and leaves last_ok and last_bytes as they were seeded.
  EXPECT_FALSE(run().ok);
  auto failed = scheduler.Stats();
  EXPECT_EQ(failed.failures, 1u);
  EXPECT_EQ(failed.last_ok, seeded.last_ok);
  EXPECT_EQ(failed.last_bytes, 6u);

  succeed = true;
  const auto before = Clock::now();
  // A good run replaces last_ok, bytes and seconds with its own figures. failures stays at 1, so
  // success does not reset the count.
  EXPECT_TRUE(run().ok);
  auto good = scheduler.Stats();
  EXPECT_GE(*good.last_ok, before);
  EXPECT_EQ(good.last_bytes, 1234u);
  EXPECT_EQ(good.last_seconds, 2.5);
  EXPECT_EQ(good.failures, 1u);
  scheduler.Stop();
  process::OverrideExecutableDir("");
}

// Runs against the whole server: the request goes through its control socket in the server folder,
// while an RPC login is served on its port.
TEST(BackupControl, TheRunningServerMakesAProvenBackupOnRequestAndServesMeanwhile) {
  TestDatabase db(TestDatabase::Mode::Embedded, /*demo=*/true);
  TestServer server(db);
  std::ostringstream out, err;
  auto asker = std::async(std::launch::async, [&] {
    return backup::RequestBackup(server.Folder() + "/ServidorOrvalis.sock", out, err);
  });
  // Clients are served while the backup runs.
  RpcClient client(server.Port());
  auto r =
      client.Result("TProviderLogin.AS_GetRecords",
                    R"({"ProviderName":"DS_ProviderLogin","Params":[)"
                    R"({"Name":"USUARIO","Value":"admin"},{"Name":"SENHA","Value":"admin"}]})");
  EXPECT_EQ(r["RecsOut"].GetInt(), 1);
  // Up to 120 s for the backup and its restore check to finish.
  ASSERT_EQ(asker.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_EQ(asker.get(), 0) << err.str();

  // One request must leave exactly one generation, and the first line of the reply is that
  // generation's path.
  auto generations = backup::Generations(server.Folder() + "/backup");
  ASSERT_EQ(generations.size(), 1u);
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')), generations[0]);
  // The rows it printed are those of a fresh restore of the file.
  std::ostringstream expected;
  // VerifyBackup yields table and row-count pairs. Rebuilt in "TABLE rows" lines, they must appear
  // as one unbroken block in the reply.
  for (const auto& [table, rows] : backup::VerifyBackup(generations[0]))
    expected << table << " " << rows << "\n";
  EXPECT_NE(out.str().find(expected.str()), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("CAD_USUARIO " + db.Lines("select count(*) from CAD_USUARIO")[0] + "\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(
      server.LogText().find("Backup concluído: " + fs::path(generations[0]).filename().string()),
      std::string::npos);
}

}  // namespace
