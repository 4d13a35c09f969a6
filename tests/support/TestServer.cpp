/*
 * Runs the whole server inside the test process over a private folder. The constructor writes
 * ServerConfig.ini and a log file into that folder, points the executable directory there, and
 * only then creates the module, which finds those files there; the destructor removes the module
 * before clearing the override.
 */
#include "tests/support/TestServer.h"

#include <fstream>
#include <sstream>

#include "platform/process/ExecutableDir.h"
#include "service/ServerContainerUnit.h"

namespace testing_support {

TestServer::TestServer(const TestDatabase& db, std::string host)
    : TestServer(ServerConfig{db.AttachString(), db.User(), db.Password(), std::move(host), {}}) {}

TestServer::TestServer(const ServerConfig& config) {
  WriteConfig(config);
  // A log that starts with a UTF-8 mark keeps its accents whatever this process's locale is.
  std::ofstream(dir_.path + "/ServerLog.log") << "\xEF\xBB\xBF";
  process::OverrideExecutableDir(dir_.path);
  // Port 0 asks for a port chosen by the system, read back through Port.
  module_ = std::make_unique<TServidorOrvalis>(uint16_t{0});
}

TestServer::~TestServer() {
  module_.reset();
  process::OverrideExecutableDir("");
}

uint16_t TestServer::Port() const { return module_->DSServer.Port(); }

void TestServer::WriteConfig(const ServerConfig& c) const {
  std::ofstream out(dir_.path + "/ServerConfig.ini", std::ios::trunc);
  out << "[CONFIGURACAO]\nDataBase=" << c.database << "\nUserName=" << c.user
      << "\nPassword=" << c.password << "\nProtocol=TCPIP\nHostName=" << c.host << "\nPort=3050\n"
      << c.extra;
}

std::string TestServer::LogText() const {
  std::ifstream in(dir_.path + "/ServerLog.log");
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // The three-byte mark written at construction is dropped again.
  return text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
}

}  // namespace testing_support
