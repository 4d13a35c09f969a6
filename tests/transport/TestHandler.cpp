/*
 * TestHandler answers each method by writing JSON straight into the sink's writer, or by throwing:
 * transport::RpcError for failures that carry a code, std::runtime_error for the rest. "record"
 * and "sleep" report to the Probe shared by every handler of one server, so tests can see call
 * order and how many run at once. "counter" counts inside one handler, so it numbers the calls of
 * one session. "big" writes its array one item at a time, which lets the server send a result
 * while it is still being made.
 */
#include "tests/transport/TestHandler.h"

#include <stdexcept>

namespace transport_test {
namespace {

// Falls back to `def` when params is not an object or the member is missing or not an int, so
// {"ms":"5"} sleeps 0 ms.
int IntParam(const rapidjson::Value& params, const char* name, int def) {
  if (!params.IsObject()) return def;
  auto it = params.FindMember(name);
  return it != params.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : def;
}

// Has the same fallback as IntParam, giving an empty string; the explicit length keeps any
// embedded NUL bytes.
std::string StringParam(const rapidjson::Value& params, const char* name) {
  if (!params.IsObject()) return {};
  auto it = params.FindMember(name);
  if (it == params.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

void TestHandler::Handle(std::string_view method, const rapidjson::Value& params,
                         transport::ResultSink& out) {
  auto& json = out.Json();
  if (method == "echo") {
    params.Accept(json);
  } else if (method == "record") {
    {
      // Handlers of different sessions can run at once; Probe::Log copies the vector under the
      // same mutex.
      std::lock_guard lock(probe_->mutex);
      probe_->log.push_back(StringParam(params, "v"));
    }
    json.Bool(true);
  } else if (method == "sleep") {
    // `sleeping` goes up before the wait and down after it, so a test that reads it mid-request
    // sees how many sleeps overlap; `slept` counts only those that ran to the end.
    ++probe_->sleeping;
    int ms = IntParam(params, "ms", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    --probe_->sleeping;
    ++probe_->slept;
    json.Int(ms);
  } else if (method == "fail") {
    throw transport::RpcError{IntParam(params, "code", -32000), StringParam(params, "message")};
  } else if (method == "throw") {
    throw std::runtime_error(StringParam(params, "message"));
  } else if (method == "nothing") {
  } else if (method == "counter") {
    // counter_ lives in the handler, one per session, so the first "counter" call of a new session
    // returns 1.
    json.Int(++counter_);
  } else if (method == "big") {
    // {"items": n, "size": bytes per item, "throw_after": items written before failing}
    int items = IntParam(params, "items", 0);
    int size = IntParam(params, "size", 1000);
    int throw_after = IntParam(params, "throw_after", -1);
    // One buffer is reused for every item; only its first byte changes.
    std::string item(static_cast<size_t>(size), 'x');
    json.StartArray();
    for (int i = 0; i < items; ++i) {
      // The check comes before item i is written, so throw_after 3000 writes items 0 to 2999 and
      // no more, and the default of -1 never matches.
      if (i == throw_after) throw transport::RpcError{-32000, "failed half-way"};
      item[0] = static_cast<char>('a' + i % 26);
      json.String(item.data(), static_cast<rapidjson::SizeType>(item.size()));
    }
    json.EndArray();
  } else {
    // Any method not named above fails with -32601, which includes the name.
    throw transport::RpcError{-32601, "unknown method " + std::string(method)};
  }
}

}  // namespace transport_test
