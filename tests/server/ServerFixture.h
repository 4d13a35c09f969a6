// A database made from the schema, the whole server in this process over it, and clients.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/RpcClient.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestServer.h"

namespace testing_support {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server = std::make_unique<TestServer>(db); }
  void TearDown() override { server.reset(); }

  std::unique_ptr<RpcClient> Connect() { return std::make_unique<RpcClient>(server->Port()); }

  // Params of a GetRecords or Execute request: {"ProviderName": provider, ...extra}.
  static std::string Args(const std::string& provider, const std::string& extra = "") {
    return "{\"ProviderName\":" + Quote(provider) + (extra.empty() ? "" : "," + extra) + "}";
  }

  TestDatabase db;
  std::unique_ptr<TestServer> server;
};

}  // namespace testing_support
