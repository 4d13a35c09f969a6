/*
 * Builds throwaway Firebird databases for tests and reaches them through the access layer.
 * TestDatabase gets a temporary folder from TempDir, runs the repository's db/create-database
 * script on a file inside it, and derives from its mode the attach string, password and parameter
 * lines that Run and Lines use to open short-lived connections of their own. The folder and the
 * database in it are removed when dir_ is destroyed with the object. Shell, ServerPassword and
 * ValueText are helpers shared with other test support.
 */
#include "tests/support/TestDatabase.h"

#include "platform/firebird/Connection.h"
#include "platform/firebird/Query.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// ORVALIS_SOURCE_DIR must be defined by the build as a string literal.
std::string SourceDir() { return ORVALIS_SOURCE_DIR; }

std::string Shell(const std::string& command) {
  // Standard error is merged into the captured output so a failure message carries it.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  // pclose gives the wait status, so a non-zero exit or a death by signal throws with the
  // collected output.
  int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + out);
  return out;
}

// Takes the line ISC_PASSWORD=value and strips one pair of surrounding double quotes, e.g.
// ISC_PASSWORD="abc" gives abc; a missing file or line falls back to masterkey.
std::string ServerPassword() {
  std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("ISC_PASSWORD=", 0) == 0) {
      // 13 is the length of "ISC_PASSWORD=".
      std::string v = line.substr(13);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "masterkey";
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvalis-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl then names the folder it created.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path, ec);
}

TestDatabase::TestDatabase(Mode mode, bool demo) : mode_(mode) {
  file_ = dir_.path + "/test.fdb";
  // The Firebird server runs as its own user, which must enter the folder and own the file.
  if (mode == Mode::Server) Shell("chown firebird:firebird " + dir_.path);
  // Flags precede the file path, e.g. a demo database in server mode runs create-database --demo
  // --server <folder>/test.fdb.
  std::string cmd = SourceDir() + "/db/create-database";
  if (demo) cmd += " --demo";
  if (mode == Mode::Server) cmd += " --server";
  Shell(cmd + " " + file_);
}

TestDatabase::~TestDatabase() = default;

std::string TestDatabase::AttachString() const {
  return mode_ == Mode::Server ? "127.0.0.1:" + file_ : file_;
}

std::string TestDatabase::Password() const {
  return mode_ == Mode::Server ? ServerPassword() : "masterkey";
}

std::vector<std::string> TestDatabase::ConnectionParams() const {
  return {"DriverID=FB",
          "Database=" + AttachString(),
          "user_name=" + User(),
          "password=" + Password(),
          "Protocolo=",
          "hostname=127.0.0.1",
          "port=",
          "CharacterSet=win1252"};
}

// All statements share one transaction, committed only after the last one succeeds; if one throws,
// Commit is never reached.
void TestDatabase::Run(const std::vector<std::string>& statements) const {
  fb::Connection conn;
  conn.Params() = ConnectionParams();
  conn.Open();
  conn.StartTransaction();
  for (const std::string& sql : statements) {
    fb::Query q;
    q.SetConnection(&conn);
    q.SetText(sql);
    q.ExecSQL();
  }
  conn.Commit();
}

std::vector<std::string> TestDatabase::Lines(const std::string& query) const {
  fb::Connection conn;
  conn.Params() = ConnectionParams();
  conn.Open();
  fb::Query q;
  q.SetConnection(&conn);
  q.SetText(query);
  q.Open();
  std::vector<std::string> lines;
  while (q.Next()) lines.push_back(ValueText(q.Get(0)));
  return lines;
}

// Numbers go through std::to_string, so 2.5 becomes 2.500000; strings lose trailing blanks, so a
// fixed-width column holding AB compares as AB; decimals and temporal values use the access
// layer's formatters.
std::string ValueText(const fb::Value& v) {
  struct {
    std::string operator()(std::monostate) { return "<null>"; }
    std::string operator()(int64_t x) { return std::to_string(x); }
    std::string operator()(double x) { return std::to_string(x); }
    std::string operator()(bool x) { return x ? "true" : "false"; }
    std::string operator()(const std::string& x) {
      std::string s = x;
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    }
    std::string operator()(const fb::Decimal& x) { return fb::FormatDecimal(x); }
    std::string operator()(const fb::Date& x) { return fb::FormatDate(x); }
    std::string operator()(const fb::Time& x) { return fb::FormatTime(x); }
    std::string operator()(const fb::Timestamp& x) { return fb::FormatTimestamp(x); }
    // Bytes are returned as raw characters.
    std::string operator()(const fb::Bytes& x) { return x.data; }
  } visitor;
  return std::visit(visitor, v);
}

}  // namespace testing_support
