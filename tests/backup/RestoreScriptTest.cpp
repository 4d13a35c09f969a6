// The restore drill: scripts/restore turns a backup into a database the server serves, and never
// overwrites a database unless told to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "model/backup/Backup.h"
#include "platform/process/ExecutableDir.h"
#include "tests/support/RpcClient.h"
#include "tests/support/TestServer.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs the restore script through the shell, sending standard output and error to out.txt. It
// returns the output text through output and the script's exit status as the result.
int Restore(const std::string& args, std::string& output, const TempDir& dir) {
  std::string cmd = SourceDir() + "/scripts/restore " + args + " > " + dir.path + "/out.txt 2>&1";
  int status = std::system(cmd.c_str());
  std::ifstream in(dir.path + "/out.txt");
  output.assign(std::istreambuf_iterator<char>(in), {});
  return WEXITSTATUS(status);
}

// Starts a server on the given database and asks the user provider for all its records. It returns
// how many came back, to show the restored file is served.
int64_t UsersServed(const std::string& database) {
  TestServer server(ServerConfig{database, "SYSDBA", "masterkey", "127.0.0.1", {}});
  RpcClient client(server.Port());
  auto r =
      client.Result("TProviderUsuario.AS_GetRecords", R"({"ProviderName":"DS_ProviderUsuario"})");
  return r["RecsOut"].GetInt64();
}

TEST(RestoreScript, ARestoredBackupServesTheDemoDataAndAnExistingFileIsRefused) {
  TempDir home, work;
  std::string file;
  std::string users;
  {
    // The source database exists only inside this block; the backup file it leaves in work
    // outlives it.
    TestDatabase db(TestDatabase::Mode::Embedded, /*demo=*/true);
    users = db.Lines("select count(*) from CAD_USUARIO")[0];
    process::OverrideExecutableDir(home.path);
    auto made = backup::RunBackup({work.path + "/backup", std::nullopt, 7, {}},
                                  {db.AttachString(), db.User(), db.Password()});
    process::OverrideExecutableDir("");
    ASSERT_TRUE(made.ok) << made.error;
    file = made.file;
  }
  // A missing target restores with exit 0 and prints the table counts, CAD_USUARIO among them.
  const std::string target = work.path + "/restored.fdb";
  std::string out;
  ASSERT_EQ(Restore(file + " " + target, out, work), 0) << out;
  EXPECT_NE(out.find("CAD_USUARIO"), std::string::npos) << out;
  EXPECT_EQ(UsersServed(target), std::stoll(users));

  // Over an existing file: refused, the file untouched; with --force, replaced and the old kept.
  auto before = fs::last_write_time(target);
  // An existing target gives exit 2 and a "refusing" message, and its modification time stays the
  // same.
  EXPECT_EQ(Restore(file + " " + target, out, work), 2) << out;
  EXPECT_NE(out.find("refusing"), std::string::npos) << out;
  EXPECT_EQ(fs::last_write_time(target), before);
  // With --force the restore succeeds and leaves exactly one copy of the old file whose name
  // starts with "restored.fdb.replaced-".
  ASSERT_EQ(Restore("--force " + file + " " + target, out, work), 0) << out;
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(work.path))
    if (e.path().filename().string().rfind("restored.fdb.replaced-", 0) == 0) ++kept;
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(UsersServed(target), std::stoll(users));

  // A damaged backup leaves nothing behind.
  std::string damaged = work.path + "/damaged.fbk";
  fs::copy_file(file, damaged);
  // Cut to half its size. The restore must fail with exit 1, create no target and leave no
  // ".restoring-" scratch file in the folder.
  fs::resize_file(damaged, fs::file_size(file) / 2);
  EXPECT_EQ(Restore(damaged + " " + work.path + "/other.fdb", out, work), 1) << out;
  EXPECT_FALSE(fs::exists(work.path + "/other.fdb"));
  for (const auto& e : fs::directory_iterator(work.path))
    EXPECT_EQ(e.path().filename().string().find(".restoring-"), std::string::npos);
}

}  // namespace
