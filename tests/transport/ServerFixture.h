// A started RpcServer on an ephemeral port with the test handler, stopped after each test.
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "platform/transport/RpcServer.h"
#include "tests/transport/LineClient.h"
#include "tests/transport/TestHandler.h"

namespace transport_test {

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(transport::ServerOptions{}); }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  void StartServer(transport::ServerOptions options) {
    if (server_) server_->Stop();
    options.port = 0;
    probe_ = std::make_shared<Probe>();
    server_ = std::make_unique<transport::RpcServer>(options, MakeFactory(probe_));
    server_->Start();
  }
  uint16_t port() const { return server_->Port(); }

  std::shared_ptr<Probe> probe_;
  std::unique_ptr<transport::RpcServer> server_;
};

// The reply parsed (strictly, as a client would), or a document with a parse error.
inline rapidjson::Document ParseReply(const std::string& line) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
  return d;
}

inline int ErrorCode(const std::string& reply) {
  auto d = ParseReply(reply);
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("error")) return 0;
  return d["error"]["code"].GetInt();
}

}  // namespace transport_test
