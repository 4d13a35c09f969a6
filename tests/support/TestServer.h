// The whole server in this process, on an ephemeral port, over a test database: its
// configuration file and log in a folder of their own.
#pragma once

#include <memory>
#include <string>

#include "tests/support/TestDatabase.h"

class TServidorOrvalis;

namespace testing_support {

struct ServerConfig {
  std::string database;  // DataBase
  std::string user = "SYSDBA";
  std::string password = "masterkey";
  std::string host = "127.0.0.1";  // HostName
  std::string extra;               // further sections, as ini text
};

class TestServer {
 public:
  explicit TestServer(const TestDatabase& db, std::string host = "127.0.0.1");
  explicit TestServer(const ServerConfig& config);
  ~TestServer();

  uint16_t Port() const;
  TServidorOrvalis& Module() { return *module_; }
  std::string Folder() const { return dir_.path; }
  std::string LogText() const;
  void WriteConfig(const ServerConfig& config) const;

 private:
  TempDir dir_;
  std::unique_ptr<TServidorOrvalis> module_;
};

}  // namespace testing_support
