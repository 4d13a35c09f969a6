// The log's rotation rule, run by the real logrotate: nothing lost, the line format and the
// file's encoding kept across a rotation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/log/Log.h"
#include "platform/process/ExecutableDir.h"
#include "tests/support/TestDatabase.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Read in binary, so the byte-order mark and the "\r\n" line endings reach the checks unchanged.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes one message through the log model. The file it lands in follows the executable-directory
// override set by the test.
void LogLine(const std::string& message) {
  TModelLog::New()->Params()->MessageLog(message)->End()->SaveLog();
}

TEST(LogRotation, TheRuleRotatesWithoutLosingALineAndKeepsTheEncoding) {
  TempDir dir;
  std::string rule = ReadAll(SourceDir() + "/deploy/logrotate/ServidorOrvalis");
  // Every occurrence of the install path in the deployed rule is replaced by the temporary folder,
  // so the rule acts on this test's log only.
  for (size_t at; (at = rule.find("/opt/orvalis")) != std::string::npos;)
    rule.replace(at, std::string("/opt/orvalis").size(), dir.path);
  std::ofstream(dir.path + "/rule") << rule;
  const std::string log = dir.path + "/ServerLog.log";
  // -f rotates whatever the rule's conditions are, and -s keeps logrotate's state file inside the
  // temporary folder.
  const std::string rotate = "logrotate -f -s " + dir.path + "/state " + dir.path + "/rule";

  // The log starts with a UTF-8 mark, as a fresh server log does. Both the rotated copy and the
  // new file must still begin with it.
  std::ofstream(log, std::ios::binary) << "\xEF\xBB\xBF";
  process::OverrideExecutableDir(dir.path);
  LogLine("Iniciando Servidor");
  Shell(rotate);
  LogLine("Backup concluído: primeiro");
  Shell(rotate);
  LogLine("Backup concluído: segundo");
  process::OverrideExecutableDir("");

  // Two rotations put the first line in ".2.gz", the second in ".1" and the third in the live
  // file. No file may hold a line that belongs to another.
  std::string first = ReadAll(log + ".2.gz");
  EXPECT_FALSE(first.empty());
  std::string second = ReadAll(log + ".1");
  // rfind from position 0 only matches at the start, so this checks that the file begins with the
  // mark.
  ASSERT_EQ(second.rfind("\xEF\xBB\xBF", 0), 0u) << second;
  EXPECT_NE(second.find(" Backup concluído: primeiro\r\n"), std::string::npos) << second;
  std::string current = ReadAll(log);
  ASSERT_EQ(current.rfind("\xEF\xBB\xBF", 0), 0u) << current;
  EXPECT_NE(current.find(" Backup concluído: segundo\r\n"), std::string::npos) << current;
  EXPECT_EQ(current.find("primeiro"), std::string::npos);
  EXPECT_NE(Shell("zcat " + log + ".2.gz").find(" Iniciando Servidor\r\n"), std::string::npos);
}

}  // namespace
