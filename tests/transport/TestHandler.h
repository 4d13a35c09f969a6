// A session handler for the transport tests: echoes, sleeps, fails and streams on request.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/transport/RpcServer.h"

namespace transport_test {

// What the handlers of one server report to the test.
struct Probe {
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> sleeping{0};    // "sleep" requests now running
  std::atomic<int> slept{0};       // "sleep" requests that ran to their end
  std::atomic<int> destroy_ms{0};  // how long a handler's destruction takes
  std::atomic<bool> factory_fails{false};
  std::mutex mutex;
  std::vector<std::string> log;  // "record" requests, in the order they ran

  std::vector<std::string> Log() {
    std::lock_guard lock(mutex);
    return log;
  }
};

class TestHandler final : public transport::SessionHandler {
 public:
  explicit TestHandler(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {
    ++probe_->created;
  }
  ~TestHandler() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(probe_->destroy_ms.load()));
    ++probe_->destroyed;
  }

  void Handle(std::string_view method, const rapidjson::Value& params,
              transport::ResultSink& out) override;

 private:
  std::shared_ptr<Probe> probe_;
  int counter_ = 0;
};

inline transport::RpcServer::HandlerFactory MakeFactory(std::shared_ptr<Probe> probe) {
  return [probe]() -> std::unique_ptr<transport::SessionHandler> {
    if (probe->factory_fails) throw std::runtime_error("no session for you");
    return std::make_unique<TestHandler>(probe);
  };
}

}  // namespace transport_test
